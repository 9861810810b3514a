#include "clients/office/contacts/mapiphoto.h"

#include <string>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapifolder.h"
#include "clients/office/contacts/mapisync.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace OxAddIn {

namespace {

constexpr DISPID kPhotoHasPicture = 0xFABF;
constexpr DISPID kPhotoAddPicture = 0xFABD;
constexpr DISPID kPhotoRemovePicture = 0xFABE;
constexpr DISPID kPhotoSave = 0xF048;
constexpr DISPID kPhotoAttachments = 0xF815;
constexpr DISPID kPhotoCount = 0x50;
constexpr DISPID kPhotoItem = 0x51;
constexpr DISPID kPhotoDisplayName = 0x3001;
constexpr DISPID kPhotoSaveAsFile = 0x68;
constexpr char kPhotoAttachmentName[] = "ContactPicture.jpg";

// Whether the call succeeded; else its message in error (the first failure's).
bool PhotoDone(QivGuiBase::Invocation& call, AnsiStr& error) {
  if (static_cast<long>(call) >= 0) return true;
  if (!error.IsValid()) {
    call.Msg(error);
    if (!error.IsValid()) error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(static_cast<long>(call)));
  }
  return false;
}

bool PhotoHasPicture(IDispatch* contact, bool& has, AnsiStr& error) {
  QivGuiBase::Invocation call(contact, kPhotoHasPicture, "HasPicture", 0, true, LOCALE_USER_DEFAULT);
  call.Get(has);
  return PhotoDone(call, error);
}

// Saves the contact's first photo attachment to target; false when none was saved.
bool PhotoSaveAttachment(IDispatch* contact, const File& target, AnsiStr& error) {
  IDispatch* attachments = nullptr;
  QivGuiBase::Invocation get(contact, kPhotoAttachments, "Attachments", 0, true, LOCALE_USER_DEFAULT);
  get.Get(&attachments);
  if (!PhotoDone(get, error) || attachments == nullptr) {
    if (attachments != nullptr) attachments->Release();
    return false;
  }
  long count = 0;
  QivGuiBase::Invocation counted(attachments, kPhotoCount, "Count", 0, true, LOCALE_USER_DEFAULT);
  counted.Get(count);
  bool saved = false;
  if (PhotoDone(counted, error)) {
    for (long i = 1; i <= count; ++i) {
      IDispatch* attachment = nullptr;
      QivGuiBase::Invocation item(attachments, kPhotoItem, "Item", 1, true, LOCALE_USER_DEFAULT);
      item.Arg(1, i).Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&attachment);
      if (!PhotoDone(item, error) || attachment == nullptr) break;
      AnsiStr name;
      QivGuiBase::Invocation named(attachment, kPhotoDisplayName, "DisplayName", 0, true, LOCALE_USER_DEFAULT);
      named.Get(name);
      if (!PhotoDone(named, error) || AnsiStr::Compare(name.GetStr(), kPhotoAttachmentName, true) != 0) {
        if (static_cast<long>(named) >= 0)
          OxTrace(2, QivGuiBase::FmtArgs("|SYMA|photo      |SKIP|non-photo attachment|%s|", name.GetStr()));
        attachment->Release();
        if (static_cast<long>(named) < 0) break;
        continue;
      }
      QivGuiBase::Invocation save(attachment, kPhotoSaveAsFile, "SaveAsFile", 1, true, LOCALE_USER_DEFAULT);
      save.Arg(1, target.GetName()).Call();
      saved = PhotoDone(save, error);
      attachment->Release();
      break;
    }
  }
  attachments->Release();
  return saved;
}

}  // namespace

unsigned MapiSync::ProcessLocalPhotoChanges(const MapiFolder& folder, const AnsiStr& stem, IDispatch* contact,
                                            bool photoSeen) {
  const AnsiStr jpg = stem + ".jpg";
  const File change(folder.uc, jpg);
  AnsiStr error;
  bool has = false;
  if (!PhotoHasPicture(contact, has, error)) {
    ShowError(error, "assign photo");
    return 0;
  }
  unsigned result = 0;
  if (has) {
    if (!photoSeen) {
      OxTrace(2, QivGuiBase::FmtArgs("|SYMA|photo      |%s|unchanged|", jpg.GetStr()));
      return 0;
    }
    const File known = FindPhoto(folder.dc, stem, nullptr);
    // Saved beside the change file first: a failed save leaves a photo still waiting for upload.
    const File fresh(folder.uc, jpg + ".new");
    if (!folder.uc.ExistsAsDirectory() && !folder.uc.Create(true, false)) KroBase::HrFromSystem(error);
    if (!error.IsValid() && PhotoSaveAttachment(contact, fresh, error)) {
      if (known.GetName().IsValid() && File::IsEqualContent(known, fresh, -1)) {
        fresh.Remove(true);
        if (change.Exists()) ForgetState(change, "uc");
      } else if (fresh.Move(change, false)) {
        result = 1;
        OxTrace(1, QivGuiBase::FmtArgs("|SYMA|photo    uc|%s|modified|", jpg.GetStr()));
      } else {
        KroBase::HrFromSystem(error);
        fresh.Remove(true);
      }
    } else if (fresh.Exists()) {
      fresh.Remove(true);
    }
    ShowError(error, "assign photo");
    return result;
  }
  const File known = FindPhoto(folder.dc, stem, nullptr);
  if (known.GetName().IsValid() && known.GetSize() > 0) {
    const bool emptied = change.Exists() ? change.SetSize(0)
                                         : (folder.uc.ExistsAsDirectory() || folder.uc.Create(true, false)) &&
                                               change.Create();
    if (emptied) {
      result = 1;
      OxTrace(1, QivGuiBase::FmtArgs("|SYMA|photo    uc|%s|empty|was non-empty before|", jpg.GetStr()));
    } else {
      KroBase::HrFromSystem(error);
    }
  } else {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|photo    uc|%s|empty|was empty before|", jpg.GetStr()));
    if (change.Exists()) ForgetState(change, "uc");
  }
  ShowError(error, "clear photo");
  return result;
}

bool AssignPhoto(const File& photo, IDispatch* contact, unsigned& saved) {
  AnsiStr error;
  bool stepped = false;
  if (photo.GetName().IsValid()) {
    QivGuiBase::Invocation add(contact, kPhotoAddPicture, "AddPicture", 1, true, LOCALE_USER_DEFAULT);
    add.Arg(1, photo.GetName()).Call();
    stepped = PhotoDone(add, error);
    MapiSync::ShowError(error, "add photo");
  } else {
    bool has = false;
    if (!PhotoHasPicture(contact, has, error)) {
      MapiSync::ShowError(error, "remove photo");
      return false;
    }
    if (!has) return false;
    QivGuiBase::Invocation remove(contact, kPhotoRemovePicture, "RemovePicture", 0, true, LOCALE_USER_DEFAULT);
    remove.Call();
    stepped = PhotoDone(remove, error);
    MapiSync::ShowError(error, "remove photo");
  }
  if (!stepped) return false;
  QivGuiBase::Invocation save(contact, kPhotoSave, "Save", 0, true, LOCALE_USER_DEFAULT);
  save.Call();
  const bool done = PhotoDone(save, error);
  if (done) ++saved;
  MapiSync::ShowError(error, "save photo");
  return done;
}

File FindPhoto(const Directory& dir, const AnsiStr& stem, const char* extension) {
  if (extension != nullptr) {
    const File file(dir, stem + extension);
    return file.Exists() ? file : File();
  }
  for (const char* kind : {".png", ".jpg", ".gif", ".bmp"}) {
    const File file(dir, stem + kind);
    if (file.Exists()) return file;
  }
  return File();
}

File MapiFolder::UpdatePhoto(AnsiStr& error, const Directory& dir, const AnsiStr& stem, const File& photo) {
  AnsiStr ext;
  if (photo.GetName().IsValid()) {
    std::string lower(QivGuiBase::GetPathExtension(photo.GetName()).GetStr());
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    ext = AnsiStr(lower.c_str());
  }
  Directory above = dir;
  above.Reduce();
  for (const char* kind : {"bmp", "gif", "jpg", "png"}) {
    if (ext == kind) continue;
    const File obsolete(dir, stem + "." + kind);
    if (!obsolete.Exists()) continue;
    if (obsolete.Remove(false))
      OxTrace(1, QivGuiBase::FmtArgs("|MAPI|obsolete|%s|%s|", above.GetTail().GetStr(), obsolete.GetTail().GetStr()));
    else
      OxTraceFailure(QivGuiBase::FmtArgs("|MAPI|%s|", obsolete.GetName().GetStr()));
  }
  if (!photo.GetName().IsValid()) return File();
  const File copy(dir, photo.GetTail());
  if ((dir.ExistsAsDirectory() || dir.Create(true, false)) && photo.Copy(copy, false)) return copy;
  KroBase::HrFromSystem(error);
  OxTraceFailure(QivGuiBase::FmtArgs("|MAPI|keep    |%s|", error.GetStr()));
  OxTraceFailure(QivGuiBase::FmtArgs("|MAPI|photo   |%s|", photo.GetName().GetStr()));
  return File();
}

}  // namespace OxAddIn

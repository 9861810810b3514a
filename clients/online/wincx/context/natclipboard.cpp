/*
 * Gathers texts and file paths by type name and puts them on the Windows clipboard, and tells
 * which of its types the clipboard offers. SetFormatData fills the fields and Publish then chooses
 * the way: with an object list the data goes into an OLE data object from a replaceable maker,
 * otherwise the formats are set directly. Both ways first let go of the previous data object
 * through HandleRelease. OLE is initialised in the constructor and closed in the destructor, so
 * both have to run on the same thread.
 */
#include "clients/online/wincx/context/natclipboard.h"

#include <atomic>
#include <cstring>
#include <string>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/base/members.h"
#include "plat/clipboard.h"
#include "plat/com.h"
#include "plat/nls.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// The names that SetFormatData accepts. FilePathList and Image have no text field of their own;
// their data is merely tried as a path.
constexpr const char* kNatClipTypes[] = {"Text", "RtfText", "HtmlText", "Objlist",
                                         "DomainHref", "UserId", "FilePathList", "Image"};

class NatClipWaitingMaker final : public IClipDataObjectMaker {};
NatClipWaitingMaker g_natClipWaitingMaker;
// Holds a maker at all times, so it can be called without a null test. The initial one makes no
// object, and publishing an object list then reports nothing placed.
std::atomic<IClipDataObjectMaker*> g_natClipMaker{&g_natClipWaitingMaker};

// A NUL-terminated copy of bytes in movable memory; null when none could be had.
HGLOBAL NatClipBlock(const void* bytes, size_t size, size_t terminator) {
  // The clipboard takes movable memory. The zero fill supplies the terminator, so the copy below
  // leaves it out: "ab" in UTF-16 needs 4 bytes plus 2.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + terminator);
  if (block == nullptr) return nullptr;
  void* at = GlobalLock(block);
  if (at == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  if (size > 0) std::memcpy(at, bytes, size);
  GlobalUnlock(block);
  return block;
}

// The block set as format; freed when the clipboard does not take it.
bool NatClipSet(UINT format, HGLOBAL block) {
  // Format 0 is what a failed registration returns; the block is freed here because nobody else
  // will take it.
  if (block == nullptr || format == 0) {
    if (block != nullptr) GlobalFree(block);
    return false;
  }
  // From here on the system owns the block, and freeing it would pull the data from under the
  // clipboard.
  if (SetClipboardData(format, block) != nullptr) return true;
  GlobalFree(block);
  return false;
}

// The UTF-8 text in UTF-16, without a terminator.
std::u16string NatClipWide(const AnsiStr& text) {
  if (text.GetLen() == 0) return std::u16string();
  // The first call measures and the second converts. As the length is passed, the count includes
  // no terminator.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), wide.data(), n);
  return wide;
}

}  // namespace

bool IsClipboardTypeName(const AnsiStr& name) {
  // The length is compared too, because strcmp stops at a NUL: "Text" followed by a NUL and more
  // bytes would otherwise pass.
  for (const char* type : kNatClipTypes)
    if (std::strcmp(name.GetStr(), type) == 0 && name.GetLen() == std::strlen(type)) return true;
  return false;
}

AnsiStr JoinTypeNames(const std::vector<AnsiStr>& names) {
  AnsiStr joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) joined += "\n";
    joined += names[i];
  }
  return joined;
}

AnsiStr MakeClipboardHtml(const AnsiStr& html) {
  const std::string text(html.GetStr(), html.GetLen());
  // Lowering ASCII letters keeps the length, so a position found in this copy also fits the
  // original text. In "<HTML><BODY>a" the tag is found at 6 and the fragment starts at 12.
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string fragment = text;
  const size_t start = lower.find("<body>");
  if (start != std::string::npos) {
    fragment = text.substr(start + 6);
    const size_t end = fragment.find("</body>");
    if (end != std::string::npos) fragment.resize(end);
  }
  return KroBase::WrapHtmlFragment(AnsiStr(fragment.data(), static_cast<unsigned>(fragment.size())));
}

HGLOBAL MakeFileDropBlock(const std::vector<AnsiStr>& paths) {
  // Two bytes for every 8-bit character are never fewer than its UTF-16 form needs.
  size_t size = sizeof(DROPFILES) + 2;
  for (const AnsiStr& path : paths) size += 2u * path.GetLen() + 2u;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  if (bytes == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(bytes, &header, sizeof header);
  size_t at = sizeof(DROPFILES);
  for (const AnsiStr& path : paths) {
    // An empty path would leave a terminator alone, which readers of the list take for its end,
    // and the paths after it would be lost.
    if (path.GetLen() == 0) continue;
    const std::u16string wide = NatClipWide(path);
    std::memcpy(bytes + at, wide.data(), wide.size() * 2);
    // Steps over the path's terminator, which the zero fill has already written; the two extra
    // bytes in the size end the list.
    at += wide.size() * 2 + 2;
  }
  GlobalUnlock(block);
  return block;
}

IClipDataObject* IClipDataObjectMaker::MakeClipDataObject(CNatClipboard&, IUserContextMain*,
                                                          const KroBase::WsContext& workspace) {
  TraceWaiting("CNatDataObject", workspace.GetDomainHref());
  return nullptr;
}

void SetClipDataObjectMaker(IClipDataObjectMaker* maker) {
  // Null brings the initial maker back. The release store pairs with the acquire load in
  // PublishObjects, so another thread sees the maker fully built.
  g_natClipMaker.store(maker != nullptr ? maker : &g_natClipWaitingMaker, std::memory_order_release);
}

CNatClipboard::CNatClipboard(const CXCommon::FileOwnerKey& owner, bool& unbuilt)
    : built_(BuildMember("clipboard owner", unbuilt)), owner_(owner.GetKeyText()) {
  if (built_) oleState_ = OleInitialize(nullptr);
}

CNatClipboard::~CNatClipboard() {
  HandleRelease(true);
  if (built_) ReleaseMember("clipboard owner");
}

int CNatClipboard::Clear() {
  for (AnsiStr* text : {&text_, &rtf_, &html_, &objlist_, &domainHref_, &userId_}) *text = AnsiStr();
  files_.clear();
  OleSetClipboard(nullptr);
  return 1;
}

int CNatClipboard::SetFormatData(const AnsiStr& type, const AnsiStr& data) {
  if (data.GetLen() == 0 || !IsClipboardTypeName(type)) return 0;
  AnsiStr* field = nullptr;
  if (type == "Text") field = &text_;
  else if (type == "RtfText") field = &rtf_;
  else if (type == "HtmlText") field = &html_;
  else if (type == "Objlist") field = &objlist_;
  else if (type == "DomainHref") field = &domainHref_;
  else if (type == "UserId") field = &userId_;
  // The first value of a type wins; a later one is ignored until Clear(), and the call still
  // returns 1.
  if (field != nullptr && field->GetLen() == 0) *field = data;
  // The path, not the text as given: a file URL in a file drop would name no file.
  // "file://" comes off whole: a host path keeps its leading "/", which "file:///" would take.
  const AnsiStr path = AnsiStr::NCompare(data.GetStr(), "file://", 7, true) == 0
                           ? QivGuiBase::UnEscapeURL(AnsiStr(data.GetStr() + 7))
                           : KroBase::MoronicParameter2FileName(data, false);
  // Data of every accepted type gets here, so a Text that names an existing file also joins the
  // file list. A path given twice is listed twice.
  if (path.GetLen() > 0 && (QivGuiBase::File(path).Exists() || QivGuiBase::Directory(path).Exists()))
    files_.push_back(path);
  return 1;
}

std::vector<std::pair<AnsiStr, AnsiStr>> CNatClipboard::GetFormats() const {
  std::vector<std::pair<AnsiStr, AnsiStr>> formats;
  const std::pair<const char*, const AnsiStr*> fields[] = {{"Text", &text_},         {"RtfText", &rtf_},
                                                           {"HtmlText", &html_},     {"Objlist", &objlist_},
                                                           {"DomainHref", &domainHref_}, {"UserId", &userId_}};
  for (const auto& [name, text] : fields)
    if (text->GetLen() > 0) formats.emplace_back(AnsiStr(name), *text);
  return formats;
}

void CNatClipboard::Publish(IUserContextMain* main, const KroBase::WsContext& workspace, AnsiStr& placed) {
  placed = AnsiStr();
  // An object list together with files is not published by either way; the clipboard and the
  // previous data object stay as they are.
  if (objlist_.GetLen() > 0 && !files_.empty()) return;
  std::vector<AnsiStr> names;
  const bool done = objlist_.GetLen() > 0 ? PublishObjects(main, workspace, names) : PublishToClipboard(names);
  // The names are reported if the whole publishing succeeded, so a failure at its last step leaves
  // placed empty.
  if (done) placed = JoinTypeNames(names);
}

bool CNatClipboard::PublishObjects(IUserContextMain* main, const KroBase::WsContext& workspace,
                                   std::vector<AnsiStr>& placed) {
  HandleRelease(false);
  dataObject_ = g_natClipMaker.load(std::memory_order_acquire)->MakeClipDataObject(*this, main, workspace);
  if (dataObject_ == nullptr) return false;
  const std::pair<const char*, AnsiStr> given[] = {
      {"Text", text_},         {"RtfText", rtf_},
      {"HtmlText", html_.GetLen() > 0 ? MakeClipboardHtml(html_) : AnsiStr()},
      {"Objlist", objlist_},   {"DomainHref", domainHref_},
      {"UserId", userId_}};
  for (const auto& [type, data] : given) {
    if (data.GetLen() == 0) continue;
    dataObject_->SetTypeData(type, data);
    placed.emplace_back(type);
  }
  // The names are collected before this call can fail; Publish drops them in that case.
  return SUCCEEDED(OleSetClipboard(dataObject_->GetDataObject()));
}

bool CNatClipboard::PublishToClipboard(std::vector<AnsiStr>& placed) {
  HandleRelease(false);
  if (!OpenClipboard(nullptr)) return false;
  if (!EmptyClipboard()) {
    // An open clipboard is closed to all other programs, so each way out after OpenClipboard has
    // to close it.
    CloseClipboard();
    return false;
  }
  if (text_.GetLen() > 0) {
    const std::u16string wide = NatClipWide(text_);
    if (NatClipSet(CF_UNICODETEXT, NatClipBlock(wide.data(), wide.size() * 2, 2))) placed.emplace_back("Text");
  }
  if (html_.GetLen() > 0) {
    const AnsiStr wrapped = MakeClipboardHtml(html_);
    if (NatClipSet(RegisterClipboardFormatA("HTML Format"), NatClipBlock(wrapped.GetStr(), wrapped.GetLen(), 1)))
      placed.emplace_back("HtmlText");
  }
  if (!files_.empty() && NatClipSet(CF_HDROP, MakeFileDropBlock(files_))) placed.emplace_back("FilePathList");
  return CloseClipboard() != FALSE;
}

void CNatClipboard::HandleRelease(bool flush) {
  IClipDataObject* object = dataObject_;
  // Cleared before the object is called, so that a release reached again from within these calls
  // finds nothing to release twice.
  dataObject_ = nullptr;
  if (object != nullptr) {
    // Flushed before it is detached: a detached object renders nothing, and the flush would keep
    // nothing of it.
    if (flush && OleIsCurrentClipboard(object->GetDataObject()) == S_OK) OleFlushClipboard();
    object->Detach();
    object->ReleaseObject();
  }
  // OleUninitialize has to match each successful OleInitialize, including one that returned
  // S_FALSE. The failure code stored afterwards keeps a second flush from closing OLE again.
  if (flush && SUCCEEDED(oleState_)) {
    OleUninitialize();
    oleState_ = CO_E_RELEASED;
  }
}

void CNatClipboard::ReadTypes(AnsiStr& types) {
  std::vector<AnsiStr> names;
  const UINT rtf = RegisterClipboardFormatA("Rich Text Format");
  const UINT html = RegisterClipboardFormatA("HTML Format");
  const UINT descriptor = RegisterClipboardFormatA("FileGroupDescriptorW");
  const std::pair<const char*, std::vector<UINT>> table[] = {
      {"Text", {CF_UNICODETEXT}},
      {"RtfText", {rtf}},
      {"HtmlText", {html}},
      {"Objlist", {GetClipboardFormat(kCfObjList)}},
      {"DomainHref", {GetClipboardFormat(kCfDomainHref)}},
      {"UserId", {GetClipboardFormat(kCfUserId)}},
      {"FilePathList", {CF_HDROP, descriptor}},
      {"Image", {CF_BITMAP}},
  };
  // The order of the result is the table's, not the clipboard's. The break lists a name once even
  // if several of its formats are there, as with FilePathList.
  for (const auto& [name, formats] : table)
    for (const UINT format : formats)
      if (format != 0 && IsClipboardFormatAvailable(format)) {
        names.emplace_back(name);
        break;
      }
  types = JoinTypeNames(names);
}

}  // namespace CX

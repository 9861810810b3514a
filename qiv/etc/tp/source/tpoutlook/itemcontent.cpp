// Outlook item content: see itemcontent.h.
#include "qiv/etc/tp/source/tpoutlook/itemcontent.h"

#include <strings.h>

#include <cstdio>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/mapi.h"
#include "plat/nls.h"
#include "plat/shlwapi.h"
#include "plat/storage.h"
#include "plat/urlmon.h"
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

namespace {

// Members of Outlook's objects, by their fixed numbers.
// Calls whose message becomes an error text are made loudly: a quiet call keeps no message.
constexpr long kSubject = 0x37, kMessageClass = 0x1A, kName = 0x3001, kFileName = 0x3704, kPropertyAccessor = 0xFAFD,
               kGetProperty = 0xFAFB, kSetProperty = 0xFAFC, kSaveAs = 0xF051, kCopy = 0xF032, kSave = 0xF048,
               kMove = 0xF034, kDelete = 0xF04A, kSaveAsFile = 0x68, kParent = 0xF001, kMapiObject = 0xF100;

// The security flags by the proptag schema name Outlook's property accessor takes.
constexpr const char* kSecurityFlags = "http://schemas.microsoft.com/mapi/proptag/0x6E010003";
constexpr ULONG kSecurityFlagsTag = 0x6E010003u;

constexpr unsigned kAttempts = 10;
constexpr unsigned kAttemptsWithoutWait = 5;
constexpr DWORD kAttemptWaitMs = 50;

void Trace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

AnsiStr SystemText(LONG status) {
  return QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(status), nullptr, nullptr, false, 0, 1));
}

template <typename T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// A string property get: the status of the call, its message in error on failure.
LONG GetText(IDispatch* item, long dispid, AnsiStr& value, AnsiStr& error) {
  Invocation call(item, dispid, nullptr, 0, false, LOCALE_USER_DEFAULT);
  call.Get(value);
  const LONG status = static_cast<long>(call);
  if (status < 0) {
    value = AnsiStr();
    call.Msg(error);
  }
  return status;
}

// The item's property accessor; the status of the get, its message in error on failure.
LONG Accessor(IDispatch* item, IDispatch** accessor, AnsiStr& error) {
  *accessor = nullptr;
  if (item == nullptr) return E_POINTER;
  Invocation call(item, kPropertyAccessor, nullptr, 0, false, LOCALE_USER_DEFAULT);
  call.Get(accessor);
  LONG status = static_cast<long>(call);
  if (status < 0) {
    call.Msg(error);
  } else if (*accessor == nullptr) {
    status = OLE_E_BLANK;
  }
  return status;
}

// A method of the item without arguments; the status, the message in error (empty on success).
LONG CallItem(IDispatch* item, long dispid, AnsiStr& error, IDispatch** result = nullptr) {
  Invocation call(item, dispid, nullptr, 0, false, LOCALE_USER_DEFAULT);
  call.Call();
  if (result != nullptr) call.Res(result);
  error = AnsiStr();
  call.Msg(error);
  LONG status = static_cast<long>(call);
  if (status >= 0 && result != nullptr && *result == nullptr) status = OLE_E_BLANK;
  return status;
}

LONG SaveAs(IDispatch* item, const QivGuiBase::File& file, AnsiStr& error) {
  LONG saveType = 9;
  bool isItem = false;
  if (!OUTL_ItemTypeFromExtension(file, saveType, isItem)) saveType = 9;
  Invocation call(item, kSaveAs, nullptr, 2, false, LOCALE_USER_DEFAULT);
  call.Arg(1, file.GetName()).Arg(2, static_cast<long>(saveType)).Call();
  const LONG status = static_cast<long>(call);
  if (status < 0) call.Msg(error);
  return status;
}

// The copy goes without a trace in the mailbox: deleted hard through MAPI on the IMAPIFolder of its
// folder, by its entry id. False when the store does not take that way.
bool HardDelete(IDispatch* copy, AnsiStr& error) {
  IDispatch* parent = nullptr;
  IUnknown* rawFolder = nullptr;
  IUnknown* rawCopy = nullptr;
  IMAPIFolder* folder = nullptr;
  IMAPIProp* prop = nullptr;
  LPSPropValue values = nullptr;
  HRESULT result = E_POINTER;
  {
    Invocation call(copy, kParent, nullptr, 0, true, LOCALE_USER_DEFAULT);
    call.Get(&parent);
    result = static_cast<long>(call);
    if (result < 0) call.Msg(error);
  }
  if (parent != nullptr) {
    Invocation call(parent, kMapiObject, nullptr, 0, true, LOCALE_USER_DEFAULT);
    call.Get(&rawFolder);
    result = static_cast<long>(call);
    if (result < 0) call.Msg(error);
  }
  if (rawFolder != nullptr) result = rawFolder->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(&folder));
  if (folder != nullptr) {
    Invocation call(copy, kMapiObject, nullptr, 0, true, LOCALE_USER_DEFAULT);
    call.Get(&rawCopy);
    result = static_cast<long>(call);
    if (result < 0) call.Msg(error);
  }
  if (rawCopy != nullptr) result = rawCopy->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop));
  if (prop != nullptr) {
    SPropTagArray tags{1, {PR_ENTRYID}};
    ULONG count = 0;
    result = prop->GetProps(&tags, 0, &count, &values);
    if (SUCCEEDED(result) && (count != 1 || values == nullptr || values[0].ulPropTag != PR_ENTRYID))
      result = MAPI_E_NOT_FOUND;
    if (result == S_OK) {
      ENTRYLIST list{1, &values[0].Value.bin};
      result = folder->DeleteMessages(&list, 0, nullptr, DELETE_HARD_DELETE);
      // A partial completion left the copy where it was.
      if (result != S_OK && SUCCEEDED(result)) result = MAPI_E_NOT_FOUND;
    } else if (SUCCEEDED(result)) {
      result = MAPI_E_NOT_FOUND;
    }
  } else if (SUCCEEDED(result)) {
    result = E_NOINTERFACE;
  }
  MAPIFreeBuffer(values);
  Release(prop);
  Release(rawCopy);
  Release(folder);
  Release(rawFolder);
  Release(parent);
  if (FAILED(result) && error.GetLen() == 0) error = SystemText(result);
  return result == S_OK;
}

// Removes the copy of an encrypted item with a status and error text of its own: it never changes
// the outcome of the export, and it never stores anything, since the copy may hold the decrypted
// content.
void RemoveCopy(IDispatch* copy, IDispatch* cleanupFolder) {
  Trace(2, "|OUTL|   security|cleanup copy|");
  AnsiStr error;
  if (HardDelete(copy, error)) {
    Trace(2, "|OUTL|   security|removed copy|");
    return;
  }
  Trace(4, QivGuiBase::FmtArgs("|OUTL|   security|hard delete failed|%s|", error.GetStr()));
  error = AnsiStr();
  IDispatch* moved = nullptr;
  LONG status;
  {
    Invocation call(copy, kMove, nullptr, 1, false, LOCALE_USER_DEFAULT);
    call.Arg(1, cleanupFolder).Call().Res(&moved);
    status = static_cast<long>(call);
    if (status < 0) call.Msg(error);
  }
  if (moved != nullptr) {
    Trace(2, "|OUTL|   security|moved copy|");
    status = CallItem(moved, kDelete, error);
    Release(moved);
  } else if (status >= 0) {
    status = OLE_E_BLANK;
  }
  if (status < 0)
    AssignErrorInformation(status, error, "failed to delete copy");
  else
    Trace(2, "|OUTL|   security|removed copy|");
}

// Whether the item's own MAPI object says it has no security flags at all, as items that were never
// signed or encrypted: their accessor's read fails, yet there is nothing to decrypt.
bool LacksSecurityFlags(IDispatch* item) {
  IUnknown* raw = nullptr;
  {
    Invocation call(item, kMapiObject, nullptr, 0, true, LOCALE_USER_DEFAULT);
    call.Get(&raw);
  }
  if (raw == nullptr) return false;
  IMAPIProp* prop = nullptr;
  raw->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop));
  raw->Release();
  if (prop == nullptr) return false;
  SPropTagArray tags{1, {kSecurityFlagsTag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT result = prop->GetProps(&tags, 0, &count, &values);
  const bool lacks = SUCCEEDED(result) && count == 1 && values != nullptr &&
                     values[0].ulPropTag == PROP_TAG(PT_ERROR, PROP_ID(kSecurityFlagsTag)) &&
                     values[0].Value.err == MAPI_E_NOT_FOUND;
  MAPIFreeBuffer(values);
  prop->Release();
  return lacks;
}

// The other item's content: the item itself, or for an encrypted one with a cleanup folder its
// decrypted copy, saved as the file.
void WriteMessage(LONG& status, AnsiStr& error, IDispatch* item, const QivGuiBase::File& file,
                  IDispatch* cleanupFolder) {
  if (cleanupFolder == nullptr) {
    status = SaveAs(item, file, error);
    return;
  }
  LONG flags = 0;
  if (!OUTL_GetSecurityFlags(status, error, item, flags)) {
    if (!LacksSecurityFlags(item)) {
      AssignErrorInformation(status, error, "Failed to read security flags");
      return;
    }
    error = AnsiStr();
  }
  if ((flags & 1) == 0) {
    status = SaveAs(item, file, error);
    return;
  }
  IDispatch* copy = nullptr;
  status = CallItem(item, kCopy, error, &copy);
  if (copy == nullptr) {
    AssignErrorInformation(status, error, "Failed to copy encrypted item");
    return;
  }
  Trace(2, "|OUTL|   security|copied encryped item|");
  {
    AnsiStr saveError;
    CallItem(copy, kSave, saveError);
  }
  bool decrypted = false;
  for (unsigned attempt = 1; attempt <= kAttempts && !decrypted; ++attempt) {
    if (attempt > kAttemptsWithoutWait) Sleep(kAttemptWaitMs);
    if (!OUTL_SetSecurityFlags(status, error, copy, 0)) {
      AssignErrorInformation(status, error, "Failed to assign security flags");
      continue;
    }
    status = CallItem(copy, kSave, error);
    if (status < 0) {
      AssignErrorInformation(status, error, "Failed to save security flags");
      continue;
    }
    if (!OUTL_GetSecurityFlags(status, error, copy, flags)) {
      AssignErrorInformation(status, error, "Failed to read security flags");
      continue;
    }
    if ((flags & 1) != 0) {
      Trace(4, QivGuiBase::FmtArgs("|OUTL|   security|flags %08lX after assignment %u|",
                                   static_cast<unsigned long>(static_cast<ULONG>(flags)), attempt));
      status = E_PENDING;
      AssignErrorInformation(status, error, "The item is still encrypted");
      continue;
    }
    Trace(2, "|OUTL|   security|persisted decrypted copy|");
    status = 0;
    error = AnsiStr();
    decrypted = true;
  }
  if (decrypted) status = SaveAs(copy, file, error);
  RemoveCopy(copy, cleanupFolder);
  Release(copy);
}

}  // namespace

bool OUTL_ItemTypeFromExtension(const QivGuiBase::File& file, LONG& saveType, bool& isItem) {
  struct Format {
    const char* extension;
    LONG type;
  };
  static constexpr Format kFormats[] = {{"msg", 9}, {"vcf", 6}, {"vcs", 7}, {"ics", 8}};
  const QivGuiBase::AnsiStr extension = file.GetExtension();
  const char* text = extension.GetStr();
  if (text[0] == '.') ++text;
  saveType = 0;
  isItem = false;
  for (const Format& format : kFormats) {
    if (strcasecmp(text, format.extension) != 0) continue;
    saveType = format.type;
    isItem = true;
    break;
  }
  return isItem;
}

void OUTL_GetItemNames(LONG& status, AnsiStr& error, IDispatch* item, bool recipient, bool attachment,
                       AnsiStr* displayName, AnsiStr* fileName) {
  status = E_POINTER;
  error = AnsiStr();
  // A later read that succeeds does not hide an earlier failure.
  bool failed = false;
  auto take = [&](LONG result, const AnsiStr& message) {
    if (failed) return;
    status = result;
    if (result < 0) {
      error = message;
      failed = true;
    }
  };
  if (displayName != nullptr) {
    *displayName = AnsiStr();
    if (item != nullptr) {
      AnsiStr message;
      LONG result = GetText(item, recipient || attachment ? kName : kSubject, *displayName, message);
      if (result >= 0 && !recipient && !attachment && displayName->GetLen() == 0)
        result = GetText(item, kMessageClass, *displayName, message);
      take(result, message);
      if (result >= 0) Trace(2, QivGuiBase::FmtArgs("|OUTL|displayname|%s|", displayName->GetStr()));
    }
  }
  if (fileName != nullptr) {
    *fileName = AnsiStr();
    if (recipient) {
      *fileName = "x.recipient";
      take(0, AnsiStr());
    } else if (attachment) {
      if (item != nullptr) {
        AnsiStr message;
        const LONG result = GetText(item, kFileName, *fileName, message);
        take(result, message);
        Trace(2, QivGuiBase::FmtArgs("|OUTL|   filename|%s|", fileName->GetStr()));
      }
    } else {
      *fileName = "x.msg";
      take(0, AnsiStr());
    }
  }
  if (status < 0) {
    if (error.GetLen() == 0) error = SystemText(status);
    Trace(4, QivGuiBase::FmtArgs("|OUTL|no itemname|%s|", error.GetStr()));
  }
}

bool OUTL_GetSecurityFlags(LONG& status, AnsiStr& error, IDispatch* item, LONG& flags) {
  flags = 0;
  IDispatch* accessor = nullptr;
  AnsiStr message;
  status = Accessor(item, &accessor, message);
  if (accessor != nullptr) {
    Invocation call(accessor, kGetProperty, nullptr, 1, false, LOCALE_USER_DEFAULT);
    long value = 0;
    call.Arg(1, AnsiStr(kSecurityFlags)).Call().Res(value);
    status = static_cast<long>(call);
    if (status >= 0)
      flags = static_cast<LONG>(value);
    else
      call.Msg(message);
    accessor->Release();
  }
  if (status >= 0) {
    error = AnsiStr();
    return true;
  }
  error = message.GetLen() != 0 ? message : SystemText(status);
  Trace(4, QivGuiBase::FmtArgs("|OUTL|   security|failed to read flags|%s|", error.GetStr()));
  return false;
}

bool OUTL_SetSecurityFlags(LONG& status, AnsiStr& error, IDispatch* item, LONG flags) {
  IDispatch* accessor = nullptr;
  AnsiStr message;
  status = Accessor(item, &accessor, message);
  if (accessor != nullptr) {
    Invocation call(accessor, kSetProperty, nullptr, 2, false, LOCALE_USER_DEFAULT);
    call.Arg(1, AnsiStr(kSecurityFlags)).Arg(2, static_cast<long>(flags)).Call();
    status = static_cast<long>(call);
    if (status < 0) call.Msg(message);
    accessor->Release();
  }
  if (status >= 0) {
    Trace(2, QivGuiBase::FmtArgs("|OUTL|   security|flags %08lX assigned|", static_cast<unsigned long>(static_cast<ULONG>(flags))));
    error = AnsiStr();
    return true;
  }
  error = message.GetLen() != 0 ? message : SystemText(status);
  Trace(4, QivGuiBase::FmtArgs("|OUTL|   security|failed to assign flags|%s|", error.GetStr()));
  return false;
}

void OUTL_WriteItemContent(LONG& status, AnsiStr& error, IDispatch* item, const QivGuiBase::Directory& target,
                           bool recipient, bool attachment, IDispatch* cleanupFolder) {
  QivGuiBase::File file;
  AnsiStr displayName;
  AnsiStr fileName;
  if (item == nullptr) {
    status = E_UNEXPECTED;
  } else if (recipient) {
    IPersistStream* persist = nullptr;
    status = item->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(status) && persist == nullptr) status = OLE_E_BLANK;
    if (persist != nullptr) OUTL_GetItemNames(status, error, item, true, false, &displayName, &fileName);
    if (persist != nullptr && status >= 0) {
      file = CreateUniqueFileIn(target, displayName, fileName);
      if (!file.IsValid()) AssignErrorInformation(&status, &error, GetLastError(), "Recipient temp file creation failed");
    }
    if (persist != nullptr && status >= 0) {
      IStream* stream = nullptr;
      const QivGuiBase::WideStr path(file.GetName());
      status = SHCreateStreamOnFileEx(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, FILE_ATTRIBUTE_NORMAL, FALSE,
                                      nullptr, &stream);
      if (stream != nullptr) {
        status = OleSaveToStream(persist, stream);
        stream->Release();
      }
    }
    Release(persist);
  } else if (attachment) {
    OUTL_GetItemNames(status, error, item, false, true, &displayName, &fileName);
    if (status >= 0) {
      file = CreateUniqueFileIn(target, AnsiStr(FSNameRemoveExtension(displayName)), fileName);
      if (!file.IsValid())
        AssignErrorInformation(&status, &error, GetLastError(), "Attachment temp file creation failed");
    }
    if (status >= 0) {
      Invocation call(item, kSaveAsFile, nullptr, 1, false, LOCALE_USER_DEFAULT);
      call.Arg(1, file.GetName()).Call();
      status = static_cast<long>(call);
      if (status < 0) call.Msg(error);
    }
  } else {
    OUTL_GetItemNames(status, error, item, false, false, &displayName, &fileName);
    if (status >= 0) {
      file = CreateUniqueFileIn(target, displayName, fileName);
      if (!file.IsValid()) AssignErrorInformation(&status, &error, GetLastError(), "Selection temp file creation failed");
    }
    if (status >= 0) WriteMessage(status, error, item, file, cleanupFolder);
  }
  if (status < 0) {
    if (error.GetLen() == 0) error = SystemText(status);
    Trace(4, QivGuiBase::FmtArgs("|OUTL|    content|failed to write|%s|%s|", file.GetName().GetStr(), error.GetStr()));
  } else {
    Trace(1, QivGuiBase::FmtArgs("|OUTL|    content|written|%s|", file.GetName().GetStr()));
  }
}

}  // namespace QivTP

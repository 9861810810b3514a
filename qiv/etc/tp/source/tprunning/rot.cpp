// The running-document lookup: see rot.h.
#include "qiv/etc/tp/source/tprunning/rot.h"

#include "plat/urlmon.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr IID Office(uint32_t a) { return IID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
constexpr IID kOutlookApplication = Office(0x00063001u);
constexpr IID kWordApplication = Office(0x00020970u);
constexpr IID kExcelApplication = Office(0x000208D5u);
constexpr IID kPowerPointApplication = {0x91493442u, 0x5A91, 0x11CF, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}};
constexpr IID kVisioApplication = Office(0x000D0700u);
constexpr IID kOutlookExplorer = Office(0x00063003u);
constexpr IID kOutlookInspector = Office(0x00063005u);
constexpr IID kWordDocument = Office(0x0002096Bu);
constexpr IID kExcelWorkbook = Office(0x000208DAu);
constexpr IID kPowerPointPresentation = {0x9149349Du, 0x5A91, 0x11CF, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}};
constexpr IID kVisioDocument = Office(0x000D0705u);

void Trace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

AnsiStr SystemText(long status) {
  return QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(status)));
}

// ".", "/" and "/n/" with n a decimal number other than 0 of at most 20 digits.
bool IsSpecialItem(const char* item) {
  if (item[0] == '.' && item[1] == '\0') return true;
  if (item[0] != '/') return false;
  if (item[1] == '\0') return true;
  unsigned digits = 0;
  bool nonZero = false;
  const char* p = item + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    ++digits;
    nonZero = nonZero || *p != '0';
  }
  return digits > 0 && digits <= 20 && nonZero && p[0] == '/' && p[1] == '\0';
}

QivGuiBase::File Canonical(const QivGuiBase::WideStr& name) {
  return QivGuiBase::File(QivGuiBase::File::GetCanonicalName(name.GetStr()));
}

// The object's IDispatch into dispatch: OLE_E_BLANK when the answer carries none.
long DispatchOf(IUnknown* object, IDispatch*& dispatch) {
  dispatch = nullptr;
  const long status = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (status >= 0 && dispatch == nullptr) return OLE_E_BLANK;
  return status;
}

bool Answers(IUnknown* object, const IID& iid) {
  IUnknown* answer = nullptr;
  if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&answer))) || answer == nullptr) return false;
  answer->Release();
  return true;
}

// Outlook's current window, or the Word editor inside it: the object taken and its type.
void FromOutlook(IDispatch* outlook, bool windowItself, long& status, IDispatch*& object, int& type) {
  IDispatch* window = nullptr;
  {
    // Outlook's ActiveWindow is a method that is read as well.
    Invocation read(outlook, 0x11F, nullptr, 0, false, 0x400);
    read.Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&window);
    status = read;
  }
  if (window == nullptr) {
    if (status >= 0) status = E_UNEXPECTED;
    return;
  }
  for (const auto& [iid, editor] : {std::pair<IID, DISPID>{kOutlookExplorer, 0xFC94}, {kOutlookInspector, 0x210F}}) {
    IDispatch* kind = nullptr;
    const long asked = window->QueryInterface(iid, reinterpret_cast<void**>(&kind));
    if (asked < 0) continue;
    if (kind == nullptr) {
      status = OLE_E_BLANK;
      break;
    }
    if (windowItself) {
      object = kind;
      type = 2;
      break;
    }
    Invocation read(kind, editor, nullptr, 0, true, 0x400);
    read.Get(&object);
    status = read;
    kind->Release();
    if (object != nullptr) type = 3;
    break;
  }
  window->Release();
}

}  // namespace

void LookupRunningObjectTable(const char* item, long& status, IDispatch*& object, int& type) {
  object = nullptr;
  if (item == nullptr) return;
  IBindCtx* context = nullptr;
  IRunningObjectTable* table = nullptr;
  IEnumMoniker* monikers = nullptr;
  status = CreateBindCtx(0, &context);
  if (status >= 0) status = context->GetRunningObjectTable(&table);
  if (status >= 0) status = table->EnumRunning(&monikers);
  if (status >= 0) {
    const bool special = IsSpecialItem(item);
    const QivGuiBase::File lookup = special ? QivGuiBase::File() : Canonical(QivGuiBase::WideStr(item));
    monikers->Reset();
    IMoniker* moniker = nullptr;
    while (object == nullptr && monikers->Next(1, &moniker, nullptr) == S_OK) {
      DWORD kind = MKSYS_NONE;
      moniker->IsSystemMoniker(&kind);
      LPOLESTR name = nullptr;
      if ((kind == MKSYS_FILEMONIKER || kind == MKSYS_ITEMMONIKER) &&
          SUCCEEDED(moniker->GetDisplayName(context, nullptr, &name)) && name != nullptr && name[0] != 0) {
        const QivGuiBase::WideStr display(name);
        const AnsiStr shown(display);
        if (kind == MKSYS_ITEMMONIKER && special && name[0] == u'!') {
          Trace(2, QivGuiBase::FmtArgs("LookupRunningObjectTable: ITEMMONIKER %s", shown.GetStr()));
          IUnknown* registered = nullptr;
          status = table->GetObject(moniker, &registered);
          if (status >= 0 && registered != nullptr) {
            const std::pair<IID, int> applications[] = {{kOutlookApplication, 2},
                                                        {kWordApplication, 3},
                                                        {kExcelApplication, 4},
                                                        {kPowerPointApplication, 5},
                                                        {kVisioApplication, 6}};
            int found = 0;
            for (const auto& [iid, host] : applications) {
              if (!Answers(registered, iid)) continue;
              found = host;
              break;
            }
            if (found != 0) {
              type = found;
              IDispatch* application = nullptr;
              status = DispatchOf(registered, application);
              if (application != nullptr && found == 2)
                FromOutlook(application, item[0] == '/' && item[1] == '\0', status, object, type);
              if (application != nullptr) application->Release();
              if (object != nullptr) Trace(1, QivGuiBase::FmtArgs("LookupRunningObjectTable: taking item [%s]", item));
            }
          }
          if (registered != nullptr) registered->Release();
        } else if (kind == MKSYS_FILEMONIKER) {
          const QivGuiBase::File canonical = Canonical(display);
          if (lookup.IsValid() && QivGuiBase::DirectoryEntry::IsEqual(canonical, lookup)) {
            IUnknown* registered = nullptr;
            status = table->GetObject(moniker, &registered);
            IDispatch* document = nullptr;
            if (status >= 0 && registered != nullptr) status = DispatchOf(registered, document);
            if (document != nullptr) {
              const int asked = type;
              if (HasWellknownDocumentType(document, type) || asked != 1) {
                object = document;
                document = nullptr;
              }
            }
            if (document != nullptr) document->Release();
            if (registered != nullptr) registered->Release();
            if (object != nullptr) {
              Trace(1, QivGuiBase::FmtArgs("LookupRunningObjectTable: taking file [%s]", lookup.GetName().GetStr()));
            } else {
              Trace(1, QivGuiBase::FmtArgs("LookupRunningObjectTable: FILEMONIKER [%s]", shown.GetStr()));
              Trace(1, QivGuiBase::FmtArgs("LookupRunningObjectTable: no document [%s]", SystemText(status).GetStr()));
            }
          } else {
            Trace(2, QivGuiBase::FmtArgs("LookupRunningObjectTable: FILEMONIKER [%s]", shown.GetStr()));
            Trace(2, QivGuiBase::FmtArgs("LookupRunningObjectTable: canonically [%s]", canonical.GetName().GetStr()));
          }
        }
      }
      if (name != nullptr) CoTaskMemFree(name);
      moniker->Release();
      moniker = nullptr;
    }
    if (object == nullptr) {
      Trace(1, QivGuiBase::FmtArgs("LookupRunningObjectTable: not present [%s]", item));
      Trace(1, QivGuiBase::FmtArgs("LookupRunningObjectTable: lookup name [%s]", lookup.GetName().GetStr()));
    }
  }
  if (monikers != nullptr) monikers->Release();
  if (table != nullptr) table->Release();
  if (context != nullptr) context->Release();
}

bool HasWellknownDocumentType(IUnknown* object, int& type) {
  long status = object == nullptr ? E_UNEXPECTED : E_NOINTERFACE;
  const std::pair<int, IID> documents[] = {{3, kWordDocument}, {4, kExcelWorkbook}, {5, kPowerPointPresentation},
                                           {6, kVisioDocument}};
  if (object != nullptr) {
    for (const auto& [host, iid] : documents) {
      if (type != 1 && type != host) continue;
      IUnknown* answer = nullptr;
      status = object->QueryInterface(iid, reinterpret_cast<void**>(&answer));
      if (status >= 0 && answer != nullptr) {
        answer->Release();
        type = host;
        return true;
      }
      if (type == host) break;
    }
  }
  Trace(4, QivGuiBase::FmtArgs("HasWellknownDocumentType: interface ? [%s]", SystemText(status).GetStr()));
  return false;
}

void CheckRunningDocument(const char* item, long& status, AnsiStr& error, IDispatch*& object, int found, int wanted) {
  if (object != nullptr) {
    if (found == wanted) {
      status = S_OK;
      return;
    }
    if (status >= 0) status = E_NOINTERFACE;
    object->Release();
    object = nullptr;
    const QivGuiBase::File file(item != nullptr ? item : "");
    error = QivGuiBase::FmtArgs("running object [%s] does not support document interface", file.GetTail().GetStr());
  } else {
    error = RunningDocumentError(item, status);
  }
  if (status < 0) Trace(4, QivGuiBase::FmtArgs("|find running document|%s|", error.GetStr()));
}

AnsiStr RunningDocumentError(const char* item, long& status) {
  AnsiStr reason;
  if (status < 0) {
    reason = SystemText(status);
  } else {
    reason = AnsiStr("not a running object");
    status = STG_E_FILENOTFOUND;
  }
  const QivGuiBase::File file(item != nullptr ? item : "");
  return QivGuiBase::FmtArgs("[%s] lookup: %s, path [%s]", file.GetTail().GetStr(), reason.GetStr(),
                             file.GetDirectory().GetName().GetStr());
}

}  // namespace QivTP

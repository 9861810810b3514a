// The shell's automation objects: see shellauto.h.
#include "qiv/etc/tp/source/tpshell/shellauto.h"

#include "plat/urlmon.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr unsigned long kLocale = 0x400;

HRESULT StatusOf(const Invocation& call) { return static_cast<HRESULT>(static_cast<long>(call)); }

void Trace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

AnsiStr Text(IDispatch* target, DISPID dispid) {
  AnsiStr value;
  Invocation(target, dispid, nullptr, 0, false, kLocale).Get(value);
  return value;
}

void CloseDocument(IDispatch* document) {
  Invocation(document, 0x451, nullptr, 3, false, kLocale).Arg(1, false).Call();
}

// The file rebuilt from the short form of its directory and its name.
QivGuiBase::File ShortForm(const QivGuiBase::File& file) {
  const QivGuiBase::Directory directory = file.GetDirectory();
  return QivGuiBase::File(QivGuiBase::Directory(directory.GetShortName()), file.GetTail());
}

}  // namespace

unsigned ShellApp::GetVersion() {
  if (!IsValid()) return 0;
  AnsiStr text;
  {
    Invocation get(target_, 0x18, nullptr, 0, false, kLocale);
    get.Get(text);
    status_ = StatusOf(get);
  }
  unsigned version = 0;
  for (unsigned i = 0; i < text.GetLen() && text.GetStr()[i] >= '0' && text.GetStr()[i] <= '9'; ++i)
    version = version * 10 + static_cast<unsigned>(text.GetStr()[i] - '0');
  return version;
}

ShellRun& ShellRun::Begin() {
  Exit();
  CLSID clsid{};
  status_ = CLSIDFromProgID(u"Shell.Application", &clsid);
  if (status_ < 0) return *this;
  IDispatch* shell = nullptr;
  status_ = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&shell));
  if (status_ < 0 || shell == nullptr) {
    if (status_ >= 0) status_ = E_NOINTERFACE;
    return *this;
  }
  target_ = shell;
  status_ = S_OK;
  return *this;
}

ShellRun& ShellRun::End() {
  if (target_ == nullptr) return *this;
  Invocation(target_, 0x451, nullptr, 3, false, kLocale).Arg(1, false).Call();
  Exit();
  return *this;
}

ShellRun& ShellRun::Leave(int mode) {
  if (target_ == nullptr) return *this;
  if (mode == 2) {
    Invocation(target_, 0x17, nullptr, 1, false, kLocale).Put(true);
    Invocation(target_, 0x181, nullptr, 0, false, kLocale).Call();
  }
  Exit();
  return *this;
}

ShellWindow& ShellWindow::Open(const ShellApp& application, const AnsiStr& file, bool readOnly) {
  Exit();
  if (!CanInitFrom(application)) return *this;
  IDispatch* documents = nullptr;
  {
    Invocation get(static_cast<IDispatch*>(application), 0x6, nullptr, 0, false, kLocale);
    get.Get(&documents).Msg(message_);
    status_ = StatusOf(get);
  }
  if (status_ < 0 || documents == nullptr) {
    if (documents != nullptr) documents->Release();
    return *this;
  }
  IDispatch* document = nullptr;
  {
    Invocation open(documents, 0x13, nullptr, 16, false, kLocale);
    open.Arg(1, file).Arg(2, false).Arg(3, readOnly).Arg(4, false).Call().Res(&document).Msg(message_);
    status_ = StatusOf(open);
  }
  if (document != nullptr)
    target_ = document;
  else if (status_ >= 0)
    status_ = E_UNEXPECTED;
  documents->Release();
  return *this;
}

ShellWindow& ShellWindow::Open(const ShellApp& application, const AnsiStr& original, const AnsiStr& revised,
                               const AnsiStr& originalAuthor, const AnsiStr& revisedAuthor, bool merge) {
  Exit();
  if (!CanInitFrom(application)) return *this;
  IDispatch* app = application;
  IDispatch* documents = nullptr;
  {
    Invocation get(app, 0x6, nullptr, 0, false, kLocale);
    get.Get(&documents).Msg(message_);
    status_ = StatusOf(get);
  }
  if (status_ < 0 || documents == nullptr) {
    if (documents != nullptr) documents->Release();
    return *this;
  }
  auto openSource = [&](const AnsiStr& file) {
    IDispatch* document = nullptr;
    Invocation open(documents, 0x13, nullptr, 16, false, kLocale);
    open.Arg(1, file).Arg(2, false).Arg(3, true).Arg(4, false).Call().Res(&document).Msg(message_);
    status_ = StatusOf(open);
    return document;
  };
  IDispatch* first = openSource(original);
  IDispatch* second = first != nullptr ? openSource(revised) : nullptr;
  if (first != nullptr && second != nullptr) {
    IDispatch* made = nullptr;
    if (merge) {
      Invocation call(app, 0x1D7, nullptr, 17, false, kLocale);
      call.Arg(1, first).Arg(2, second).Arg(4, 0L).Arg(15, originalAuthor).Arg(16, revisedAuthor).Arg(17, 1L);
      call.Call().Res(&made).Msg(message_);
      status_ = StatusOf(call);
    } else {
      // The shell's compare passes the revised author and leaves the last argument to the default.
      Invocation call(app, 0x1D6, nullptr, 16, false, kLocale);
      call.Arg(1, first).Arg(2, second).Arg(4, 0L).Arg(15, revisedAuthor);
      call.Call().Res(&made).Msg(message_);
      status_ = StatusOf(call);
    }
    if (made != nullptr)
      target_ = made;
    else if (status_ >= 0)
      status_ = E_UNEXPECTED;
  } else if (status_ >= 0) {
    status_ = E_UNEXPECTED;
  }
  for (IDispatch* source : {second, first}) {
    if (source == nullptr) continue;
    CloseDocument(source);
    source->Release();
  }
  documents->Release();
  return *this;
}

ShellWindow& ShellWindow::FromActive(const ShellApp& application) {
  Exit();
  if (!CanInitFrom(application)) return *this;
  IDispatch* document = nullptr;
  Invocation get(static_cast<IDispatch*>(application), 0x3, nullptr, 0, true, kLocale);
  get.Get(&document).Msg(message_);
  status_ = StatusOf(get);
  target_ = document;
  return *this;
}

ShellWindow& ShellWindow::FromRunning(const char* item) {
  Exit();
  IBindCtx* context = nullptr;
  IRunningObjectTable* table = nullptr;
  IEnumMoniker* monikers = nullptr;
  status_ = CreateBindCtx(0, &context);
  if (status_ >= 0) status_ = context->GetRunningObjectTable(&table);
  if (status_ >= 0) status_ = table->EnumRunning(&monikers);
  if (status_ >= 0 && item != nullptr) {
    const QivGuiBase::File target = ShortForm(QivGuiBase::File(item));
    monikers->Reset();
    IMoniker* moniker = nullptr;
    while (target_ == nullptr) {
      status_ = monikers->Next(1, &moniker, nullptr);
      if (status_ != S_OK) break;
      DWORD kind = MKSYS_NONE;
      moniker->IsSystemMoniker(&kind);
      LPOLESTR name = nullptr;
      if (kind == MKSYS_FILEMONIKER && SUCCEEDED(moniker->GetDisplayName(context, nullptr, &name)) && name != nullptr) {
        const QivGuiBase::File shown = ShortForm(QivGuiBase::File(AnsiStr(QivGuiBase::WideStr(name))));
        if (QivGuiBase::DirectoryEntry::IsEqual(shown, target)) {
          IUnknown* registered = nullptr;
          status_ = table->GetObject(moniker, &registered);
          if (status_ >= 0 && registered != nullptr) {
            IDispatch* object = nullptr;
            status_ = registered->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
            if (status_ >= 0 && object == nullptr) status_ = OLE_E_BLANK;
            target_ = object;
          }
          if (registered != nullptr) registered->Release();
          if (target_ != nullptr)
            Trace(1, QivGuiBase::FmtArgs("ShellWindow: attached to running [%s]", target.GetName().GetStr()));
        }
      }
      if (name != nullptr) CoTaskMemFree(name);
      moniker->Release();
    }
  }
  if (monikers != nullptr) monikers->Release();
  if (table != nullptr) table->Release();
  if (context != nullptr) context->Release();
  return *this;
}

ShellWindow& ShellWindow::Save(const AnsiStr& path) {
  if (!IsValid()) return *this;
  if (path.IsValid()) {
    const QivGuiBase::File file(path);
    Trace(1, QivGuiBase::FmtArgs("ShellWindow: saving as [%s]", file.GetName().GetStr()));
    Invocation save(target_, 0x178, nullptr, 16, false, kLocale);
    save.Arg(1, file.GetName()).Arg(2, EXPLORER_format_FromExtension(file.GetExtension().GetStr(), -1));
    save.Call().Msg(message_);
    status_ = StatusOf(save);
    return *this;
  }
  {
    Invocation put(target_, 0x28, nullptr, 1, false, kLocale);
    put.Put(false);
    status_ = StatusOf(put);
  }
  Invocation save(target_, 0x6C, nullptr, 0, false, kLocale);
  save.Call().Msg(message_);
  status_ = StatusOf(save);
  return *this;
}

ShellWindow& ShellWindow::Export(const char* file, unsigned first, unsigned last) {
  if (!IsValid() || file == nullptr || *file == '\0') return *this;
  const QivGuiBase::File target(file);
  Invocation save(target_, 0x228, nullptr, 15, false, kLocale);
  save.Arg(1, target.GetName()).Arg(2, 17L);
  if (last != 0) {
    Trace(1, QivGuiBase::FmtArgs("ShellWindow: saving pages %ld..%ld to [%s]", static_cast<long>(first),
                                 static_cast<long>(last), target.GetName().GetStr()));
    save.Arg(5, 3L).Arg(6, static_cast<long>(first)).Arg(7, static_cast<long>(last));
  } else {
    Trace(1, QivGuiBase::FmtArgs("ShellWindow: saving all pages to [%s]", target.GetName().GetStr()));
    save.Arg(5, 0L);
  }
  save.Call().Msg(message_);
  status_ = StatusOf(save);
  return *this;
}

ShellWindow& ShellWindow::Close() {
  if (target_ == nullptr) return *this;
  CloseDocument(target_);
  Exit();
  return *this;
}

ShellWindow& ShellWindow::Leave(int mode) {
  if (target_ == nullptr) return *this;
  if (mode == 2) Invocation(target_, 0x71, nullptr, 0, false, kLocale).Call();
  Exit();
  return *this;
}

QivGuiBase::File ShellWindow::GetFile() { return EXPLORER_GetActiveFile(target_); }

AnsiStr ShellWindow::GetName() { return EXPLORER_GetActiveName(target_); }

void ShellWindow::GetApplication(IDispatch** application) {
  if (application == nullptr) return;
  *application = nullptr;
  if (!IsValid()) return;
  Invocation(target_, 0x1, nullptr, 0, false, kLocale).Get(application);
}

QivGuiBase::File EXPLORER_GetActiveFile(IDispatch* object) {
  if (object == nullptr) return QivGuiBase::File();
  const AnsiStr directory = Text(object, 0x3);
  if (!directory.IsValid()) return QivGuiBase::File();
  const AnsiStr name = Text(object, 0x0);
  if (!name.IsValid()) return QivGuiBase::File();
  return QivGuiBase::File(QivGuiBase::Directory(directory), name);
}

AnsiStr EXPLORER_GetActiveName(IDispatch* object) {
  if (object == nullptr) return AnsiStr();
  return Text(object, 0x1D);
}

long EXPLORER_format_FromExtension(const char* extension, long fallback) {
  if (extension == nullptr) return fallback;
  const AnsiStr text(extension);
  if (text.IsEqual("docx", true)) return 12;
  if (text.IsEqual("doc", true)) return 0;
  if (text.IsEqual("docm", true)) return 13;
  return fallback;
}

}  // namespace QivTP

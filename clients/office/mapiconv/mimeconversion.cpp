#include "clients/office/mapiconv/mimeconversion.h"

#include "clients/office/seams/later.h"
#include "plat/storage.h"
#include "qiv/etc/tp/source/olestg/storagecopy.h"
#include "qiv/etc/tp/source/tpmsgfile/holders.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;

namespace {

constexpr ULONG kMimeLogonFlags = MAPI_TIMEOUT_SHORT | MAPI_NO_MAIL | MAPI_USE_DEFAULT | MAPI_EXTENDED | MAPI_ALLOW_OTHERS;
static_assert(kMimeLogonFlags == 0x108068, "the logon's flags");
static_assert((CCSF_SMTP | CCSF_INCLUDE_BCC | CCSF_USE_RTF) == 0xA2, "the RTF attempt's flags");
static_assert((CCSF_SMTP | CCSF_INCLUDE_BCC | CCSF_PLAIN_TEXT_ONLY) == 0x1022, "the plain-text attempt's flags");

// The first and second slice of the request between bars.
void SplitMimeRequest(const AnsiStr& text, AnsiStr& source, AnsiStr& target) {
  const unsigned bar = text.Find('|');
  source = AnsiStr(text.GetStr(), bar);
  if (bar >= text.GetLen()) {
    target = AnsiStr();
    return;
  }
  const unsigned second = text.Find('|', bar + 1);
  target = AnsiStr(text.GetStr() + bar + 1, second - bar - 1);
}

bool MimeFileThere(const AnsiStr& path) { return path.GetLen() != 0 && QivGuiBase::File(path).Exists(); }

}  // namespace

MapiInitScope::MapiInitScope() {
  MAPIINIT_0 init{0, MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT};
  result = MAPIInitialize(&init);
}

MapiInitScope::~MapiInitScope() {
  if (!FAILED(result)) MAPIUninitialize();
}

MimeConverterScope::MimeConverterScope(bool addressBook) {
  result = CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_ALL, IID_IConverterSession,
                            reinterpret_cast<void**>(&converter));
  if (FAILED(result) || converter == nullptr) {
    converter = nullptr;
    if (!FAILED(result)) result = E_NOINTERFACE;
    return;
  }
  if (!addressBook) return;
  result = MAPILogonEx(0, nullptr, nullptr, kMimeLogonFlags, &session);
  if (FAILED(result)) {
    session = nullptr;
    return;
  }
  result = session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book);
  if (FAILED(result)) {
    book = nullptr;
    return;
  }
  result = converter->SetAdrBook(book);
}

MimeConverterScope::~MimeConverterScope() {
  if (book != nullptr) {
    if (converter != nullptr) result = converter->SetAdrBook(nullptr);
    book->Release();
  }
  if (session != nullptr) {
    result = session->Logoff(0, 0, 0);
    session->Release();
  }
  if (converter != nullptr) converter->Release();
}

HRESULT WriteMessageAsMime(IMessage* message, const QivGuiBase::File& target, bool addressBook) {
  // 1
  MimeConverterScope scope(addressBook);
  if (FAILED(scope.result)) return scope.result;
  // 2
  QivTP::GlobalStream stream;
  HRESULT result = stream.Init(static_cast<HGLOBAL>(nullptr));
  if (FAILED(result) || stream.stream == nullptr) {
    stream.Exit(CO_E_RELEASED);
    return FAILED(result) ? result : E_FAIL;
  }
  // 3
  scope.converter->SetEncoding(IET_BASE64);
  scope.converter->SetSaveFormat(SAVE_RFC1521);
  scope.converter->SetTextWrapping(TRUE, 76);
  // 4
  result = scope.converter->MAPIToMIMEStm(message, stream.stream, CCSF_SMTP | CCSF_INCLUDE_BCC | CCSF_USE_RTF);
  if (FAILED(result)) {
    // What a failed attempt left in the stream must not trail the next one's text.
    stream.Seek(0);
    ULARGE_INTEGER empty{};
    stream.stream->SetSize(empty);
    result = scope.converter->MAPIToMIMEStm(message, stream.stream, CCSF_SMTP | CCSF_INCLUDE_BCC | CCSF_PLAIN_TEXT_ONLY);
  }
  // 5
  if (SUCCEEDED(result)) {
    stream.Seek(0);
    if (!QivTP::FlatCopy(stream.stream, target)) result = E_FAIL;
  }
  // 6
  stream.Exit(CO_E_RELEASED);
  return result;
}

LRESULT ConvertMessageFileToMime(const AnsiStr& text) {
  // 1
  AnsiStr source, target;
  SplitMimeRequest(text, source, target);
  // 2
  if (!MimeFileThere(source) || !MimeFileThere(target)) return 0;
  HRESULT result = S_OK;
  {
    // 3
    MapiInitScope mapi;
    if (FAILED(mapi.result)) return 0;
    // 4
    LPMALLOC malloc = MAPIGetDefaultMalloc();
    if (malloc == nullptr) return 0;
    // 5
    IStorage* storage = nullptr;
    const QivGuiBase::WideStr path(source);
    result = StgOpenStorage(path.GetStr(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
    // 6
    IMessage* message = nullptr;
    if (SUCCEEDED(result))
      result = OpenIMsgOnIStg(nullptr, &MAPIAllocateBuffer, &MAPIAllocateMore, &MAPIFreeBuffer, malloc, nullptr,
                              storage, nullptr, 0, 0, &message);
    // 7
    if (SUCCEEDED(result)) {
      const QivGuiBase::File file(target);
      result = WriteMessageAsMime(message, file, true);
      if (FAILED(result)) result = WriteMessageAsMime(message, file, false);
    }
    // 8
    if (message != nullptr) message->Release();
    if (storage != nullptr) storage->Release();
    malloc->Release();
  }
  // 9
  return SUCCEEDED(result) ? 1 : 0;
}

LRESULT ConvertMessageFileToMimeOf(const AnsiStr& text) { return ConvertMessageFileToMime(text); }

}  // namespace OxAddIn

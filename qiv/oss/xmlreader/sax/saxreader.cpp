#include "qiv/oss/xmlreader/sax/saxreader.h"

#include <libxml/parserInternals.h>

#include <cstring>
#include <new>

#include "plat/file.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/oss/xmlreader/sax/attributes.h"
#include "qiv/oss/xmlreader/sax/parseoptions_internal.h"
#include "qiv/oss/xmlreader/sax/saxbridge_internal.h"
#include "qiv/oss/xmlreader/sax/xmlerror.h"

namespace QivOssXml {

namespace {

// libxml2 takes its input in pieces of an int's size; these are small enough to keep a file's buffer
// modest and large enough not to matter.
constexpr unsigned kChunk = 64 * 1024;

// Feeds the bytes to a parse; the source calls Feed for every piece, Finish at the end.
class ParseRun {
 public:
  ParseRun(IQIVSaxContentHandler* handler, _XmlLibEncoding encoding) : context_(handler, encoding, false) {}
  ~ParseRun() {
    if (parser_ == nullptr) return;
    // Entity declarations build a stand-in document even in SAX mode ("expat compatibility").
    if (parser_->myDoc != nullptr) xmlFreeDoc(parser_->myDoc);
    xmlFreeParserCtxt(parser_);
  }

  // False when the parse cannot begin; Result() then says why.
  bool Begin(const char* first, unsigned length) {
    parser_ = xmlCreatePushParserCtxt(GetLXSaxHandler(), &context_, first, static_cast<int>(length), nullptr);
    if (parser_ == nullptr) {
      context_.result = E_OUTOFMEMORY;
      return false;
    }
    xmlCtxtUseOptions(parser_, kSafeParseOptions);
    context_.parser = parser_;
    context_.names = new (std::nothrow) LXSaxNameCache();
    return true;
  }

  // False once the parse has ended (a failure, or the parser stopped).
  bool Feed(const char* bytes, unsigned length, bool last) {
    if (FAILED(context_.result) || parser_->disableSAX != 0) return false;
    xmlParseChunk(parser_, bytes, static_cast<int>(length), last ? 1 : 0);
    return SUCCEEDED(context_.result) && parser_->disableSAX == 0;
  }

  HRESULT Result() {
    if (FAILED(context_.result)) return context_.result;
    if (parser_ == nullptr) return E_OUTOFMEMORY;
    // A handler may let an error pass; a document that is not well-formed still is no success, nor
    // one the parser halted on (bytes its encoding cannot read stop it without a well-formedness error).
    if (parser_->wellFormed == 0 || parser_->nsWellFormed == 0 || parser_->instate != XML_PARSER_EOF ||
        parser_->disableSAX != 0) {
      const xmlError& error = parser_->lastError;
      AnsiStr message("QIVXML: ");
      message.Append(error.message != nullptr ? error.message : "the document is not complete");
      // libxml2's messages end with a line feed of their own.
      while (message.GetLen() > 0 && message[message.GetLen() - 1] == '\n') message = message.Copy(message.GetLen() - 1);
      return SetXmlError(message, error.line, error.int2, AnsiStr(error.file != nullptr ? error.file : ""));
    }
    return S_OK;
  }

 private:
  LXSaxContext context_;
  xmlParserCtxtPtr parser_ = nullptr;
};

class LXSaxReaderImp : public CSaxReader, public CXmlImp {
 public:
  explicit LXSaxReaderImp(_XmlLibEncoding encoding) { encoding_ = encoding; }
  ~LXSaxReaderImp() override {
    if (handler_ != nullptr) handler_->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IUnknown*>(static_cast<CSaxReader*>(this));
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return Link(); }
  ULONG Release() override { return DropReference(); }

  HRESULT SetContentHandler(IQIVSaxContentHandler* handler) override {
    if (handler != nullptr) handler->AddRef();
    if (handler_ != nullptr) handler_->Release();
    handler_ = handler;
    return S_OK;
  }

  HRESULT Parse(const char* text) override {
    if (text == nullptr) return E_INVALIDARG;
    HRESULT hr = Prepare();
    if (FAILED(hr)) return hr;
    SafeParseScope scope;
    ParseRun run(handler_, encoding_);
    const unsigned first = static_cast<unsigned>(strnlen(text, 4));
    if (!run.Begin(text, first)) return run.Result();
    // The end is found a piece at a time, just before the parser reads the piece: a long text is
    // read from memory once, not once for its length and again for its parse.
    size_t at = first;
    for (;;) {
      const size_t left = strnlen(text + at, kChunk + 1);
      if (left <= kChunk) {
        run.Feed(text + at, static_cast<unsigned>(left), true);
        break;
      }
      if (!run.Feed(text + at, kChunk, false)) break;
      at += kChunk;
    }
    return run.Result();
  }

  HRESULT ParseFile(const char* path) override {
    if (path == nullptr) return E_INVALIDARG;
    HRESULT hr = Prepare();
    if (FAILED(hr)) return hr;
    HANDLE file = CreateFileA(path, GENERIC_READ, kShareForReading, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      SetXmlError(QivGuiBase::FmtArgs("QIVXML: Cannot open the file %s", path), 0, 0, AnsiStr(path));
      return HRESULT_FROM_WIN32(error);
    }
    char* buffer = static_cast<char*>(malloc(kChunk));
    if (buffer == nullptr) {
      CloseHandle(file);
      return E_OUTOFMEMORY;
    }
    SafeParseScope scope;
    ParseRun run(handler_, encoding_);
    HRESULT readFailure = S_OK;
    if (run.Begin(nullptr, 0)) {
      for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, kChunk, &got, nullptr)) {
          readFailure = HRESULT_FROM_WIN32(GetLastError());
          SetXmlError(QivGuiBase::FmtArgs("QIVXML: Cannot read the file %s", path), 0, 0, AnsiStr(path));
          break;
        }
        if (!run.Feed(buffer, got, got == 0) || got == 0) break;
      }
    }
    free(buffer);
    CloseHandle(file);
    return FAILED(readFailure) ? readFailure : run.Result();
  }

 private:
  // Every parse starts with an empty error record and a handler that accepts this parser.
  HRESULT Prepare() {
    if (handler_ == nullptr) return E_POINTER;
    InitXmlParser();
    ClearXmlError();
    HRESULT hr = handler_->CheckParser(XmlLibParserLibxml2);
    if (FAILED(hr)) return hr;
    handler_->SetValueEncoding(encoding_);
    return S_OK;
  }

  IQIVSaxContentHandler* handler_ = nullptr;
};

}  // namespace

HRESULT CSaxReader::Create(_XmlLibEncoding encoding, _XmlLibParser kind, CSaxReader** reader) {
  if (reader == nullptr) return E_POINTER;
  *reader = nullptr;
  if (kind != XmlLibParserDefault && kind != XmlLibParserLibxml2) return E_INVALIDARG;
  void* memory = QivGuiBase::AllocParticle(sizeof(LXSaxReaderImp));
  if (memory == nullptr) return E_OUTOFMEMORY;
  *reader = new (memory) LXSaxReaderImp(encoding);
  return S_OK;
}

}  // namespace QivOssXml

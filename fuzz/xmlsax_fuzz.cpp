// The XML reader over any text: the events it hands on form a well-nested stream (start and end tags
// pair up, namespace mappings end only after they started, declarations follow the ordinary
// attributes, texts in UTF-8 are valid UTF-8), nothing arrives after the handler failed, and the
// result is that failure, or S_OK only for a document that began, closed every element and ended.
// The document class loads the same text and answers queries over it.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

using namespace QivOssXml;

namespace {

constexpr HRESULT kFuzzFailure = static_cast<HRESULT>(0x80049999L);

bool ValidUtf8(const char* s, unsigned n) {
  for (unsigned i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned extra;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (unsigned k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// A name's view as a string; every name ends with a NUL just after its length.
std::string Text(const AnsiSubStr& view) {
  const char* text = view;
  FUZZ_CHECK(text != nullptr && text[view.GetLen()] == '\0');
  return std::string(text, view.GetLen());
}

class Checker : public IQIVSaxContentHandler {
 public:
  Checker(unsigned failAt, bool utf8) : failAt_(failAt), utf8_(utf8) {}

  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CheckParser(_XmlLibParser kind) override { return kind == XmlLibParserLibxml2 ? S_OK : E_UNEXPECTED; }
  HRESULT SetValueEncoding(_XmlLibEncoding) override { return S_OK; }
  HRESULT GetValueEncoding(_XmlLibEncoding& value) override {
    value = utf8_ ? XmlLibEncodingUtf8 : XmlLibEncodingAnsi;
    return S_OK;
  }
  HRESULT Error(int, int, const AnsiStr&, LONG) override { return Event(); }
  HRESULT FatalError(int, int, const AnsiStr&, LONG) override { return Event(); }
  HRESULT IgnorableWarning(int, int, const AnsiStr&, LONG) override { return Event(); }
  HRESULT StartPrefixMapping(const AnsiSubStr& prefix, const AnsiSubStr&) override {
    started_.push_back(Text(prefix));
    return Event();
  }
  HRESULT EndPrefixMapping(const AnsiSubStr& prefix) override {
    bool known = false;
    for (const std::string& p : started_) known = known || p == Text(prefix);
    FUZZ_CHECK(known);
    return Event();
  }
  HRESULT StartDocument() override {
    FUZZ_CHECK(!begun_);
    begun_ = true;
    return Event();
  }
  HRESULT EndDocument() override {
    // libxml2 ends even a text that never began a document (an empty one, say) after its error.
    FUZZ_CHECK(!ended_);
    ended_ = true;
    return Event();
  }
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& local, const AnsiSubStr& qname,
                       IQIVSaxAttributes* attributes) override {
    FUZZ_CHECK(begun_ && !ended_);
    FUZZ_CHECK(local.IsValid());
    open_.push_back(Text(uri) + "|" + Text(local) + "|" + Text(qname));
    int count = -1;
    FUZZ_CHECK(attributes->GetCount(count) == S_OK && count >= 0);
    bool declarations = false;
    for (int i = 0; i < count; ++i) {
      AnsiStr u, l, q, t, v;
      FUZZ_CHECK(attributes->GetAttribute(i, u, l, q, t, v) == S_OK);
      bool declaration = l.IsInvalid() && (strcmp(q.GetStr(), "xmlns") == 0 || strncmp(q.GetStr(), "xmlns:", 6) == 0);
      FUZZ_CHECK(declaration || !declarations);  // declarations come last
      declarations = declarations || declaration;
    }
    AnsiStr u, l, q, t, v;
    FUZZ_CHECK(attributes->GetAttribute(count, u, l, q, t, v) == E_INVALIDARG);
    return Event();
  }
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& local, const AnsiSubStr& qname) override {
    FUZZ_CHECK(!open_.empty());
    FUZZ_CHECK(open_.back() == Text(uri) + "|" + Text(local) + "|" + Text(qname));
    open_.pop_back();
    return Event();
  }
  HRESULT Characters(const AnsiSubStr& text) override {
    FUZZ_CHECK(begun_ && !ended_ && text.IsValid());
    if (utf8_) FUZZ_CHECK(ValidUtf8(text, text.GetLen()));
    return Event();
  }

  bool Failed() const { return failed_; }
  bool Complete() const { return begun_ && ended_ && open_.empty(); }

 private:
  HRESULT Event() {
    FUZZ_CHECK(!failed_);  // nothing after a failure
    if (++events_ == failAt_) {
      failed_ = true;
      return kFuzzFailure;
    }
    return S_OK;
  }

  unsigned failAt_;
  bool utf8_;
  unsigned events_ = 0;
  bool failed_ = false;
  bool begun_ = false;
  bool ended_ = false;
  std::vector<std::string> open_;
  std::vector<std::string> started_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  const unsigned failAt = bytes.Byte();  // 0: the handler never fails
  const std::string text = bytes.Rest();

  Checker checker(failAt, (mode & 1) == 0);
  CSaxReader* reader = nullptr;
  FUZZ_CHECK(CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader) == S_OK);
  reader->SetContentHandler(&checker);
  HRESULT hr = reader->Parse(text.c_str());
  reader->Release();
  if (checker.Failed()) {
    FUZZ_CHECK(hr == kFuzzFailure);
  } else if (hr == S_OK) {
    FUZZ_CHECK(checker.Complete());
  }

  if ((mode & 2) != 0) {
    CXmlDocument* document = nullptr;
    FUZZ_CHECK(CXmlDocument::Create(XmlLibParserDefault, XmlLibEncodingUtf8, &document) == S_OK);
    if (SUCCEEDED(document->LoadFromStr(text.c_str(), XmlLibEncodingUtf8))) {
      CXmlNodeList* list = nullptr;
      FUZZ_CHECK(document->SelectNodes("//*|//@*", &list) == S_OK);
      int count = 0;
      list->GetCount(count);
      for (int i = 0; i < count && i < 64; ++i) {
        CXmlNode* node = nullptr;
        FUZZ_CHECK(list->GetItem(i, &node) == S_OK);
        AnsiStr value;
        node->GetText(value);
        node->GetAttribute("val", value);
        node->Release();
      }
      list->Release();
      AnsiStr xml;
      FUZZ_CHECK(document->GetXml(xml) == S_OK);
    }
    document->Release();
  }
  return 0;
}

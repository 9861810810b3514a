// Word parts and store texts as the binding meets them: the data-store lookup and the store scanner
// over any text, and every content control of a part given a display text (its first line of
// input) under its kind and written into its content. The scanner hands attributes and texts only to
// an element it accepted; a well-formed part stays well-formed after every control was written.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;
using QivOssXml::CXmlDocument;
using QivOssXml::CXmlNode;
using QivOssXml::CXmlNodeList;

namespace {

constexpr char kMainNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr char kW14Ns[] = "http://schemas.microsoft.com/office/word/2010/wordml";
constexpr int kMaxControls = 32;

struct Scan {
  unsigned elements = 0;
  unsigned tokens = 0;
};

void* Accept(const AnsiStr&, const AnsiStr& localName, void* context) {
  auto* scan = static_cast<Scan*>(context);
  ++scan->elements;
  // Every other element is ignored, so that ignored children interleave with accepted ones.
  return (localName.GetLen() % 2 == 0) ? &scan->tokens : nullptr;
}

void Collect(const AnsiStr&, const AnsiStr&, const AnsiStr&, void* element) {
  FUZZ_CHECK(element != nullptr);
  ++*static_cast<unsigned*>(element);
}

void Parse(QivOssXml::IQIVSaxContentHandler* handler, const std::string& text) {
  QivOssXml::CSaxReader* reader = nullptr;
  FUZZ_CHECK(SUCCEEDED(QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault,
                                                     &reader)));
  reader->SetContentHandler(handler);
  reader->Parse(text.c_str());
  reader->Release();
}

void Stores(const std::string& text) {
  auto* lookup = new DocPropertyStoreLookup(AnsiStr("{6C3C8BC8-F283-45AE-878A-BAB7291924A1}"), AnsiStr("urn:f"));
  Parse(lookup, text);
  lookup->Release();
  Scan scan;
  auto* scanner = new DocPropertyStoreScanner(&Accept, &Collect, &scan);
  Parse(scanner, text);
  scanner->Release();
}

CXmlNode* Item(CXmlNodeList* list, int index) {
  CXmlNode* node = nullptr;
  if (FAILED(list->GetItem(index, &node))) return nullptr;
  return node;
}

void Controls(const std::string& display, const std::string& text, bool multiLine) {
  CXmlDocument* document = nullptr;
  FUZZ_CHECK(SUCCEEDED(CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &document)));
  if (FAILED(document->LoadFromStr(text.c_str(), QivOssXml::XmlLibEncodingUtf8))) {
    document->Release();
    return;
  }
  document->AddNamespace("w", kMainNs);
  document->AddNamespace("w14", kW14Ns);
  CXmlNodeList* controls = nullptr;
  int count = 0;
  if (SUCCEEDED(document->SelectNodes("//w:sdt", &controls)) && controls != nullptr &&
      SUCCEEDED(controls->GetCount(count))) {
    for (int i = 0; i < count && i < kMaxControls; ++i) {
      CXmlNode* control = Item(controls, i);
      if (control == nullptr) continue;
      CXmlNodeList* kinds = nullptr;
      CXmlNode* kind = nullptr;
      int kindCount = 0;
      if (SUCCEEDED(control->SelectNodes("w:sdtPr/*", &kinds)) && kinds != nullptr &&
          SUCCEEDED(kinds->GetCount(kindCount)) && kindCount > 0)
        kind = Item(kinds, kindCount - 1);
      CXmlNode* content = nullptr;
      if (control->GetChildElement("sdtContent", kMainNs, &content) == S_OK && content != nullptr) {
        // The control's own old text stands in for the store's value.
        const AnsiStr shown = FormatBoundValue(kind, content);
        WriteBoundContent(content, AnsiStr(display.empty() ? shown.GetStr() : display.c_str()), multiLine, "w",
                          kMainNs);
      }
      if (content != nullptr) content->Release();
      if (kind != nullptr) kind->Release();
      if (kinds != nullptr) kinds->Release();
      control->Release();
    }
  }
  if (controls != nullptr) controls->Release();
  AnsiStr written;
  FUZZ_CHECK(SUCCEEDED(document->GetXml(written)));
  CXmlDocument* again = nullptr;
  FUZZ_CHECK(SUCCEEDED(CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &again)));
  FUZZ_CHECK(SUCCEEDED(again->LoadFromStr(written.GetStr(), QivOssXml::XmlLibEncodingUtf8)));
  again->Release();
  document->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  fuzz::Bytes bytes(data, size);
  const bool multiLine = bytes.Flag();
  // Display texts come from parsed XML and are UTF-8: the input's line is kept to ASCII, control
  // characters included.
  std::string display = bytes.Text();
  for (char& c : display)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  const std::string text = bytes.Rest();
  Stores(text);
  Controls(display, text, multiLine);
  return 0;
}

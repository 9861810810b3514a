// The package's content handlers over any text: the collected relationships are complete; a
// well-formed part rewritten by an extender is well-formed again; the relationship extender adds one
// relationship per relationship list, under an id that no relationship had (as long as the ids' numbers
// stay below ten digits); the content-type extender, run again over its own text, adds nothing.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;

namespace {

constexpr char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char kManifestNs[] = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";

// Counts elements of one local name in one namespace, keeps the ids of relationships and whether an
// id number ran to ten digits or more.
struct Counter : DocContentHandler {
  // Keeps the two pointers without copying the text, so both must outlive the counter; the callers
  // pass literals and the constants above.
  Counter(const char* localName, const char* uri) : localName_(localName), uri_(uri) {}
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                       QivOssXml::IQIVSaxAttributes* attributes) override {
    // Matching on the namespace URI rather than the prefix counts an element however the text
    // abbreviates its namespace.
    if (std::strcmp(static_cast<const char*>(localName), localName_) != 0 || std::strcmp(static_cast<const char*>(uri), uri_) != 0) return S_OK;
    ++count;
    int n = 0;
    if (attributes != nullptr) attributes->GetCount(n);
    for (int i = 0; i < n; ++i) {
      AnsiStr u, l, q, t, v;
      if (FAILED(attributes->GetAttribute(i, u, l, q, t, v)) || std::strcmp(l.GetStr(), "Id") != 0) continue;
      // The newline on both sides makes a later search match whole ids only: "\nrId1\n" is not
      // found within "\nrId12\n".
      ids += std::string("\n") + v.GetStr() + "\n";
      unsigned run = 0;
      for (const char* p = v.GetStr(); *p != 0; ++p) {
        // Any other character restarts the run, so "rId1234567890" sets the flag with its ten
        // digits in a row, while "12345a67890" reaches only five twice.
        run = (*p >= '0' && *p <= '9') ? run + 1 : 0;
        if (run >= 10) longNumbers = true;
      }
    }
    return S_OK;
  }
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&) override {
    // Lists are counted as they close, whatever element the counter was built for.
    if (std::strcmp(static_cast<const char*>(localName), "Relationships") == 0 && std::strcmp(static_cast<const char*>(uri), kRelsNs) == 0) ++lists;
    return S_OK;
  }
  const char* localName_;
  const char* uri_;
  unsigned count = 0;
  unsigned lists = 0;
  std::string ids;
  bool longNumbers = false;
};

// The handler stays the caller's, who still reads its results and then releases it. The result
// matters too: callers take S_OK to mean that the text is well-formed.
HRESULT Parse(QivOssXml::IQIVSaxContentHandler* handler, const std::string& text) {
  QivOssXml::CSaxReader* reader = nullptr;
  FUZZ_CHECK(SUCCEEDED(QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault,
                                                     &reader)));
  reader->SetContentHandler(handler);
  const HRESULT hr = reader->Parse(text.c_str());
  reader->Release();
  return hr;
}

void Relationships(const std::string& text) {
  PtrStore<DocTarget> targets;
  auto* collector = new DocRelationCollector(&targets);
  Parse(collector, text);
  collector->Release();
  // The result of the parse is ignored on purpose here: targets collected before an error in the
  // text must be complete as well. They belong to this function, which deletes them.
  for (auto* n = targets.Get(1); n != nullptr; n = n->next) {
    FUZZ_CHECK(n->value->GetId().IsValid() && n->value->GetType().IsValid());
    delete n->value;
  }

  auto* before = new Counter("Relationship", kRelsNs);
  const bool wellFormed = Parse(before, text) == S_OK;
  auto* extender = new DocRelationExtender(AnsiStr("urn:fuzz"), AnsiStr("fuzz.xml"));
  Parse(extender, text);
  // Copied into a string of its own, because the extender is released before the output is
  // examined.
  const std::string output = extender->GetOutput().GetStr();
  extender->Release();
  if (wellFormed) {
    auto* after = new Counter("Relationship", kRelsNs);
    FUZZ_CHECK(Parse(after, output) == S_OK);
    // A text with one list of two relationships gives 2 + 1 = 3 afterwards; an empty list gives 0
    // + 1 = 1.
    FUZZ_CHECK(after->count == before->count + before->lists);
    if (before->lists > 0 && !before->longNumbers) {
      // The last relationship written carries the new id.
      const size_t at = output.rfind("Id=\"");
      FUZZ_CHECK(at != std::string::npos);
      // The id starts four characters on, after Id=", and runs to the next quote: with at = 10 and
      // the closing quote at 18, the length is 18 - 14 = 4, as for rId3.
      const std::string id = output.substr(at + 4, output.find('"', at + 4) - at - 4);
      FUZZ_CHECK(before->ids.find("\n" + id + "\n") == std::string::npos);
    }
    after->Release();
  }
  before->Release();
}

void ContentTypes(const std::string& text, bool ooxml) {
  // The two stores run in parallel: a name and its type share the same position, so entries must
  // be appended in pairs.
  Store<AnsiStr> names, types;
  names.Append(AnsiStr("/customXml/item1.xml"));
  types.Append(AnsiStr("application/xml"));
  names.Append(AnsiStr("/docProps/custom.xml"));
  types.Append(AnsiStr("application/vnd.openxmlformats-officedocument.custom-properties+xml"));
  // Holds characters that are special in XML, so the output stays well-formed only if the extender
  // escapes them.
  names.Append(AnsiStr("a&b\"<.x"));
  types.Append(AnsiStr("t/x"));
  const char* entry = ooxml ? "Override" : "file-entry";
  const char* uri = ooxml ? kTypesNs : kManifestNs;

  // Serves only to learn whether the text is well-formed; its count is not read. The extender
  // still runs over malformed text, but its output is then not judged.
  auto* probe = new Counter(entry, uri);
  const bool wellFormed = Parse(probe, text) == S_OK;
  probe->Release();
  auto* first = new DocContentTypeExtender(names, types, ooxml);
  Parse(first, text);
  const std::string once = first->GetOutput().GetStr();
  first->Release();
  if (!wellFormed) return;
  auto* onceCount = new Counter(entry, uri);
  FUZZ_CHECK(Parse(onceCount, once) == S_OK);
  auto* second = new DocContentTypeExtender(names, types, ooxml);
  Parse(second, once);
  const std::string twice = second->GetOutput().GetStr();
  second->Release();
  auto* twiceCount = new Counter(entry, uri);
  FUZZ_CHECK(Parse(twiceCount, twice) == S_OK);
  // Counts are compared, not texts: if the first pass ends with three entries, the second must
  // also end with three, not six.
  FUZZ_CHECK(twiceCount->count == onceCount->count);
  onceCount->Release();
  twiceCount->Release();
}

void Scanners(const std::string& text) {
  auto* types = new DocContentTypeScanner;
  Parse(types, text);
  types->Release();
  auto* manifest = new DocManifestScanner(AnsiStr("/"));
  Parse(manifest, text);
  // The scanner was asked for "/", so it may report that path or none at all, and by the next
  // check a media type never comes without a path.
  FUZZ_CHECK(manifest->GetFullPath().IsInvalid() || std::strcmp(manifest->GetFullPath().GetStr(), "/") == 0);
  FUZZ_CHECK(manifest->GetFullPath().IsValid() || manifest->GetMediaType().IsInvalid());
  manifest->Release();
  for (bool ooxml : {true, false}) {
    auto* properties = new DocExtPropertiesScanner(ooxml);
    Parse(properties, text);
    // A property name must not be kept with an empty list of values.
    for (auto* n = properties->GetProperties().GetFirst(); n != nullptr; n = n->next) FUZZ_CHECK(n->value.GetCount() > 0);
    properties->Release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  fuzz::Bytes bytes(data, size);
  // Taken before Rest, which hands out whatever remains. The byte picks the check by its
  // remainder: 6 % 4 = 2 runs the content types in their manifest form.
  const uint8_t choice = bytes.Byte();
  const std::string text = bytes.Rest();
  switch (choice % 4) {
    case 0:
      Relationships(text);
      break;
    case 1:
      ContentTypes(text, true);
      break;
    case 2:
      ContentTypes(text, false);
      break;
    default:
      Scanners(text);
      break;
  }
  return 0;
}

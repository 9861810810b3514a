// The WebDAV and CMIS response handlers over any text read by the XML reader, and over any
// sequence of events handed to them directly (ends without starts among them). The multistatus
// handler's property callbacks nest and pair up; after a document the reader accepted, its position
// flags are clear and the infoset logger is back at its bare prefix, whose tag its indentation never
// eats into while the reader reads; the merged name of the repository information is one of its
// three forms. Malformed documents, stray ends and errors end nothing but the parse.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/cmiscli/QivCmisCli.h"
#include "qiv/etc/davcli/QivDavCli.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

using QivGuiBase::AnsiStr;
using QivOssXml::IQIVSaxAttributes;
using QivOssXml::IQIVSaxContentHandler;

namespace {

// The lines of the handlers' traces go nowhere.
bool DropLine(const char*) { return true; }

// Checks the nesting of the property callbacks; events handed over directly need not nest.
class Multistatus : public QivDavCli::MultiStatusHandler {
 public:
  explicit Multistatus(bool strict) : strict_(strict) {}
  bool Clear() const {
    return !inMultistatus_ && !inResponse_ && !inResponseDescription_ && !inHref_ && !inStatus_ && !inPropstat_ &&
           !inProp_ && depth_ == 0;
  }
  bool Balanced() const { return open_.empty(); }

 protected:
  void ResponseHref(const AnsiStr&) override { FUZZ_CHECK(!strict_ || open_.empty()); }
  void ResponseDesc(const AnsiStr&) override { FUZZ_CHECK(!strict_ || open_.empty()); }
  void ResponseStat(const QivGuiBase::HttpStatusLine& status) override {
    FUZZ_CHECK(status.GetStatusCode() == 0 || (status.GetStatusCode() >= 100 && status.GetStatusCode() < 600));
  }
  void ResponseDone() override { FUZZ_CHECK(!strict_ || open_.empty()); }
  void PropertyAttr(const AnsiStr& uri, const AnsiStr& local, IQIVSaxAttributes*) override {
    open_.push_back(std::string(uri.GetStr()) + "|" + local.GetStr());
  }
  void PropertyData(const AnsiStr& uri, const AnsiStr& local, const AnsiStr&) override {
    if (!strict_) return;
    FUZZ_CHECK(!open_.empty());
    FUZZ_CHECK(open_.back() == std::string(uri.GetStr()) + "|" + local.GetStr());
    open_.pop_back();
  }
  void PropertySetDone(const AnsiStr&, const QivGuiBase::HttpStatusLine&) override {
    FUZZ_CHECK(!strict_ || open_.empty());
  }

 private:
  bool strict_;
  std::vector<std::string> open_;
};

class Service : public QivCmisCli::AppServiceHandler {
 public:
  explicit Service(int kind) : AppServiceHandler("FZ"), kind_(kind) {}

 protected:
  void WorkspaceStart(IQIVSaxContentHandler** handler) override {
    FUZZ_CHECK(*handler == nullptr);
    if (kind_ == 1) *handler = new QivCmisCli::RepositoryInfoHandler("FZ");
    if (kind_ == 2) *handler = new QivCmisCli::InfosetLogger("FZ");
  }
  void WorkspaceDone(IQIVSaxContentHandler*) override {}

 private:
  int kind_;
};

void CheckMerged(const QivCmisCli::RepositoryInfoHandler& info) {
  const std::string merged = info.GetMergedName().GetStr();
  const std::string repository = info.GetRepositoryName().GetStr();
  const std::string product = info.GetProductName().GetStr();
  FUZZ_CHECK(merged == repository || merged == product || merged == product + " " + repository);
}

// Events from the bytes: a start or an end of an element named from a small table, or a text.
void Replay(IQIVSaxContentHandler* handler, fuzz::Bytes& bytes) {
  static const char* const kUris[] = {"DAV:", "", "http://www.w3.org/2007/app",
                                      "http://docs.oasis-open.org/ns/cmis/restatom/200908/",
                                      "http://docs.oasis-open.org/ns/cmis/core/200908/", "urn:x"};
  static const char* const kNames[] = {"multistatus", "response", "propstat", "prop", "href", "status",
                                       "responsedescription", "service", "workspace", "repositoryInfo",
                                       "repositoryName", "productName", "x"};
  for (int step = 0; step < 256 && bytes.Left() > 0; ++step) {
    const uint8_t op = bytes.Byte();
    const AnsiStr uri(kUris[(op >> 2) % 6]);
    const AnsiStr name(kNames[bytes.Byte() % 13]);
    switch (op & 3) {
      case 0: handler->StartElement(uri, name, name, nullptr); break;
      case 1: handler->EndElement(uri, name, name); break;
      case 2: handler->Characters(AnsiStr(bytes.Text().c_str())); break;
      default: handler->Error(static_cast<int>(bytes.Byte()), 0, AnsiStr(bytes.Text().c_str()), op & 8 ? E_FAIL : 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool traced = [] {
    QivGuiTrace::TraceSetStrHandler(&DropLine);
    return true;
  }();
  (void)traced;
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  const bool direct = (mode & 0x80) != 0;
  std::string text;
  if (!direct) text = bytes.Rest();

  auto read = [&](IQIVSaxContentHandler* handler) -> HRESULT {
    if (direct) {
      Replay(handler, bytes);
      return E_FAIL;
    }
    QivOssXml::CSaxReader* reader = nullptr;
    FUZZ_CHECK(QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &reader) ==
               S_OK);
    reader->SetContentHandler(handler);
    const HRESULT hr = reader->Parse(text.c_str());
    reader->SetContentHandler(nullptr);
    reader->Release();
    return hr;
  };

  switch (mode % 5) {
    case 0: {
      auto* handler = new Multistatus(!direct);
      if (read(handler) == S_OK) FUZZ_CHECK(handler->Clear() && handler->Balanced());
      handler->Release();
      break;
    }
    case 1: {
      auto* handler = new QivCmisCli::RepositoryInfoHandler((mode & 8) ? "FZ" : nullptr);
      read(handler);
      CheckMerged(*handler);
      handler->Release();
      break;
    }
    case 2:
    case 3: {
      auto* handler = new Service(mode % 5 == 2 ? 1 : 2);
      read(handler);
      handler->Release();
      break;
    }
    default: {
      auto* handler = new QivCmisCli::InfosetLogger("FZ");
      const HRESULT hr = read(handler);
      if (hr == S_OK) FUZZ_CHECK(std::strcmp(handler->GetPrefix().GetStr(), "|FZ|") == 0);
      // What the reader delivers nests: the indentation never eats into the tag.
      if (!direct) FUZZ_CHECK(std::strncmp(handler->GetPrefix().GetStr(), "|FZ|", 4) == 0);
      handler->Release();
    }
  }
  return 0;
}

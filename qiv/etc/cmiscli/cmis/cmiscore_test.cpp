// The service document and repository information handlers over documents written after the CMIS
// 1.0 AtomPub examples, the merged display name, and the library's own copy of the handler base.
#include "qiv/etc/cmiscli/cmis/cmiscore.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/davcli/multistatus/multistatus.h"
#include "qiv/etc/davcli/testing/handlertest.h"
#include "qiv/oss/xmlreader/testing/eventrecorder.h"

namespace QivCmisCli {
namespace {

using QivDavCli::Testing::Parse;
using QivDavCli::Testing::TraceLines;
using Lines = std::vector<std::string>;

// A repository information element as a CMIS 1.0 server writes it inside a service document's
// workspace (the repository's capabilities shortened).
const char kRepositoryInfo[] =
    "<cmisra:repositoryInfo xmlns:cmis=\"http://docs.oasis-open.org/ns/cmis/core/200908/\" "
    "xmlns:cmisra=\"http://docs.oasis-open.org/ns/cmis/restatom/200908/\">\n"
    "  <cmis:repositoryId>51d7b2c4-8f21-4a6e-9c3d-2e8a1f0b7c55</cmis:repositoryId>\n"
    "  <cmis:repositoryName>Main Repository</cmis:repositoryName>\n"
    "  <cmis:repositoryDescription>Repository of the examples</cmis:repositoryDescription>\n"
    "  <cmis:vendorName>Example Vendor</cmis:vendorName>\n"
    "  <cmis:productName>Example CMIS Server</cmis:productName>\n"
    "  <cmis:productVersion>1.0</cmis:productVersion>\n"
    "  <cmis:rootFolderId>workspace://SpacesStore/4a0d2f36</cmis:rootFolderId>\n"
    "  <cmis:capabilities>\n    <cmis:capabilityACL>manage</cmis:capabilityACL>\n  </cmis:capabilities>\n"
    "  <cmis:cmisVersionSupported>1.0</cmis:cmisVersionSupported>\n"
    "  <cmis:thinClientURI>https://dms.example.org/share/</cmis:thinClientURI>\n"
    "</cmisra:repositoryInfo>\n";

const char kServiceHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<app:service xmlns:app=\"http://www.w3.org/2007/app\" xmlns:atom=\"http://www.w3.org/2005/Atom\" "
    "xmlns:cmis=\"http://docs.oasis-open.org/ns/cmis/core/200908/\" "
    "xmlns:cmisra=\"http://docs.oasis-open.org/ns/cmis/restatom/200908/\">\n";

struct Fields {
  std::string repositoryName, productName, productVersion, rootFolderId, thinClientUri, merged;
};

Fields FieldsOf(const RepositoryInfoHandler& handler) {
  return {handler.GetRepositoryName().GetStr(), handler.GetProductName().GetStr(),
          handler.GetProductVersion().GetStr(), handler.GetRootFolderId().GetStr(),
          handler.GetThinClientUri().GetStr(), handler.GetMergedName().GetStr()};
}

void ExpectExampleFields(const Fields& fields) {
  // Raw texts: all data since the previous element end, the indentation before the start tag too.
  EXPECT_EQ(fields.repositoryName, "\n  Main Repository");
  EXPECT_EQ(fields.productName, "\n  Example CMIS Server");
  EXPECT_EQ(fields.productVersion, "\n  1.0");
  EXPECT_EQ(fields.rootFolderId, "\n  workspace://SpacesStore/4a0d2f36");
  EXPECT_EQ(fields.thinClientUri, "\n  https://dms.example.org/share/");
}

TEST(RepositoryInfoHandler, ARepositoryInfoDocumentFillsTheFiveFields) {
  auto* handler = new RepositoryInfoHandler("REPO");
  ASSERT_EQ(Parse(handler, kRepositoryInfo), S_OK);
  ExpectExampleFields(FieldsOf(*handler));
  EXPECT_EQ(FieldsOf(*handler).merged, "\n  Example CMIS Server \n  Main Repository");
  handler->Release();
}

TEST(RepositoryInfoHandler, OtherElementsOfTheInformationAreTracedAsIgnored) {
  TraceLines trace;
  auto* handler = new RepositoryInfoHandler("REPO");
  ASSERT_EQ(Parse(handler,
                  "<r:repositoryInfo xmlns:r=\"http://docs.oasis-open.org/ns/cmis/restatom/200908/\" "
                  "xmlns:c=\"http://docs.oasis-open.org/ns/cmis/core/200908/\">"
                  "<x:repositoryName xmlns:x=\"urn:other\">Not this</x:repositoryName>"
                  "<repositoryName>Nor this</repositoryName>"
                  "<c:productName>Acme</c:productName>"
                  "<c:vendorName>Acme Inc.</c:vendorName>"
                  "</r:repositoryInfo>"),
            S_OK);
  EXPECT_STREQ(handler->GetRepositoryName().GetStr(), "");
  EXPECT_STREQ(handler->GetProductName().GetStr(), "Acme");
  EXPECT_EQ(trace.With("|ignoring|"),
            (Lines{"|REPO|ignoring|urn:other|repositoryName|", "|REPO|ignoring||repositoryName|",
                   "|REPO|ignoring|http://docs.oasis-open.org/ns/cmis/core/200908/|vendorName|"}));
  handler->Release();

  TraceLines silent;
  handler = new RepositoryInfoHandler(nullptr);
  ASSERT_EQ(Parse(handler,
                  "<r:repositoryInfo xmlns:r=\"http://docs.oasis-open.org/ns/cmis/restatom/200908/\">"
                  "<x:repositoryName xmlns:x=\"urn:other\">Not this</x:repositoryName></r:repositoryInfo>"),
            S_OK);
  EXPECT_EQ(silent.With("|ignoring|"), Lines{});
  handler->Release();
}

TEST(RepositoryInfoHandler, FieldsCountOnlyDirectlyInsideTheInformationOfItsNamespace) {
  auto* handler = new RepositoryInfoHandler(nullptr);
  ASSERT_EQ(Parse(handler,
                  "<list xmlns:r=\"http://docs.oasis-open.org/ns/cmis/restatom/200908/\" "
                  "xmlns:c=\"http://docs.oasis-open.org/ns/cmis/core/200908/\">"
                  "<r:repositoryInfo><c:repositoryName>deep</c:repositoryName></r:repositoryInfo></list>"),
            S_OK);
  EXPECT_STREQ(handler->GetRepositoryName().GetStr(), "");
  handler->Release();
  handler = new RepositoryInfoHandler(nullptr);
  ASSERT_EQ(Parse(handler,
                  "<r:repositoryInfo xmlns:r=\"http://docs.oasis-open.org/ns/cmis/core/200908/\" "
                  "xmlns:c=\"http://docs.oasis-open.org/ns/cmis/core/200908/\">"
                  "<c:repositoryName>wrong root</c:repositoryName></r:repositoryInfo>"),
            S_OK);
  EXPECT_STREQ(handler->GetRepositoryName().GetStr(), "");
  handler->Release();
}

// Sets the two names directly, as a document would.
class Names : public RepositoryInfoHandler {
 public:
  Names(const char* repository, const char* product, const char* tag) : RepositoryInfoHandler(tag) {
    repositoryName_ = repository;
    productName_ = product;
  }
};

TEST(RepositoryInfoHandler, TheMergedNameJoinsTheNamesUnlessTheyShareALongWord) {
  struct Case {
    const char* repository;
    const char* product;
    const char* merged;
    bool clash;
  } cases[] = {
      {"Main Repository", "repository Server", "Main Repository", true},
      {"Main Repository", "Acme Server", "Acme Server Main Repository", false},
      {"alpha\tBETA", "Gamma\fBeta", "alpha\tBETA", true},
      {"abc de", "ABC", "abc de", true},
      // Words of fewer than 3 bytes never clash.
      {"DM of Acme", "DM Server of", "DM Server of DM of Acme", false},
      {"ab", "AB", "AB ab", false},
      {"Main", "", "Main", false},
      {"", "", "", false},
      {"", "Acme", "Acme", false},
      {"  Main  ", "  Server  ", "  Server     Main  ", false},
  };
  for (const Case& c : cases) {
    TraceLines trace;
    Names names(c.repository, c.product, "CMIS");
    EXPECT_STREQ(names.GetMergedName().GetStr(), c.merged) << c.repository << " / " << c.product;
    const Lines expected =
        c.clash ? Lines{std::string("|CMIS|clashing|") + c.product + "|", std::string("|CMIS|just use|") + c.repository + "|"}
                : Lines{};
    Lines traced;
    for (const std::string& line : trace.Get()) {
      if (line.rfind("|CMIS|", 0) == 0) traced.push_back(line);
    }
    EXPECT_EQ(traced, expected) << c.repository << " / " << c.product;
  }
  TraceLines silent;
  Names untagged("Main Repository", "repository Server", nullptr);
  EXPECT_STREQ(untagged.GetMergedName().GetStr(), "Main Repository");
  EXPECT_EQ(silent.With("clashing"), Lines{});
}

// Hands each workspace to a repository information handler, or to none when asked, and keeps what
// the handlers found.
class Service : public AppServiceHandler {
 public:
  explicit Service(bool withHandlers) : AppServiceHandler("SVC"), withHandlers_(withHandlers) {}
  std::vector<Fields> found;
  int starts = 0;
  int dones = 0;

 protected:
  void WorkspaceStart(IQIVSaxContentHandler** handler) override {
    ++starts;
    EXPECT_EQ(*handler, nullptr);
    if (withHandlers_) *handler = new RepositoryInfoHandler("WS");
  }
  void WorkspaceDone(IQIVSaxContentHandler* handler) override {
    ++dones;
    if (handler != nullptr) found.push_back(FieldsOf(*static_cast<RepositoryInfoHandler*>(handler)));
  }

 private:
  bool withHandlers_;
};

std::string Workspace(const std::string& repositoryInfo) {
  return "<app:workspace>\n<atom:title>Main</atom:title>\n"
         "<app:collection href=\"https://dms.example.org/cmis/root\">"
         "<atom:title type=\"text\">root collection</atom:title>"
         "<cmisra:collectionType>root</cmisra:collectionType></app:collection>\n" +
         repositoryInfo + "</app:workspace>\n";
}

TEST(AppServiceHandler, EachWorkspaceGoesToItsOwnHandlerWhichCountsDepthFromOne) {
  auto* service = new Service(true);
  std::string second = kRepositoryInfo;
  second.replace(second.find("Main Repository"), 15, "Archive");
  second.replace(second.find("Example CMIS Server"), 19, "Acme DMS");
  const std::string document = std::string(kServiceHead) + Workspace(kRepositoryInfo) + Workspace(second) + "</app:service>\n";
  ASSERT_EQ(Parse(service, document), S_OK);
  EXPECT_EQ(service->starts, 2);
  EXPECT_EQ(service->dones, 2);
  ASSERT_EQ(service->found.size(), 2u);
  ExpectExampleFields(service->found[0]);
  EXPECT_EQ(service->found[1].repositoryName, "\n  Archive");
  EXPECT_EQ(service->found[1].merged, "\n  Acme DMS \n  Archive");
  EXPECT_STREQ(service->GetCharacterData().GetStr(), "");
  service->Release();
}

// A workspace handler that records its events and lives on the test's stack.
class Events : public AppServiceHandler {
 public:
  explicit Events(QivOssXml::Testing::EventRecorder* recorder) : AppServiceHandler(nullptr), recorder_(recorder) {}
  int dones = 0;

 protected:
  void WorkspaceStart(IQIVSaxContentHandler** handler) override {
    recorder_->AddRef();
    *handler = recorder_;
  }
  void WorkspaceDone(IQIVSaxContentHandler* handler) override {
    ++dones;
    EXPECT_EQ(handler, recorder_);
    EXPECT_EQ(recorder_->refs, 2);
  }

 private:
  QivOssXml::Testing::EventRecorder* recorder_;
};

TEST(AppServiceHandler, TheWorkspaceHandlerGetsTheEventsBelowTheWorkspaceAndItsReferenceBack) {
  QivOssXml::Testing::EventRecorder recorder;
  auto* service = new Events(&recorder);
  ASSERT_EQ(Parse(service,
                  "<app:service xmlns:app=\"http://www.w3.org/2007/app\">before"
                  "<app:workspace>ws<app:collection href=\"/c\">in</app:collection><x/></app:workspace>"
                  "after</app:service>"),
            S_OK);
  EXPECT_EQ(service->dones, 1);
  EXPECT_EQ(recorder.refs, 1);
  EXPECT_EQ(recorder.events,
            (Lines{"C ws", "SE {http://www.w3.org/2007/app}collection app:collection @{}href href=/c", "C in",
                   "EE {http://www.w3.org/2007/app}collection app:collection", "SE {}x x", "EE {}x x"}));
  // Text outside the workspaces is the service handler's own, dropped at each element end.
  EXPECT_STREQ(service->GetCharacterData().GetStr(), "");
  service->Release();
}

TEST(AppServiceHandler, WorkspacesWithoutHandlerOrOutsideTheServiceAreSkippedWhole) {
  auto* service = new Service(false);
  ASSERT_EQ(Parse(service, std::string(kServiceHead) + Workspace(kRepositoryInfo) + "</app:service>"), S_OK);
  EXPECT_EQ(service->starts, 1);
  EXPECT_EQ(service->dones, 1);
  EXPECT_TRUE(service->found.empty());
  service->Release();

  const char* elsewhere[] = {
      // A workspace of another namespace, one below another element, and a service of another one.
      "<app:service xmlns:app=\"http://www.w3.org/2007/app\"><workspace><x/></workspace></app:service>",
      "<app:service xmlns:app=\"http://www.w3.org/2007/app\"><a><app:workspace><x/></app:workspace></a></app:service>",
      "<app:service xmlns:app=\"http://www.w3.org/2007/app/\"><app:workspace><x/></app:workspace></app:service>",
      "<app:workspace xmlns:app=\"http://www.w3.org/2007/app\"><x/></app:workspace>",
  };
  for (const char* document : elsewhere) {
    service = new Service(true);
    ASSERT_EQ(Parse(service, document), S_OK) << document;
    EXPECT_EQ(service->starts, 0) << document;
    service->Release();
  }
}

// The symbol of a member of the handler base, as both libraries would name it.
constexpr char kBaseMember[] = "_ZN9QivDavCli17SaxContentHandler9ClearDataEPKc";

std::string LibraryOf(const void* code) {
  Dl_info info{};
  if (dladdr(code, &info) == 0 || info.dli_fname == nullptr) return "";
  std::string path = info.dli_fname;
  return path.substr(path.rfind('/') + 1);
}

// The first slot (QueryInterface) of an object's table, which both libraries' handlers inherit.
const void* QueryInterfaceSlot(IQIVSaxContentHandler* handler) { return (*reinterpret_cast<void***>(handler))[0]; }

TEST(HandlerBase, EachLibraryRunsItsOwnCopyAndOnlyTheWebDavLibraryExportsIt) {
  void* cmis = dlopen("libQIVCMISCLI.so", RTLD_LAZY | RTLD_NOLOAD);
  void* dav = dlopen("libQIVDAVCLI.so", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(cmis, nullptr);
  ASSERT_NE(dav, nullptr);
  EXPECT_EQ(dlsym(cmis, kBaseMember), nullptr);
  EXPECT_NE(dlsym(dav, kBaseMember), nullptr);
  dlclose(cmis);
  dlclose(dav);

  auto* repository = new RepositoryInfoHandler(nullptr);
  auto* multistatus = new QivDavCli::Testing::MultiStatusRecorder();
  EXPECT_EQ(LibraryOf(QueryInterfaceSlot(repository)), "libQIVCMISCLI.so");
  EXPECT_EQ(LibraryOf(QueryInterfaceSlot(multistatus)), "libQIVDAVCLI.so");
  repository->Release();
  multistatus->Release();
}

}  // namespace
}  // namespace QivCmisCli

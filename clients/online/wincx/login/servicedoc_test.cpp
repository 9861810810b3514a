// The reader of the server's CMIS service document: every member of a workspace from a document after
// the AtomPub examples with the server's properties, and the reader's rules for repeated, missing and
// malformed values.
#include "clients/online/wincx/login/servicedoc.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/online/wincx/login/settingsrefresh.h"
#include "qiv/oss/httpclient/testing/servers.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace {

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return text.GetStr(); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

std::string Fixture(const std::string& self, const std::string& selfBase, const std::string& other) {
  std::string text = httptest::ReadFile(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/servicedocument.xml");
  text = Replace(text, "@SELFBASE@", selfBase);
  text = Replace(text, "@SELF@", self);
  return Replace(text, "@OTHER@", other);
}

class Document {
 public:
  explicit Document(const std::string& text) {
    EXPECT_EQ(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &doc_), S_OK);
    if (doc_ != nullptr) loaded_ = SUCCEEDED(doc_->LoadFromStr(text.c_str(), QivOssXml::XmlLibEncodingUtf8));
  }
  ~Document() {
    if (doc_ != nullptr) doc_->Release();
  }
  QivOssXml::CXmlDocument* Get() const { return doc_; }
  bool Loaded() const { return loaded_; }

 private:
  QivOssXml::CXmlDocument* doc_ = nullptr;
  bool loaded_ = false;
};

// The record of the first workspace of a service element around the workspace's content.
CX::ServiceWorkspace ReadOne(const std::string& workspaceContent) {
  const std::string text =
      "<service xmlns='http://www.w3.org/2007/app' xmlns:c='urn:c'><workspace>" + workspaceContent + "</workspace></service>";
  Document document(text);
  EXPECT_TRUE(document.Loaded()) << text;
  CX::ServiceWorkspaceList list;
  EXPECT_EQ(CX::ReadServiceDocumentWorkspaces(list, document.Get()), S_OK);
  EXPECT_EQ(list.size(), 1u);
  return list.empty() ? CX::ServiceWorkspace() : *list[0];
}

std::string Property(const std::string& id, const std::string& value) {
  return "<c:propertyString propertyDefinitionId='" + id + "'><c:value>" + value + "</c:value></c:propertyString>";
}

TEST(ServiceDocument, EveryWorkspaceGivesItsCollectionsAndAllNineteenMembersInOrder) {
  Document document(Fixture("http://self.example/", "http://self.example", "http://other.example/"));
  ASSERT_TRUE(document.Loaded());
  CX::ServiceWorkspaceList list;
  ASSERT_EQ(CX::ReadServiceDocumentWorkspaces(list, document.Get()), S_OK);
  ASSERT_EQ(list.size(), 2u);
  const CX::ServiceWorkspace& first = *list[0];
  EXPECT_EQ(S(first.rootCollectionHref), "http://self.example/cmis/root/children");
  EXPECT_EQ(S(first.synchronizeCollectionHref), "http://self.example/cmis/sync");
  const Tyvo::CMIS_RepositoryInfo& info = first.repositoryInfo;
  EXPECT_EQ(S(info.repositoryName), "Team");
  EXPECT_EQ(S(info.rootFolderId), "F-root-1");
  EXPECT_EQ(S(info.domainName), "Team Domain");
  EXPECT_EQ(S(info.productName), "Document Server");
  EXPECT_EQ(S(info.baseUrl), "http://self.example/") << "completed with its slash";
  EXPECT_EQ(S(info.publicAccessBaseUrl), "https://public.example.org/");
  EXPECT_EQ(info.maxQuota, 1073741824u);
  EXPECT_EQ(info.curQuota, 4096u);
  EXPECT_EQ(info.maxObjectCount, 100000u);
  EXPECT_EQ(info.curObjectCount, 12u);
  EXPECT_EQ(info.maxContentSize, 52428800u);
  EXPECT_EQ(S(info.supportTeamName), "Help Desk");
  EXPECT_EQ(S(info.supportSource), "mailto:help@example.org");
  EXPECT_EQ(S(info.usePerformanceMonitoring), "true");
  EXPECT_EQ(S(info.performanceMonitoringUrl), "http://self.example/apm/collect");
  EXPECT_EQ(S(info.domainId), "D-team");
  EXPECT_EQ(S(info.userName), "Ada Team");
  EXPECT_EQ(S(info.userAddress), "ada@example.org");
  EXPECT_EQ(S(info.userLogName), "ada");
  const CX::ServiceWorkspace& second = *list[1];
  EXPECT_EQ(S(second.rootCollectionHref), "http://other.example/cmis/root/children");
  EXPECT_EQ(S(second.synchronizeCollectionHref), "");
  EXPECT_EQ(S(second.repositoryInfo.baseUrl), "http://other.example/");
  EXPECT_EQ(S(second.repositoryInfo.domainId), "D-partner");
  EXPECT_EQ(S(second.repositoryInfo.supportSource), "");
  EXPECT_EQ(second.repositoryInfo.maxQuota, 0u);
}

TEST(ServiceDocument, TheBaseUrlIsCompletedOrTakenFromTheThinClientAddress) {
  const struct {
    const char* content;
    const char* base;
  } cases[] = {
      {"<c:properties>" "<c:p propertyDefinitionId='qrn:baseUrl'><c:value>http://h/app</c:value></c:p></c:properties>",
       "http://h/app/"},
      {"<c:properties><c:p propertyDefinitionId='qrn:baseUrl'><c:value>http://h/app/</c:value></c:p></c:properties>",
       "http://h/app/"},
      {"<c:thinClientURI>https://h/app/thin</c:thinClientURI>", "https://h/app/"},
      // The first address kept aside counts, also behind a later base URL property that is empty.
      {"<c:thinClientURI>https://h/one/thin</c:thinClientURI><c:thinClientURI>https://h/two/thin</c:thinClientURI>",
       "https://h/one/"},
      {"<c:thinClientURI>no-slash-at-all</c:thinClientURI>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const CX::ServiceWorkspace record = ReadOne(std::string("<c:repositoryInfo>") + c.content + "</c:repositoryInfo>");
    EXPECT_EQ(S(record.repositoryInfo.baseUrl), c.base) << c.content;
  }
}

TEST(ServiceDocument, TheFirstOccurrenceWinsAndANumberThatDoesNotParseLeavesRoomForTheNext) {
  const CX::ServiceWorkspace record = ReadOne(
      "<c:repositoryInfo><c:productName>First</c:productName><c:productName>Second</c:productName>"
      "<c:repositoryName></c:repositoryName><c:repositoryName>Named</c:repositoryName><c:properties>" +
      Property("qrn:maxquota", "12x") + Property("qrn:maxquota", "77") + Property("qrn:maxquota", "99") +
      Property("qrn:curquota", "18446744073709551616") + Property("qrn:maxcontsize", "018446744073709551615") +
      Property("qrn:maxobjcount", "18446744073709551615") + Property("qrn:domainId", "one") +
      Property("qrn:domainId", "two") + Property("qrn:unknown", "x") +
      "<c:p propertyDefinitionId='qrn:userName'></c:p>" + Property("qrn:userName", "later") +
      "</c:properties></c:repositoryInfo>");
  const Tyvo::CMIS_RepositoryInfo& info = record.repositoryInfo;
  EXPECT_EQ(S(info.productName), "First");
  EXPECT_EQ(S(info.repositoryName), "Named") << "an empty first text leaves the member empty";
  EXPECT_EQ(info.maxQuota, 77u);
  EXPECT_EQ(info.curQuota, 0u) << "above 64 bits";
  EXPECT_EQ(info.maxContentSize, 0u) << "21 digits";
  EXPECT_EQ(info.maxObjectCount, 18446744073709551615u);
  EXPECT_EQ(S(info.domainId), "one");
  EXPECT_EQ(S(info.userName), "later") << "a property without value is an empty text";
}

TEST(ServiceDocument, CollectionsByTheirTypeExactlyAndTheLastOfATypeCounts) {
  const struct {
    const char* content;
    const char* root;
    const char* sync;
  } cases[] = {
      {"<collection href='a'><c:collectionType>root</c:collectionType></collection>"
       "<collection href='b'><c:collectionType>root</c:collectionType></collection>",
       "b", ""},
      // A later root collection without an address clears the earlier one.
      {"<collection href='a'><c:collectionType>root</c:collectionType></collection>"
       "<collection><c:collectionType>root</c:collectionType></collection>",
       "", ""},
      {"<collection href='a'><c:collectionType>Root</c:collectionType></collection>", "", ""},
      {"<collection href='a'></collection><collection href='s'><c:collectionType>synchronize</c:collectionType></collection>",
       "", "s"},
      // Names count without their prefix but with their letter case.
      {"<c:collection href='p'><c:collectionType>root</c:collectionType></c:collection>"
       "<Collection href='q'><c:collectionType>synchronize</c:collectionType></Collection>",
       "p", ""},
  };
  for (const auto& c : cases) {
    const CX::ServiceWorkspace record = ReadOne(c.content);
    EXPECT_EQ(S(record.rootCollectionHref), c.root) << c.content;
    EXPECT_EQ(S(record.synchronizeCollectionHref), c.sync) << c.content;
  }
}

TEST(ServiceDocument, OnlyWorkspaceChildrenOfTheDocumentElementMakeRecords) {
  Document document("<service><title>x</title><workspace/><other><workspace/></other>text<workspace/></service>");
  ASSERT_TRUE(document.Loaded());
  CX::ServiceWorkspaceList list;
  EXPECT_EQ(CX::ReadServiceDocumentWorkspaces(list, document.Get()), S_OK);
  EXPECT_EQ(list.size(), 2u);
  CX::ServiceWorkspace empty;
  CX::OpenServiceDocument(empty, nullptr);
  EXPECT_EQ(empty.rootCollectionHref.GetLen(), 0u);
}

}  // namespace

// The reading of the server's AtomPub entries and feeds: which property or element gives each member,
// the order rules between properties and the entry's own elements, and a feed's entries and time.
#include "clients/online/wincx/sync/cmisobjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/gui/base/time/datetext.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace {

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

const char kNamespaces[] =
    " xmlns='http://www.w3.org/2005/Atom' xmlns:cmisra='http://docs.oasis-open.org/ns/cmis/restatom/200908/'"
    " xmlns:cmis='http://docs.oasis-open.org/ns/cmis/core/200908/' xmlns:q='urn:q'";

// The parsed text and its root element.
class Parsed {
 public:
  explicit Parsed(const std::string& text) {
    EXPECT_EQ(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &doc_),
              S_OK);
    EXPECT_EQ(doc_->LoadFromStr(text.c_str(), QivOssXml::XmlLibEncodingUtf8), S_OK) << text;
    if (doc_->GetDocumentElement(&root_) != S_OK) root_ = nullptr;
  }
  ~Parsed() {
    if (root_ != nullptr) root_->Release();
    doc_->Release();
  }
  QivOssXml::CXmlNode* Root() const { return root_; }

 private:
  QivOssXml::CXmlDocument* doc_ = nullptr;
  QivOssXml::CXmlNode* root_ = nullptr;
};

std::string Property(const std::string& id, const std::string& value, const char* kind = "propertyString") {
  return std::string("<cmis:") + kind + " propertyDefinitionId='" + id + "'><cmis:value>" + value +
         "</cmis:value></cmis:" + kind + ">";
}

std::string Object(const std::string& properties) {
  return "<cmisra:object><cmis:properties>" + properties + "</cmis:properties></cmisra:object>";
}

CX::CmisObject ReadEntry(const std::string& content) {
  Parsed parsed(std::string("<entry") + kNamespaces + ">" + content + "</entry>");
  CX::CmisObject object;
  object.Read(parsed.Root());
  return object;
}

TEST(CmisObjects, EveryMemberComesFromItsProperty) {
  const char* ids[] = {"cmis:objectId",           "cmis:name",
                       "cmis:lastModificationDate", "cmis:contentStreamFileName",
                       "cmis:contentStreamLength", "qrn:objectId",
                       "qrn:synchronize",         "qrn:objUserChangedAt",
                       "qrn:objMacOSUserTags",    "qrn:objTrEncrypted",
                       "qrn:mapChildObjectNames", "qrn:canSetContentStream",
                       "qrn:contentStreamHash",   "qrn:contentStreamChanged"};
  std::string properties = Property("cmis:unknown", "skipped");
  for (size_t i = 0; i < std::size(ids); ++i) properties += Property(ids[i], "v" + std::to_string(i), "propertyId");
  const CX::CmisObject o = ReadEntry("<title>t</title>" + Object(properties));
  const AnsiStr* members[] = {&o.cmisObjectId,   &o.name,          &o.lastModified,  &o.contentFileName,
                              &o.contentLength,  &o.serverObjectId, &o.synchronize,   &o.userChangedAt,
                              &o.userTags,       &o.encrypted,     &o.mapChildNames, &o.canSetContent,
                              &o.contentHash,    &o.contentChanged};
  for (size_t i = 0; i < std::size(members); ++i) EXPECT_EQ(S(*members[i]), "v" + std::to_string(i)) << ids[i];
}

TEST(CmisObjects, TheFirstValueWinsAndTheCmisIdStandsInForTheServerId) {
  const CX::CmisObject o = ReadEntry(Object(Property("cmis:name", "first") + Property("cmis:name", "second") +
                                            Property("cmis:objectId", "C1", "propertyId") +
                                            "<cmis:propertyString propertyDefinitionId='qrn:contentStreamHash'/>"));
  EXPECT_EQ(S(o.name), "first");
  EXPECT_EQ(S(o.cmisObjectId), "C1");
  EXPECT_EQ(S(o.serverObjectId), "C1") << "no qrn:objectId";
  EXPECT_EQ(S(o.contentHash), "") << "a property without value";
  const CX::CmisObject both =
      ReadEntry(Object(Property("cmis:objectId", "C1", "propertyId") + Property("qrn:objectId", "W1", "propertyId")));
  EXPECT_EQ(S(both.serverObjectId), "W1");
}

TEST(CmisObjects, TheEntrysOwnElementAfterTheObjectOverridesAndOneBeforeItWins) {
  const CX::CmisObject after = ReadEntry(Object(Property("qrn:objUserChangedAt", "property")) +
                                         "<q:objUserChangedAt>element</q:objUserChangedAt>");
  EXPECT_EQ(S(after.userChangedAt), "element");
  const CX::CmisObject before = ReadEntry("<q:objTrEncrypted>element</q:objTrEncrypted><q:objTrEncrypted>later</q:objTrEncrypted>" +
                                          Object(Property("qrn:objTrEncrypted", "property")));
  EXPECT_EQ(S(before.encrypted), "later");
  const CX::CmisObject names = ReadEntry("<q:mapChildObjectNames>true</q:mapChildObjectNames>"
                                         "<q:objMacOSUserTags>[1]</q:objMacOSUserTags>");
  EXPECT_EQ(S(names.mapChildNames), "true");
  EXPECT_EQ(S(names.userTags), "[1]");
  // Element names are exact: another case is another element.
  EXPECT_EQ(S(ReadEntry("<q:ObjTrEncrypted>x</q:ObjTrEncrypted>").encrypted), "");
}

uint64_t Stamp(const char* iso) {
  uint64_t nanoseconds = 0;
  EXPECT_EQ(QivGuiBase::ISOStr2TimeStamp(iso, nanoseconds), 0);
  return nanoseconds;
}

TEST(CmisFeeds, EntriesComeInDocumentOrderWithTheFeedsValues) {
  Parsed parsed(std::string("<feed") + kNamespaces + "><title>Children</title><updated>2026-12-19T12:00:00Z</updated>" +
                "<cmisra:numItems>3</cmisra:numItems><q:estimatedNumItems>2</q:estimatedNumItems>" +
                "<entry>" + Object(Property("cmis:name", "one")) + "</entry><link href='x'/>" +
                "<entry>" + Object(Property("cmis:name", "two")) + "</entry>" +
                "<q:objMacOSUserTags>[t]</q:objMacOSUserTags><q:mapChildObjectNames>true</q:mapChildObjectNames>" +
                "<q:objTrEncrypted>false</q:objTrEncrypted></feed>");
  CX::CmisFeed feed;
  ASSERT_EQ(feed.Read(parsed.Root()), S_OK);
  EXPECT_EQ(S(feed.title), "Children");
  EXPECT_EQ(S(feed.estimatedCount), "2");
  EXPECT_EQ(S(feed.userTags), "[t]");
  EXPECT_EQ(S(feed.mapChildNames), "true");
  EXPECT_EQ(S(feed.encrypted), "false");
  ASSERT_EQ(feed.GetCount(), 2u);
  std::vector<std::string> names;
  for (const CX::CmisObjectNode* node = feed.First(); node != nullptr; node = node->next)
    names.push_back(S(node->object.name));
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(feed.GetChangeTime(), Stamp("2026-12-19T12:00:00Z")) << "no user change time: the update";
}

TEST(CmisFeeds, TheChangeTimeIsTheUsersThenTheUpdateThenNone) {
  const struct {
    const char* user;
    const char* updated;
    const char* expected;  // null: 0
  } cases[] = {
      {"2026-12-18T08:00:00Z", "2026-12-19T12:00:00Z", "2026-12-18T08:00:00Z"},
      {"not a time", "2026-12-19T12:00:00Z", "2026-12-19T12:00:00Z"},
      {"", "2026-12-19T12:00:00Z", "2026-12-19T12:00:00Z"},
      {"not a time", "neither", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    CX::CmisFeed feed;
    feed.userChangedAt = AnsiStr(c.user);
    feed.updated = AnsiStr(c.updated);
    EXPECT_EQ(feed.GetChangeTime(), c.expected != nullptr ? Stamp(c.expected) : 0u) << c.user << " / " << c.updated;
  }
}

}  // namespace

// The multistatus handler over documents read by the XML reader: the order of its callbacks, the
// texts they receive and the elements it leaves alone.
#include "qiv/etc/davcli/multistatus/multistatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/davcli/testing/handlertest.h"

namespace QivDavCli {
namespace {

using Testing::MultiStatusRecorder;
using Lines = std::vector<std::string>;

// Reads the document with a fresh recorder; the recorder is released by the caller.
MultiStatusRecorder* Read(const std::string& document) {
  auto* recorder = new MultiStatusRecorder();
  // A failed parse is recorded without leaving the function, so the caller still gets a recorder
  // to look at and release.
  EXPECT_EQ(Testing::Parse(recorder, document), S_OK) << document;
  return recorder;
}

Lines Calls(const std::string& document) {
  MultiStatusRecorder* recorder = Read(document);
  // Copied before the Release below, which gives up the recorder that holds the list.
  Lines calls = recorder->calls;
  EXPECT_TRUE(recorder->AllFlagsClear());
  recorder->Release();
  return calls;
}

// The status stands beside the propstat here, not inside it, so it belongs to the response and the
// property set has none.
const char kTwoResponses[] =
    "<D:multistatus xmlns:D=\"DAV:\">"
    "<D:response><D:href>/a.txt</D:href>"
    "<D:propstat><D:prop><D:getetag>\"e1\"</D:getetag><D:displayname>A</D:displayname></D:prop></D:propstat>"
    "<D:status>HTTP/1.1 200 OK</D:status></D:response>"
    "<D:response><D:href>/b/</D:href>"
    "<D:propstat><D:prop><D:getetag>\"e2\"</D:getetag><D:displayname>B</D:displayname></D:prop></D:propstat>"
    "<D:status>HTTP/1.1 404 Not Found</D:status></D:response>"
    "</D:multistatus>";

TEST(MultiStatusHandler, TwoResponsesGiveTheirCallbacksInDocumentOrder) {
  MultiStatusRecorder* recorder = Read(kTwoResponses);
  // Each response gives these eight calls: its href, two calls for each of its two properties, the
  // end of the property set, the status and the end of the response.
  const Lines once = {"ResponseHref", "PropertyAttr", "PropertyData", "PropertyAttr", "PropertyData",
                      "PropertySetDone", "ResponseStat", "ResponseDone"};
  Lines twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(recorder->Names(), twice);
  // PropertySetDone reports 0 and an empty text because no status was read inside the propstat;
  // the 200 and the 404 arrive through ResponseStat. The backslashes come from the recorder, which
  // escapes the quotes that belong to the etag.
  EXPECT_EQ(recorder->calls, (Lines{
                                 "ResponseHref \"/a.txt\"",
                                 "PropertyAttr {DAV:}getetag",
                                 "PropertyData {DAV:}getetag \"\\\"e1\\\"\"",
                                 "PropertyAttr {DAV:}displayname",
                                 "PropertyData {DAV:}displayname \"A\"",
                                 "PropertySetDone \"\" 0 \"\"",
                                 "ResponseStat 200 \"OK\"",
                                 "ResponseDone",
                                 "ResponseHref \"/b/\"",
                                 "PropertyAttr {DAV:}getetag",
                                 "PropertyData {DAV:}getetag \"\\\"e2\\\"\"",
                                 "PropertyAttr {DAV:}displayname",
                                 "PropertyData {DAV:}displayname \"B\"",
                                 "PropertySetDone \"\" 0 \"\"",
                                 "ResponseStat 404 \"Not Found\"",
                                 "ResponseDone",
                             }));
  EXPECT_TRUE(recorder->AllFlagsClear());
  recorder->Release();
}

TEST(MultiStatusHandler, APropstatStatusAndDescriptionReachOnlyPropertySetDone) {
  // The same element names occur at two depths. Inside a propstat, status and responsedescription
  // are only stored until PropertySetDone, which is why "no right" and 403 appear there and
  // nowhere else. "partly" stands directly below the response and goes to ResponseDesc. The
  // response has no status of its own, so no ResponseStat is expected. The third propstat has
  // neither text and must not repeat the 404 of the second.
  EXPECT_EQ(Calls("<multistatus xmlns=\"DAV:\"><response><href>/x</href>"
                  "<propstat><prop><getetag/></prop><status>HTTP/1.1 403 Forbidden</status>"
                  "<responsedescription>no right</responsedescription></propstat>"
                  "<propstat><prop><quota/></prop><status>HTTP/1.1 404 Not Found</status></propstat>"
                  "<propstat><prop><owner/></prop></propstat>"
                  "<responsedescription>partly</responsedescription>"
                  "</response></multistatus>"),
            (Lines{
                "ResponseHref \"/x\"",
                "PropertyAttr {DAV:}getetag",
                "PropertyData {DAV:}getetag \"\"",
                "PropertySetDone \"no right\" 403 \"Forbidden\"",
                "PropertyAttr {DAV:}quota",
                "PropertyData {DAV:}quota \"\"",
                // The texts of a property set start empty at each propstat.
                "PropertySetDone \"\" 404 \"Not Found\"",
                "PropertyAttr {DAV:}owner",
                "PropertyData {DAV:}owner \"\"",
                "PropertySetDone \"\" 0 \"\"",
                "ResponseDesc \"partly\"",
                "ResponseDone",
            }));
}

TEST(MultiStatusHandler, AChildOfAPropertyComesBetweenThePropertysStartAndItsData) {
  // A start does not clear the data, so "before" is still there when the empty collection ends and
  // is handed over as collection's text. That end clears it, and resourcetype receives only
  // "after". In the nested lock elements the PropertyAttr calls run from the outside in and the
  // PropertyData calls from the inside out; everything below prop is reported, however deep it
  // lies.
  EXPECT_EQ(Calls("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/c/</D:href><D:propstat><D:prop>"
                  "<D:resourcetype>before<D:collection/>after</D:resourcetype>"
                  "<D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype></D:activelock></D:lockdiscovery>"
                  "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>"),
            (Lines{
                "ResponseHref \"/c/\"",
                "PropertyAttr {DAV:}resourcetype",
                "PropertyAttr {DAV:}collection",
                "PropertyData {DAV:}collection \"before\"",
                "PropertyData {DAV:}resourcetype \"after\"",
                "PropertyAttr {DAV:}lockdiscovery",
                "PropertyAttr {DAV:}activelock",
                "PropertyAttr {DAV:}locktype",
                "PropertyAttr {DAV:}write",
                "PropertyData {DAV:}write \"\"",
                "PropertyData {DAV:}locktype \"\"",
                "PropertyData {DAV:}activelock \"\"",
                "PropertyData {DAV:}lockdiscovery \"\"",
                "PropertySetDone \"\" 200 \"OK\"",
                "ResponseDone",
            }));
}

TEST(MultiStatusHandler, PropertiesOfOtherNamespacesCarryTheirNamesAndAttributes) {
  // Properties are not matched by name or namespace, only their place below prop counts, so
  // carddav and foreign elements come through with their full names. The prefix xml needs no
  // declaration and still arrives as its namespace, and the reference in kind is resolved to a
  // plain ampersand. The declaration xmlns:x on color is not among the expected attributes.
  EXPECT_EQ(Calls("<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:response>"
                  "<D:href>/ab/</D:href><D:propstat><D:prop>"
                  "<C:addressbook-description xml:lang=\"de\" C:kind=\"x &amp; y\">Kontakte</C:addressbook-description>"
                  "<x:color xmlns:x=\"http://apple.com/ns/ical/\">#FF0000</x:color>"
                  "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>"),
            (Lines{
                "ResponseHref \"/ab/\"",
                "PropertyAttr {urn:ietf:params:xml:ns:carddav}addressbook-description "
                "@{http://www.w3.org/XML/1998/namespace}lang=\"de\" @{urn:ietf:params:xml:ns:carddav}kind=\"x & y\"",
                "PropertyData {urn:ietf:params:xml:ns:carddav}addressbook-description \"Kontakte\"",
                "PropertyAttr {http://apple.com/ns/ical/}color",
                "PropertyData {http://apple.com/ns/ical/}color \"#FF0000\"",
                "PropertySetDone \"\" 200 \"OK\"",
                "ResponseDone",
            }));
}

// The href starts with two line ends, one from behind the multistatus tag and one from behind the
// response tag, since starts leave the data alone. The displayname has three: after the end of
// href, after the propstat tag and after the prop tag. Statuses lose the white space around them
// before they are parsed, so 424 is read although its line is indented. The %20 stays as it is;
// decoding is left to whoever receives the href.
TEST(MultiStatusHandler, TextsAreEverythingSinceThePreviousElementEndButStatusesStillParse) {
  // As servers write it: each element on a line of its own.
  EXPECT_EQ(Calls("<D:multistatus xmlns:D=\"DAV:\">\n"
                  "<D:response>\n<D:href>/a%20b</D:href>\n"
                  "<D:propstat>\n<D:prop>\n<D:displayname>a b</D:displayname>\n</D:prop>\n"
                  "<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
                  "<D:status>\n  HTTP/1.1 424 Failed Dependency  \n</D:status>\n"
                  "</D:response>\n</D:multistatus>\n"),
            (Lines{
                "ResponseHref \"\\n\\n/a%20b\"",
                "PropertyAttr {DAV:}displayname",
                "PropertyData {DAV:}displayname \"\\n\\n\\na b\"",
                "PropertySetDone \"\" 200 \"OK\"",
                "ResponseStat 424 \"Failed Dependency\"",
                "ResponseDone",
            }));
}

TEST(MultiStatusHandler, AStatusThatDoesNotParseArrivesWithTheFieldsTheParseLeft) {
  // Three texts that do not parse: a word, a line of the right shape with the code 999, and an
  // empty element. ResponseStat is still called for each, with code 0 and an empty text, so a
  // subclass has to be ready for a status of 0.
  EXPECT_EQ(Calls("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href>"
                  "<D:status>done</D:status><D:status>HTTP/1.1 999 Odd</D:status><D:status></D:status>"
                  "</D:response></D:multistatus>"),
            (Lines{"ResponseHref \"/x\"", "ResponseStat 0 \"\"", "ResponseStat 0 \"\"", "ResponseStat 0 \"\"",
                   "ResponseDone"}));
}

TEST(MultiStatusHandler, ElementsOfOtherNamespacesOrPlacesGiveNoCallback) {
  // Every document breaks the chain at another point, and a single broken link is enough to
  // silence all that lies below it. In the last one the response is of another namespace, so its
  // genuine DAV children are ignored along with it.
  const char* documents[] = {
      // The whole document in another namespace, and in none.
      "<D:multistatus xmlns:D=\"urn:not-dav\"><D:response><D:href>/a</D:href><D:propstat><D:prop>"
      "<D:getetag>1</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
      "</D:multistatus>",
      "<multistatus><response><href>/a</href><propstat><prop><getetag>1</getetag></prop>"
      "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>",
      // A namespace that differs from "DAV:" in letter case only.
      "<multistatus xmlns=\"dav:\"><response><href>/a</href></response></multistatus>",
      // A response outside multistatus: as the document element, and below another element.
      "<D:response xmlns:D=\"DAV:\"><D:href>/a</D:href><D:propstat><D:prop><D:getetag>1</D:getetag></D:prop>"
      "</D:propstat></D:response>",
      "<D:other xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href><D:status>HTTP/1.1 200 OK</D:status>"
      "</D:response></D:other>",
      // A response one level too deep.
      "<D:multistatus xmlns:D=\"DAV:\"><D:x><D:response><D:href>/a</D:href></D:response></D:x></D:multistatus>",
      // The DAV elements of a response in another namespace.
      "<D:multistatus xmlns:D=\"DAV:\" xmlns:E=\"urn:e\"><E:response><D:href>/a</D:href><D:propstat><D:prop>"
      "<D:getetag>1</D:getetag></D:prop></D:propstat></E:response></D:multistatus>",
  };
  // Calls also checks that the flags are clear, so an ignored structure must leave no state behind
  // either.
  for (const char* document : documents) EXPECT_EQ(Calls(document), Lines{}) << document;
}

TEST(MultiStatusHandler, TheTextOfAnIgnoredElementIsDroppedAtItsEnd) {
  // "junk" is cleared when foo ends, otherwise the href would read "junk/a"; "more junk" inside
  // the propstat goes the same way and does not reach getetag. The href within the propstat gives
  // no call because at depth 4 only prop, status and responsedescription are known. The one in
  // location is at the right depth, but no response is open around it.
  EXPECT_EQ(Calls("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:foo>junk</D:foo><D:href>/a</D:href>"
                  "<D:propstat><E:x xmlns:E=\"urn:e\">more junk</E:x><D:prop><D:getetag>1</D:getetag></D:prop>"
                  "<D:href>/inner</D:href></D:propstat></D:response>"
                  "<D:location><D:href>/elsewhere</D:href></D:location></D:multistatus>"),
            (Lines{
                "ResponseHref \"/a\"",
                "PropertyAttr {DAV:}getetag",
                "PropertyData {DAV:}getetag \"1\"",
                "PropertySetDone \"\" 0 \"\"",
                "ResponseDone",
            }));
}

TEST(MultiStatusHandler, TextInSeveralCharactersCallsReachesPropertyDataWhole) {
  // The reader ends a text at references and CDATA sections, and a text of more than its chunk
  // comes in pieces.
  const std::string big(200 * 1024, 'x');
  MultiStatusRecorder* recorder =
      Read("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a&amp;b</D:href><D:propstat><D:prop>"
           "<D:displayname>Preise &#x20AC; &amp; Rabatte <![CDATA[<2024>]]> &lt;alt&gt;</D:displayname>"
           "<D:comment>" + big + "</D:comment>"
           "</D:prop></D:propstat></D:response></D:multistatus>");
  // A lower bound only: how the reader cuts up a text is its own affair, and the test just needs
  // to know that the text did come in pieces.
  EXPECT_GE(recorder->characterCalls, 8u);
  // One href, a start and an end for each of two properties, the end of the property set and the
  // end of the response. The size is asserted because the lines below index into the list.
  ASSERT_EQ(recorder->calls.size(), 7u);
  EXPECT_EQ(recorder->calls[0], "ResponseHref \"/a&b\"");
  // The character reference arrives as the three UTF-8 bytes of the euro sign, the CDATA section
  // gives its brackets literally and the escaped ones are resolved, all joined into one text
  // without gaps.
  EXPECT_EQ(recorder->calls[2], "PropertyData {DAV:}displayname \"Preise \xE2\x82\xAC & Rabatte <2024> <alt>\"");
  // The text of 204800 bytes must arrive complete and in a single call.
  EXPECT_EQ(recorder->calls[4], "PropertyData {DAV:}comment \"" + big + "\"");
  recorder->Release();

  // The same handed over call by call.
  MultiStatusRecorder direct;
  const AnsiStr dav("DAV:");
  // Five starts in this order bring the depth to 5 with every enclosing flag set, which is what
  // makes getetag count as a property. The starts carry no attributes, so null is passed on to
  // PropertyAttr.
  direct.StartElement(dav, AnsiStr("multistatus"), AnsiStr("multistatus"), nullptr);
  direct.StartElement(dav, AnsiStr("response"), AnsiStr("response"), nullptr);
  direct.StartElement(dav, AnsiStr("propstat"), AnsiStr("propstat"), nullptr);
  direct.StartElement(dav, AnsiStr("prop"), AnsiStr("prop"), nullptr);
  direct.StartElement(dav, AnsiStr("getetag"), AnsiStr("getetag"), nullptr);
  // The empty piece in the middle neither ends the text nor adds to it.
  for (const char* piece : {"\"", "abc", "-", "", "42\""}) direct.Characters(AnsiStr(piece));
  direct.EndElement(dav, AnsiStr("getetag"), AnsiStr("getetag"));
  // The last call is the one made by the end of getetag, with the five pieces put together as
  // "abc-42" in its own quotes.
  EXPECT_EQ(direct.calls.back(), "PropertyData {DAV:}getetag \"\\\"abc-42\\\"\"");
  // The data is emptied right after it was handed over, so an override that wants to keep a text
  // has to copy it during the callback.
  EXPECT_STREQ(direct.GetCharacterData().GetStr(), "");
}

TEST(MultiStatusHandler, TheDepthFollowsTheElementsAndTheCallbacksGiveZero) {
  MultiStatusRecorder handler;
  const AnsiStr dav("DAV:");
  EXPECT_EQ(handler.StartElement(dav, AnsiStr("multistatus"), AnsiStr("D:multistatus"), nullptr), S_OK);
  EXPECT_EQ(handler.StartElement(dav, AnsiStr("response"), AnsiStr("D:response"), nullptr), S_OK);
  // Text directly inside the response belongs to no reported element; it merely waits in the data.
  handler.Characters(AnsiStr("kept"));
  EXPECT_STREQ(handler.GetCharacterData().GetStr(), "kept");
  // A start never clears the data; an end always does.
  EXPECT_EQ(handler.StartElement(AnsiStr("urn:x"), AnsiStr("y"), AnsiStr("x:y"), nullptr), S_OK);
  EXPECT_STREQ(handler.GetCharacterData().GetStr(), "kept");
  EXPECT_EQ(handler.EndElement(AnsiStr("urn:x"), AnsiStr("y"), AnsiStr("x:y")), S_OK);
  EXPECT_STREQ(handler.GetCharacterData().GetStr(), "");
  // The ends come in reverse order, each at the depth of its start, which is how response is
  // recognised again and ResponseDone gets called.
  EXPECT_EQ(handler.EndElement(dav, AnsiStr("response"), AnsiStr("D:response")), S_OK);
  EXPECT_EQ(handler.EndElement(dav, AnsiStr("multistatus"), AnsiStr("D:multistatus")), S_OK);
  // This is the only call: y is not a DAV element, and "kept" was cleared at its end without being
  // handed to a callback.
  EXPECT_EQ(handler.calls, Lines{"ResponseDone"});
  EXPECT_TRUE(handler.AllFlagsClear());
}

}  // namespace
}  // namespace QivDavCli

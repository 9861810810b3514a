// What the comparison and the mail-merge methods hand to the document start: which document is the
// base, the names and extensions, the option text and the caller's configuration text.
#include <gtest/gtest.h>

#include <string>

#include "clients/online/wincx/doccalls/doccalls.h"
#include "qiv/gui/base/values/json.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

// Built from pointer and length, so that a comparison covers the whole text and does not stop at a
// zero byte.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// A text that does not parse marks the test as failed but lets it go on; a value that is no
// dictionary becomes an empty map.
KVMap Dic(const std::string& json) {
  QivGuiBase::Val value;
  AnsiStr error;
  EXPECT_TRUE(QivGuiBase::JSON2Val(AnsiStr(json.c_str()), value, error)) << json;
  return value.GetType() == QivGuiBase::VAL_DIC ? value.GetDic() : KVMap();
}

// Later than the stamps used in the cases below, so that a URL without a stamp is the newer one
// when it meets a stamped one.
const datetime kNow{2026, 12, 19, 17, 30, 0};

// The stamp follows the object after an encoded "@" (%40), and callers pass its colons already
// encoded as %3A. A null stamp or name leaves that part out.
std::string Url(const char* object, const char* stamp, const char* name) {
  std::string url = std::string("https://dms.example/app/mx/") + object;
  if (stamp != nullptr) url += std::string("%40") + stamp;
  if (name != nullptr) url += std::string("?name=") + name;
  return url;
}

// Each row says which URL must come out as the base; the checks then expect the other one in the
// members of the data source.
TEST(CompareStart, TheOlderDocumentIsLoadedAndTheNewerIsItsDataSource) {
  struct Case {
    const char* label;
    std::string url1, url2;
    // True when url1 must be loaded. The expected names follow from it, since in these rows url1
    // is named "a" and url2 "b".
    bool firstIsBase;
    // The two extensions go by role and not by URL: where url2 is the base, its extension stands
    // here, as "sxw" does in the row of the stamped version against now.
    const char* baseExtension;
    const char* otherExtension;
  };
  // The rows vary the stamps (none, one, both, equal) and the families of the extensions. The last
  // row shows that the family is found without regard to case while the extension keeps its
  // spelling: "DOCX" stays "DOCX".
  const Case cases[] = {
      {"no stamps: the first is the base", Url("QOZ.1.2.3.10", nullptr, "a.docx"), Url("QOZ.1.2.3.11", nullptr, "b.docx"),
       true, "docx", "docx"},
      {"a later url1 is the data source", Url("QOZ.1.2.3.10", "2026-03-02T10%3A00%3A00", "a.odt"),
       Url("QOZ.1.2.3.11", "2026-03-01T10%3A00%3A00", "b.odt"), false, "odt", "odt"},
      {"an earlier url1 is the base", Url("QOZ.1.2.3.10", "2026-03-01T10%3A00%3A00", "a.doc"),
       Url("QOZ.1.2.3.11", "2026-03-02T10%3A00%3A00", "b.docm"), true, "doc", "docm"},
      {"equal stamps: the second is newer", Url("QOZ.1.2.3.10", "2026-03-01T10%3A00%3A00", "a.doc"),
       Url("QOZ.1.2.3.11", "2026-03-01T10%3A00%3A00", "b.doc"), true, "doc", "doc"},
      {"a stamped version is older than now", Url("QOZ.1.2.3.10", nullptr, "a.odt"),
       Url("QOZ.1.2.3.11", "2026-03-01T10%3A00%3A00", "b.sxw"), false, "sxw", "odt"},
      {"docx with odt become doc", Url("QOZ.1.2.3.10", nullptr, "a.docx"), Url("QOZ.1.2.3.11", nullptr, "b.odt"), true,
       "doc", "doc"},
      {"odt with sxw stay", Url("QOZ.1.2.3.10", nullptr, "a.odt"), Url("QOZ.1.2.3.11", nullptr, "b.sxw"), true, "odt",
       "sxw"},
      {"neither in a family become doc", Url("QOZ.1.2.3.10", nullptr, "a.rtf"), Url("QOZ.1.2.3.11", nullptr, "b.rtf"),
       true, "doc", "doc"},
      {"families without case", Url("QOZ.1.2.3.10", nullptr, "a.DOCX"), Url("QOZ.1.2.3.11", nullptr, "b.Doc"), true,
       "DOCX", "Doc"},
  };
  for (const Case& c : cases) {
    // The value of "jsin" is JSON text inside a JSON string, so its quotes are escaped here; once
    // parsed it is {"a":1}, which must reach toolConfig unchanged.
    const KVMap indata = Dic(R"({"url1": ")" + c.url1 + R"(", "url2": ")" + c.url2 +
                             R"(", "namehint": "hint", "jsin": "{\"a\":1}", "legacyfields": "L", "fields": "F",
                               "fields_aliascount": 3, "fields_identities": "I", "moravikbrowserpid": "4242"})");
    const CX::DocStartArgs start = CX::MakeCompareStart(indata, AnsiStr("user"), kNow);
    // Worked out from the row, so that swapped roles show up in the URL, the names and the
    // extensions alike.
    const std::string& base = c.firstIsBase ? c.url1 : c.url2;
    const std::string& other = c.firstIsBase ? c.url2 : c.url1;
    EXPECT_EQ(S(start.url), base) << c.label;
    EXPECT_EQ(S(start.baseName), c.firstIsBase ? "a" : "b") << c.label;
    EXPECT_EQ(S(start.extension), c.baseExtension) << c.label;
    EXPECT_EQ(S(start.displayName), c.firstIsBase ? "b" : "a") << c.label;
    EXPECT_EQ(S(start.datasource), other) << c.label;
    EXPECT_EQ(S(start.datasourceName), c.firstIsBase ? "b" : "a") << c.label;
    EXPECT_EQ(S(start.datasourcePath), c.otherExtension) << c.label;
    EXPECT_EQ(S(start.options), "read|compare") << c.label;
    EXPECT_EQ(S(start.toolConfig), R"({"a":1})") << c.label;
    // No member of the input feeds the key reference, so it must stay empty.
    EXPECT_EQ(S(start.keyReference), "") << c.label;
    EXPECT_EQ(S(start.legacyFields), "L");
    EXPECT_EQ(S(start.fields), "F");
    // The count is a JSON number; written as the text "3" it would be read as 0.
    EXPECT_EQ(start.aliasCount, 3);
    EXPECT_EQ(S(start.identities), "I");
    EXPECT_EQ(S(start.callerPid), "4242");
  }
}

// Here url2 is the number 7 and reads as empty text. It names no object, so both sides count as of
// kNow and the first stays the base. Both take the hint as their name, and with no family in
// common both extensions become "doc".
TEST(CompareStart, AUrlWithoutANameTakesTheHintAndMistypedMembersReadEmpty) {
  const KVMap indata =
      Dic(R"({"url1": "https://dms.example/app/mx/QOZ.1.2.3.10", "url2": 7, "namehint": "Contract", "jsin": true})");
  const CX::DocStartArgs start = CX::MakeCompareStart(indata, AnsiStr("user"), kNow);
  EXPECT_EQ(S(start.url), "https://dms.example/app/mx/QOZ.1.2.3.10");
  EXPECT_EQ(S(start.baseName), "Contract");
  EXPECT_EQ(S(start.extension), "doc");
  EXPECT_EQ(S(start.datasource), "");
  EXPECT_EQ(S(start.datasourceName), "Contract");
  // "jsin" is the boolean true, which is no text, so nothing of it is passed on.
  EXPECT_EQ(S(start.toolConfig), "");
}

// Each row brings its own request; the input is the same for all rows except for the separator.
TEST(MergeStart, TheOptionsAndTheCallersConfiguration) {
  struct Case {
    const char* label;
    bool split;
    // The whole request as JSON. Its "indata" serves only to carry the row's "sep".
    std::string request;
    const char* options;
    const char* config;
  };
  // The first row has a "sep" but no split, which shows that the separator is then ignored. In the
  // last row a number and a list stand where text is expected, and both read as empty, leaving the
  // bare asterisks.
  const Case cases[] = {
      {"plain", false, R"({"src": "1234", "srcid": "cb7", "indata": {"sep": "x"}})", "read|mailing:", "*1234*cb7*{}"},
      {"split without sep", true, R"({"src": "1234", "srcid": "cb7", "indata": {}})", "read|mailing:split",
       "*1234*cb7*{}"},
      {"split with sep", true, R"({"src": "1234", "srcid": "cb7", "indata": {"sep": "page"}})",
       R"(read|mailing:split:"page")", "*1234*cb7*{}"},
      {"a quote in sep is escaped", true, R"({"src": "1", "srcid": "", "indata": {"sep": "a\"b\\c"}})",
       R"(read|mailing:split:"a\"b\\c")", "*1**{}"},
      {"empty src and srcid", false, R"({"indata": {}})", "read|mailing:", "***{}"},
      {"mistyped src", false, R"({"src": 12, "srcid": ["x"], "indata": {}})", "read|mailing:", "***{}"},
  };
  for (const Case& c : cases) {
    const KVMap request = Dic(c.request);
    // Made anew for each row, so that the separator of one row cannot reach the next.
    KVMap indata = Dic(R"({"url": "https://dms.example/app/mx/QOZ.1.2.3.12", "namehint": "Letter",
                           "extension": "docx", "datasource": "https://dms.example/app/mx/QOZ.1.2.3.13",
                           "jsin": "{}", "fields_aliascount": 2, "moravikbrowserpid": "77"})");
    const QivGuiBase::Val* own = request.GetPtr(AnsiStr("indata"));
    // MakeMergeStart does not look into the request for the input, it takes it as a map of its
    // own. The separator is therefore copied over as a value, which keeps its JSON type.
    if (own != nullptr && own->GetType() == QivGuiBase::VAL_DIC) {
      const QivGuiBase::Val* separator = own->GetDic().GetPtr(AnsiStr("sep"));
      if (separator != nullptr) indata.SetEntry(AnsiStr("sep"), *separator);
    }
    const CX::DocStartArgs start = CX::MakeMergeStart(request, indata, c.split);
    EXPECT_EQ(S(start.options), c.options) << c.label;
    EXPECT_EQ(S(start.toolConfig), c.config) << c.label;
    EXPECT_EQ(S(start.url), "https://dms.example/app/mx/QOZ.1.2.3.12") << c.label;
    EXPECT_EQ(S(start.baseName), "Letter");
    // A merge has a single name for both members, unlike a comparison, which displays the name of
    // the newer document.
    EXPECT_EQ(S(start.displayName), "Letter");
    EXPECT_EQ(S(start.extension), "docx");
    EXPECT_EQ(S(start.datasource), "https://dms.example/app/mx/QOZ.1.2.3.13");
    // Only a comparison fills the name and the path of the data source.
    EXPECT_EQ(S(start.datasourceName), "");
    EXPECT_EQ(S(start.datasourcePath), "");
    EXPECT_EQ(S(start.keyReference), "");
    EXPECT_EQ(start.aliasCount, 2);
    EXPECT_EQ(S(start.callerPid), "77");
  }
}

}  // namespace

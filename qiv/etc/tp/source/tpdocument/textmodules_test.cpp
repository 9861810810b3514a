// Text-module locks on WordprocessingML texts: both forms on the same table of controls, prefixes
// other than "w", and the helpers that recognise names and namespaces.
#include "qiv/etc/tp/source/tpdocument/textmodules.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "qiv/etc/tp/source/tpmetadata/schemas.h"

using QivGuiBase::AnsiStr;
using QivTP::DocumentLockTextModules;
using QivTP::DocumentLockTextModulesTentative;

namespace {

const std::string kMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char kDomain[] = "https://user@Docs.Example.com:8443/zorel/";
const std::string kPattern = std::string(QivTP::kModuleTagPrefix) + "_Docs.Example.com_";

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

std::string Document(const std::string& body, const std::string& prefix = "w") {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + p + "document xmlns" +
         (prefix.empty() ? "" : ":" + prefix) + "=\"" + kMain + "\"><" + p + "body>" + body + "</" + p + "body></" + p +
         "document>";
}

std::string Control(const std::string& properties) {
  return "<w:sdt><w:sdtPr>" + properties + "</w:sdtPr><w:sdtContent><w:r><w:t>m</w:t></w:r></w:sdtContent></w:sdt>";
}

std::string Tag(const std::string& value) { return "<w:tag w:val=\"" + value + "\"/>"; }

}  // namespace

TEST(TextModuleLocks, BothFormsLockTheDomainsModules) {
  const std::string mine = Tag(kPattern + "m-42");
  const std::string locked = "<w:lock w:val=\"sdtContentLocked\"/>";
  const struct {
    const char* what;
    std::string before;
    std::string after;  // empty: unchanged
  } cases[] = {
      {"already locked", locked + mine, ""},
      {"another lock value", "<w:lock w:val=\"contentLocked\"/>" + mine, locked + mine},
      {"a lock without value", "<w:lock/>" + mine, locked + mine},
      {"a lock with other attributes", "<w:lock w:other=\"1\"/>" + mine, "<w:lock w:val=\"sdtContentLocked\" w:other=\"1\"/>" + mine},
      {"no lock", "<w:id w:val=\"3\"/>" + mine, "<w:id w:val=\"3\"/>" + mine + locked},
      {"the tag after the lock", "<w:lock w:val=\"sdtLocked\"/>" + mine, locked + mine},
      {"the pattern itself", Tag(kPattern), Tag(kPattern) + locked},
      {"a host that differs in case", Tag(std::string(QivTP::kModuleTagPrefix) + "_docs.example.com_m"), ""},
      {"a shorter tag", Tag(kPattern.substr(0, kPattern.size() - 1)), ""},
      {"no tag", "<w:alias w:val=\"x\"/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = Document("<w:p/>" + Control(c.before) + Control(Tag("other")));
    const std::string wanted = c.after.empty() ? input : Document("<w:p/>" + Control(c.after) + Control(Tag("other")));
    bool changed = true;
    EXPECT_EQ(S(DocumentLockTextModulesTentative(AnsiStr(input.c_str()), AnsiStr(kDomain), changed)), wanted);
    EXPECT_EQ(changed, !c.after.empty());
    changed = true;
    EXPECT_EQ(S(DocumentLockTextModules(AnsiStr(input.c_str()), AnsiStr(kDomain), changed)), wanted);
    EXPECT_EQ(changed, !c.after.empty());
  }
}

TEST(TextModuleLocks, OtherPrefixesAreFollowedOnlyByTheNamespaceAwareForm) {
  const std::string body = "<x:sdt><x:sdtPr><x:tag x:val=\"" + kPattern + "a\"/></x:sdtPr></x:sdt>"
                           "<x:sdt><x:sdtPr><x:lock/><x:tag x:val=\"" + kPattern + "b\"/></x:sdtPr></x:sdt>";
  const std::string input = Document(body, "x");
  bool changed = true;
  EXPECT_EQ(S(DocumentLockTextModulesTentative(AnsiStr(input.c_str()), AnsiStr(kDomain), changed)), input);
  EXPECT_FALSE(changed);
  const std::string locked =
      Document("<x:sdt><x:sdtPr><x:tag x:val=\"" + kPattern + "a\"/><x:lock x:val=\"sdtContentLocked\"/></x:sdtPr></x:sdt>"
               "<x:sdt><x:sdtPr><x:lock x:val=\"sdtContentLocked\"/><x:tag x:val=\"" + kPattern + "b\"/></x:sdtPr></x:sdt>",
               "x");
  EXPECT_EQ(S(DocumentLockTextModules(AnsiStr(input.c_str()), AnsiStr(kDomain), changed)), locked);
  EXPECT_TRUE(changed);

  // The default namespace: names without prefix.
  const std::string plain = Document("<sdt><sdtPr><tag val=\"" + kPattern + "c\"/></sdtPr></sdt>", "");
  EXPECT_EQ(S(DocumentLockTextModules(AnsiStr(plain.c_str()), AnsiStr(kDomain), changed)),
            Document("<sdt><sdtPr><tag val=\"" + kPattern + "c\"/><lock val=\"sdtContentLocked\"/></sdtPr></sdt>", ""));

  // A declaration ends with its element: after it "w" is no longer the main namespace's prefix.
  const std::string scoped = "<r xmlns=\"urn:r\"><a xmlns:w=\"" + kMain + "\">" + Control(Tag(kPattern + "1")) +
                             "</a>" + Control(Tag(kPattern + "2")) + "</r>";
  const std::string scopedLocked = "<r xmlns=\"urn:r\"><a xmlns:w=\"" + kMain + "\">" +
                                   Control(Tag(kPattern + "1") + "<w:lock w:val=\"sdtContentLocked\"/>") + "</a>" +
                                   Control(Tag(kPattern + "2")) + "</r>";
  EXPECT_EQ(S(DocumentLockTextModules(AnsiStr(scoped.c_str()), AnsiStr(kDomain), changed)), scopedLocked);
  EXPECT_EQ(S(DocumentLockTextModulesTentative(AnsiStr(scoped.c_str()), AnsiStr(kDomain), changed)), scoped)
      << "the root does not declare w";
}

TEST(TextModuleLocks, AnotherBindingOfWLeavesTheFixedFormsTextAlone) {
  const std::string input =
      Document(Control(Tag(kPattern + "1")) + "<w:x xmlns:w=\"urn:other\"/>" + Control(Tag(kPattern + "2")));
  bool changed = true;
  EXPECT_EQ(S(DocumentLockTextModulesTentative(AnsiStr(input.c_str()), AnsiStr(kDomain), changed)), input);
  EXPECT_FALSE(changed);
  EXPECT_EQ(S(DocumentLockTextModulesTentative(AnsiStr(""), AnsiStr(kDomain), changed)), "");
  EXPECT_EQ(S(DocumentLockTextModulesTentative(AnsiStr("<w:document/>"), AnsiStr(kDomain), changed)), "<w:document/>");
}

TEST(TextModuleLocks, NamesAndNamespaces) {
  QivGuiBase::PtrStore<QivTP::DocumentLockTextModulesNamespaceInfo> declarations;
  const struct {
    const char* prefix;
    std::string uri;
  } seen[] = {{"w", kMain}, {"", kMain}, {"b", kMain}, {"w", "urn:other"}, {"a", kMain}};
  for (const auto& s : seen) {
    auto* d = new QivTP::DocumentLockTextModulesNamespaceInfo();
    d->prefix = AnsiStr(s.prefix);
    d->uri = AnsiStr(s.uri.c_str());
    declarations.Append(d);
  }
  QivGuiBase::Store<AnsiStr> valid;
  QivTP::RebuildValidNamespaces(declarations, valid);
  ASSERT_EQ(valid.GetCount(), 3u);
  EXPECT_EQ(S(valid.GetValue(1)), "");
  EXPECT_EQ(S(valid.GetValue(2)), "a");
  EXPECT_EQ(S(valid.GetValue(3)), "b") << "w was bound anew to another namespace";
  QivTP::CleanupNSInfoStore(declarations);
  EXPECT_EQ(declarations.GetCount(), 0u);

  const char text[] = "<a:lock><lock><b:lockx><w:lock>";
  EXPECT_TRUE(QivTP::IsMatch(text, valid, 1, 7, "lock", 4));
  EXPECT_TRUE(QivTP::IsMatch(text, valid, 9, 13, "lock", 4)) << "the empty prefix";
  EXPECT_FALSE(QivTP::IsMatch(text, valid, 15, 22, "lock", 4));
  EXPECT_FALSE(QivTP::IsMatch(text, valid, 24, 30, "lock", 4)) << "w is not valid";
  EXPECT_TRUE(QivTP::IsMatchTentative(text, 24, 30, "w:lock", 6));
  EXPECT_FALSE(QivTP::IsMatchTentative(text, 24, 29, "w:lock", 6));
  EXPECT_EQ(S(QivTP::DocumentLockTextModulesPattern(AnsiStr("https://h%41st.example/x"))),
            std::string(QivTP::kModuleTagPrefix) + "_hAst.example_");
}

TEST(TextModuleLocks, LockablePartsAreTheMainPartAndItsHeadersFootersAndNotes) {
  char pattern[] = "/tmp/lockable-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string path = folder + "/hf.docx";
  const std::string script =
      "/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"b\"); s=d.sections[0]; "
      "s.header.paragraphs[0].text=\"h\"; s.footer.paragraphs[0].text=\"f\"; d.save(sys.argv[1])' " + path;
  ASSERT_EQ(system(script.c_str()), 0);
  QivOssZip::DocPackage package(QivGuiBase::File(path.c_str()));
  ASSERT_TRUE(package.IsValid());
  QivGuiBase::Store<AnsiStr> parts;
  parts.Append(AnsiStr("stale"));
  QivTP::DocumentGetLockableParts(package, parts);
  ASSERT_EQ(parts.GetCount(), 3u);
  EXPECT_EQ(S(parts.GetValue(1)), "word/document.xml");
  EXPECT_NE(S(parts.GetValue(2)).find("header"), std::string::npos) << S(parts.GetValue(2));
  EXPECT_NE(S(parts.GetValue(3)).find("footer"), std::string::npos) << S(parts.GetValue(3));
  std::string rm = "rm -rf " + folder;
  EXPECT_EQ(system(rm.c_str()), 0);
}

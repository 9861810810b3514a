// The option text of a document load and the object reference of its URI.
#include "clients/base/documents/objectref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;
using Lists = std::vector<std::pair<uint32_t, std::vector<std::string>>>;

std::vector<std::string> Texts(const std::vector<AnsiStr>& list) {
  std::vector<std::string> out;
  for (const AnsiStr& text : list) out.emplace_back(text.GetStr());
  return out;
}

TEST(ParsedOptions, TheListsOfTheOptionText) {
  struct Case {
    const char* text;
    Lists lists;  // every other list is empty
  } cases[] = {
      {"edit|title:My Report", {{CX::kOptionEdit, {"true"}}, {CX::kOptionTitle, {"true", "My Report"}}}},
      {"project:a:b", {{CX::kOptionProject, {"true", "a", "b"}}}},
      {"print:x|print:y", {{CX::kOptionPrint, {"true", "x", "y"}}}},
      {"foo edit", {{CX::kOptionUnknown, {"\"foo\""}}, {CX::kOptionEdit, {"true"}}}},
      {"Edit", {{CX::kOptionUnknown, {"\"Edit\""}}}},
      {"title:'say \"hi\"'|read", {{CX::kOptionTitle, {"true", "say \"hi\""}}, {CX::kOptionRead, {"true"}}}},
      {"title:\"a\\\"b:c\"", {{CX::kOptionTitle, {"true", "a\"b:c"}}}},
      {"title:edit", {{CX::kOptionTitle, {"true", "edit"}}}},
      {"  read  |  crypt  ", {{CX::kOptionRead, {"true"}}, {CX::kOptionCrypt, {"true"}}}},
      {"title:", {{CX::kOptionTitle, {"true", ""}}}},
      {":x", {{CX::kOptionUnknown, {"\"\"", "x"}}}},
      {"edit:'open", {{CX::kOptionEdit, {"true", "open"}}}},
      {"edit:'a\\", {{CX::kOptionEdit, {"true", "a"}}}},
      {"generatepdf|mailing:split", {{CX::kOptionGeneratePdf, {"true"}}, {CX::kOptionMailing, {"true", "split"}}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const CX::ParsedOptions options{AnsiStr(c.text)};
    for (uint32_t i = 0; i < CX::kOptionCount; ++i) {
      std::vector<std::string> expected;
      for (const auto& list : c.lists)
        if (list.first == i) expected = list.second;
      EXPECT_EQ(Texts(options.GetList(i)), expected) << c.text << " / " << CX::DocOptionName(i);
    }
  }
  const CX::ParsedOptions project{AnsiStr("project:a:b")};
  EXPECT_EQ(std::string(project.GetValue(CX::kOptionProject, 2).GetStr()), "b");
  EXPECT_EQ(std::string(project.GetValue(CX::kOptionProject, 3).GetStr()), "");
  EXPECT_FALSE(project.IsGiven(CX::kOptionEdit));
}

TEST(ParsedOptions, TheReadMarker) {
  EXPECT_EQ(std::string(CX::AppendReadMarker(nullptr, true).GetStr()), "read");
  EXPECT_EQ(std::string(CX::AppendReadMarker("", true).GetStr()), "read");
  EXPECT_EQ(std::string(CX::AppendReadMarker("edit", true).GetStr()), "edit|read");
  EXPECT_EQ(std::string(CX::AppendReadMarker("edit", false).GetStr()), "edit");
}

TEST(WsidReference, NamesAndTheObjectKey) {
  struct Case {
    const char* name;
    const char* base;
    const char* extension;
  } cases[] = {{"report.final.docx", "report.final", "docx"}, {".profile", ".profile", ""}, {"x.", "x", ""}};
  for (const Case& c : cases) {
    const std::string url = std::string("https://srv.example/qrndav/x?mx=QOZ.1.2.3.4&name=") + c.name;
    const CX::WsidReference reference(false, AnsiStr(url.c_str()), AnsiStr("anna"));
    EXPECT_EQ(std::string(reference.GetName().GetStr()), c.name);
    EXPECT_EQ(std::string(reference.GetBaseName().GetStr()), c.base) << c.name;
    EXPECT_EQ(std::string(reference.GetExtension().GetStr()), c.extension) << c.name;
  }
  const AnsiStr url("https://srv.example/qrndav/x?mx=QOZ.1.2.3.4&name=a.txt");
  const CX::WsidReference reference(false, url, AnsiStr("anna"));
  EXPECT_EQ(std::string(reference.GetDomainHref().GetStr()), "https://srv.example/");
  EXPECT_EQ(std::string(reference.GetWsidHead().GetStr()), "QOZ.1.2.3.4");
  EXPECT_EQ(std::string(reference.GetObjectKey().GetPath().GetStr()),
            std::string(KroBase::GetCXRegistry(AnsiStr("https://srv.example/"), AnsiStr("anna")).GetPath().GetStr()) +
                "\\objs\\1-2-3-4");
  EXPECT_EQ(CX::WsidReference(true, url, AnsiStr("anna")).GetObjectKey().GetPath().GetLen(), 0u);
  EXPECT_EQ(CX::WsidReference(false, url, AnsiStr("")).GetObjectKey().GetPath().GetLen(), 0u);
  EXPECT_EQ(CX::WsidReference(false, AnsiStr("https://srv.example/files/a.txt"), AnsiStr("anna")).GetObjectKey().GetPath().GetLen(), 0u);
}

}  // namespace

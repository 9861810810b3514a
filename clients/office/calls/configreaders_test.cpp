// The add-in's configuration readers against a private registry, with the module's own pictures.
#include "clients/office/calls/configreaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/names/scoped.h"
#include "platform/testing/earlyplaces.h"
#include "plat/module.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"

namespace {

using QivGuiBase::AnsiStr;

// The list is built on first use and shared by the trace handler and the tests, so a test that
// checks several steps clears it between them.
std::vector<std::string>& ReaderLines() {
  static std::vector<std::string> lines;
  return lines;
}
// Serves as the trace handler. The line is copied into a string, so the list does not depend on
// how long the caller's pointer lives.
bool RecordReaderLine(const char* line) {
  ReaderLines().push_back(line);
  return true;
}
// The traced lines that hold the part, in order.
std::vector<std::string> ReaderTraced(const std::string& part) {
  // The answer holds copies, so it stays usable after ReaderLines() is cleared.
  std::vector<std::string> found;
  for (const std::string& l : ReaderLines())
    if (l.find(part) != std::string::npos) found.push_back(l);
  return found;
}

// A failed ASSERT in a helper ends only the helper: the calling test goes on with the failure
// recorded.
void SetText(const char* name, const char* text) {
  ASSERT_TRUE(KroBase::ScopedKeyStrings().Write(AnsiStr(""), AnsiStr(name), AnsiStr(text)));
}

void SetUrlBase(const char* url) {
  ASSERT_TRUE(KroBase::ScopedKeySettings().Write(AnsiStr(""), AnsiStr("UrlBase"), AnsiStr(url)));
}

// Loaded on the first call and kept for the rest of the process. A failed load stays null for
// later calls too, so tests assert the handle before using it.
HINSTANCE AddInModule() {
  static HMODULE module = LoadLibraryW(QivGuiBase::WideStr(AnsiStr(OXADDIN_MODULE)).GetStr());
  return reinterpret_cast<HINSTANCE>(module);
}

struct PictureSize {
  // Zeros stand for a bitmap whose size could not be read, so a comparison with 32 fails instead
  // of reading garbage.
  LONG width = 0, height = 0;
  WORD bits = 0;
};
PictureSize SizeOf(HBITMAP bitmap) {
  DIBSECTION section{};
  PictureSize size;
  // GetObjectW fills a whole DIBSECTION only for a bitmap made as a DIB section; a plain bitmap
  // gives the shorter BITMAP. That is why the tests load pictures with LR_CREATEDIBSECTION before
  // measuring them.
  if (GetObjectW(bitmap, sizeof section, &section) != static_cast<int>(sizeof section)) return size;
  size.width = section.dsBm.bmWidth;
  size.height = section.dsBm.bmHeight;
  size.bits = section.dsBmih.biBitCount;
  return size;
}

class ConfigReaders : public ::testing::Test {
 protected:
  // The handler is one setting for the whole process, so TearDown has to take it back before the
  // next test.
  void SetUp() override {
    ReaderLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordReaderLine);
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
};

TEST_F(ConfigReaders, TheSuiteNumberIsADecimalTextOrSix) {
  const struct {
    const char* text;
    // The null case comes first because it needs a registry without the value; each later case
    // overwrites the text of the one before. "7x" gives 6 and not 7, so a numeric beginning is not
    // enough, and 99999999999 gives 6 because it exceeds the 32-bit maximum of 4294967295.
    uint32_t number;
  } cases[] = {{nullptr, 6}, {"", 6}, {"abc", 6}, {"15", 15}, {"2", 2}, {"7x", 6}, {"-3", 6}, {"99999999999", 6}};
  for (const auto& c : cases) {
    if (c.text != nullptr) SetText("suiteval", c.text);
    EXPECT_EQ(OxAddIn::RegGetSuiteValue(), c.number) << (c.text != nullptr ? c.text : "(none)");
  }
}

TEST_F(ConfigReaders, TheModuleCarriesFourSuitePicturesOf32By32) {
  ASSERT_NE(AddInModule(), nullptr);
  // A picture's number is 3200 plus the suite number: 3202 is suite 2 and 3215 is suite 15. 3206
  // belongs to suite 6, the default.
  for (int number : {3202, 3206, 3215, 3218}) {
    auto picture = static_cast<HBITMAP>(
        LoadImageA(AddInModule(), MAKEINTRESOURCEA(number), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_NE(picture, nullptr) << number;
    const PictureSize size = SizeOf(picture);
    EXPECT_EQ(size.width, 32) << number;
    EXPECT_EQ(size.height, 32) << number;
    EXPECT_EQ(size.bits, 32) << number;
    DeleteObject(picture);
  }
  // These numbers must stay unused. The fallback test below relies on 3207 being absent.
  for (int number : {3200, 3201, 3207, 3216})
    EXPECT_EQ(LoadImageA(AddInModule(), MAKEINTRESOURCEA(number), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr)
        << number;
}

TEST_F(ConfigReaders, TheSuitePictureOfTheBaseServerFallsBackToTheDefaultOnce) {
  ASSERT_NE(AddInModule(), nullptr);
  // The base is stored in mixed case while the calls pass lower and upper case, so a match proves
  // that case is ignored.
  SetUrlBase("https://Base.Example/");
  // The expected text for a null handle comes from the same formatter as the trace, so the test
  // does not depend on how %p prints null.
  const AnsiStr none = QivGuiBase::FmtArgs("%p", static_cast<void*>(nullptr));

  // Suite 7 has no picture: its attempt is traced with a null handle, then the default one comes.
  SetText("suiteval", "7");
  HBITMAP seven = OxAddIn::GetSuitePictOf(AddInModule(), AnsiStr("https://base.example/"));
  ASSERT_NE(seven, nullptr);
  const std::vector<std::string> attempt = ReaderTraced("suite image 3207 = ");
  ASSERT_EQ(attempt.size(), 1u);
  EXPECT_NE(attempt[0].find(std::string("suite image 3207 = ") + none.GetStr()), std::string::npos) << attempt[0];
  EXPECT_EQ(ReaderTraced("scope image 3206 = ").size(), 1u);
  // The returned bitmap belongs to the caller, who deletes it.
  DeleteObject(seven);

  // Suite 15 on the base server, whatever the letter case.
  ReaderLines().clear();
  // 3200 + 15 = 3215 exists, so the first attempt succeeds and no "scope image" line may follow.
  SetText("suiteval", "15");
  HBITMAP fifteen = OxAddIn::GetSuitePictOf(AddInModule(), AnsiStr("HTTPS://BASE.EXAMPLE/"));
  ASSERT_NE(fifteen, nullptr);
  EXPECT_EQ(ReaderTraced("suite image 3215").size(), 1u);
  EXPECT_TRUE(ReaderTraced("scope image").empty());
  DeleteObject(fifteen);

  // Another server gets the default picture without a suite attempt.
  ReaderLines().clear();
  // The suite is still 15 here, so a wrongly made suite attempt would show up as a "suite image
  // 3215" line.
  HBITMAP other = OxAddIn::RegGetSuitePict(AnsiStr("https://other.example/"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(SizeOf(other).width, 32);
  EXPECT_TRUE(ReaderTraced("suite image").empty());
  EXPECT_EQ(ReaderTraced("scope image 3206").size(), 1u);
  DeleteObject(other);
}

// A module without the pictures (this test program): the default suite's failed load is not tried
// a second time.
TEST_F(ConfigReaders, AFailingDefaultSuitePictureIsTriedOnlyOnce) {
  SetUrlBase("https://base.example/");
  HINSTANCE program = reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr));
  // Suite 6 leads to 3206, which is also the default, so a fallback would only repeat the load
  // that just failed.
  SetText("suiteval", "6");
  EXPECT_EQ(OxAddIn::GetSuitePictOf(program, AnsiStr("https://base.example/")), nullptr);
  EXPECT_EQ(ReaderTraced("suite image 3206").size(), 1u);
  EXPECT_TRUE(ReaderTraced("scope image").empty());
  ReaderLines().clear();
  // Suite 7 leads to 3207, which differs from the default 3206, so both are tried once before null
  // comes back.
  SetText("suiteval", "7");
  EXPECT_EQ(OxAddIn::GetSuitePictOf(program, AnsiStr("https://base.example/")), nullptr);
  EXPECT_EQ(ReaderTraced("suite image 3207").size(), 1u);
  EXPECT_EQ(ReaderTraced("scope image 3206").size(), 1u);
}

// The member's name is joined to "osvapp" without a separator, and the context number is printed
// signed, so -2 stays -2.
TEST_F(ConfigReaders, TheSelectionPathEndsInTheMember) {
  EXPECT_STREQ(OxAddIn::GetConfigSelectionPath(31, AnsiStr("open")).GetStr(),
               "QRNVAPP@1.1001:objectselectionconfigs[QRNVAPP@1.1001:objectselectioncontext == 31]."
               "QRNVAPP@1.1001:osvappopen");
  EXPECT_STREQ(OxAddIn::GetConfigSelectionPath(-2, AnsiStr("fields")).GetStr(),
               "QRNVAPP@1.1001:objectselectionconfigs[QRNVAPP@1.1001:objectselectioncontext == -2]."
               "QRNVAPP@1.1001:osvappfields");
}

TEST_F(ConfigReaders, TheVirtualApplicationIsTheValuesObjectAddress) {
  const QivGuiBase::Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\Test"));
  const AnsiStr name = OxAddIn::GetConfigSelectionPath(31, AnsiStr("open"));
  // The address ends at the first blank: "QOZ.1.1001.7.42 with more" yields "QOZ.1.1001.7.42", and
  // the rest is dropped without a complaint.
  ASSERT_TRUE(key.Write(AnsiStr(""), name, AnsiStr("QOZ.1.1001.7.42 with more")));
  EXPECT_STREQ(OxAddIn::RegGetVappWsid(key, name).GetStr(), "QOZ.1.1001.7.42");
  EXPECT_TRUE(ReaderTraced("unsupported value").empty());

  // Text that is no address gives an empty result and two kinds of trace text: one names the key,
  // the other the value and its content.
  ASSERT_TRUE(key.Write(AnsiStr(""), name, AnsiStr("plainword")));
  EXPECT_EQ(OxAddIn::RegGetVappWsid(key, name).GetLen(), 0u);
  EXPECT_EQ(ReaderTraced(std::string("vApp configuration context [") + key.GetPath().GetStr() + "]").size(), 1u);
  EXPECT_EQ(ReaderTraced(std::string("[") + name.GetStr() + "]: unsupported value [plainword]").size(), 1u);

  // Cleared first, because the complaint about "plainword" would otherwise satisfy the search
  // below.
  ReaderLines().clear();
  EXPECT_EQ(OxAddIn::RegGetVappWsid(key, AnsiStr("missing")).GetLen(), 0u);
  EXPECT_EQ(OxAddIn::RegGetVappWsid(QivGuiBase::Registry(), name).GetLen(), 0u);
  EXPECT_TRUE(ReaderTraced("unsupported value").empty()) << "an empty value or key is no configuration";
}

TEST_F(ConfigReaders, TheBrandingLabelFallsBackToTheSuiteName) {
  KroBase::WsContext context;
  context.Assign(AnsiStr("https://srv/"), AnsiStr("alice"),
                 QivGuiBase::Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\Ctx")));
  // The dots are part of one value name, which is read under the context key's "config" subkey.
  const AnsiStr labelName("QRNVAPP@1.1001:thirdpartybranding.QRNNATIVECLIENT@1.1001:riclabel");
  // The suite name: "suitetp", else "suite", else the product's name.
  EXPECT_STREQ(OxAddIn::RegGetRicLabel(context).GetStr(), "Quendrix Zorel 2023");
  SetText("suite", "Suite Name");
  EXPECT_STREQ(OxAddIn::RegGetSuiteConfig().GetStr(), "Suite Name");
  EXPECT_STREQ(OxAddIn::RegGetRicLabel(context).GetStr(), "Suite Name");
  SetText("suitetp", "Partner Name");
  EXPECT_STREQ(OxAddIn::RegGetSuiteConfig().GetStr(), "Partner Name");
  // An empty label counts as none, so the suite name still wins.
  ASSERT_TRUE(context.GetKey().Write(AnsiStr("config"), labelName, AnsiStr("")));
  EXPECT_STREQ(OxAddIn::RegGetRicLabel(context).GetStr(), "Partner Name") << "an empty label";
  ASSERT_TRUE(context.GetKey().Write(AnsiStr("config"), labelName, AnsiStr("Branded")));
  EXPECT_STREQ(OxAddIn::RegGetRicLabel(context).GetStr(), "Branded");
}

TEST_F(ConfigReaders, FileLocations) {
  const QivGuiBase::Directory folder(AnsiStr("/tmp/some folder"));
  const std::string name = OxAddIn::GetStoredWsidsFile(folder).GetName().GetStr();
  // 17 is the length of the expected ending "\[000].wsids.json".
  EXPECT_EQ(name.substr(name.size() - 17), "\\[000].wsids.json") << name;
  const AnsiStr image = OxAddIn::GetImageFile();
  EXPECT_NE(std::string(image.GetStr()).find("oxQuendrixZorel2364"), std::string::npos) << image.GetStr();
}

}  // namespace

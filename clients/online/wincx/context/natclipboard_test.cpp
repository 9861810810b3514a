// The user context's clipboard on the layer's session clipboard: what each publish places and
// reports, the file drop's bytes, the types read back, and the release at exit. The server-object
// data object is the browser host's: a recording one over the layer's test data object stands in.
#include "clients/online/wincx/context/natclipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "plat/clipboard.h"
#include "plat/oledata.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

const bool g_natClipPlaces = (plattest::PrivatePlaces(), true);

// A data object that notes what it was given and what happened to it, in order.
class NoteObject final : public CX::IClipDataObject {
 public:
  explicit NoteObject(std::vector<std::string>& notes)
      : notes_(notes), object_(new plattest::TestDataObject({KeptText()})) {}
  static plattest::Offer KeptText() {
    plattest::Offer offer;
    offer.format = CF_UNICODETEXT;
    offer.bytes = std::string("k\0e\0p\0t\0\0\0", 10);
    return offer;
  }
  void SetTypeData(const char* type, const AnsiStr& data) override {
    notes_.push_back(std::string(type) + "=" + data.GetStr());
  }
  IDataObject* GetDataObject() override { return object_; }
  void Detach() override {
    // What the clipboard holds at the moment of detaching.
    const bool flushed = OleIsCurrentClipboard(object_) != S_OK && IsClipboardFormatAvailable(CF_UNICODETEXT);
    notes_.push_back(flushed ? "detach after flush" : "detach");
  }
  void ReleaseObject() override {
    notes_.push_back("release");
    object_->Release();
    delete this;
  }

 private:
  std::vector<std::string>& notes_;
  plattest::TestDataObject* object_;
};

class NoteMaker final : public CX::IClipDataObjectMaker {
 public:
  CX::IClipDataObject* MakeClipDataObject(CX::CNatClipboard&, CX::IUserContextMain*,
                                          const KroBase::WsContext&) override {
    notes.push_back("make");
    return new NoteObject(notes);
  }
  std::vector<std::string> notes;
};

class NatClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CX::RegisterClipboardFormats());
    CX::SetClipDataObjectMaker(&maker_);
    clipboard_ = std::make_unique<CX::CNatClipboard>(owner_, unbuilt_);
    ASSERT_FALSE(unbuilt_);
    folder_ = plattest::PrivatePlaces().home + "/natclip";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/a.txt") << "a";
  }
  void TearDown() override {
    clipboard_.reset();
    CX::SetClipDataObjectMaker(nullptr);
  }

  std::string Publish() {
    AnsiStr placed;
    clipboard_->Publish(nullptr, KroBase::WsContext(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester")), placed);
    return placed.GetStr();
  }
  static std::string Block(UINT format) {
    std::string bytes;
    if (!OpenClipboard(nullptr)) return "<not open>";
    HANDLE block = GetClipboardData(format);
    if (block != nullptr) {
      const void* at = GlobalLock(block);
      bytes.assign(static_cast<const char*>(at), GlobalSize(block));
      GlobalUnlock(block);
    }
    CloseClipboard();
    return bytes;
  }
  static void PutOtherText() {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(block), u"x", 4);
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
  }

  CXCommon::FileOwnerKey owner_{AnsiStr("natclip-owner")};
  bool unbuilt_ = false;
  NoteMaker maker_;
  std::unique_ptr<CX::CNatClipboard> clipboard_;
  std::string folder_;
};

TEST(NatClipTypes, OnlyTheEightNamesAreTypesAndJoiningPutsOneLineBreakBetween) {
  for (const char* name : {"Text", "RtfText", "HtmlText", "Objlist", "DomainHref", "UserId", "FilePathList", "Image"})
    EXPECT_TRUE(CX::IsClipboardTypeName(AnsiStr(name))) << name;
  for (const char* name : {"text", "Text ", "", "Html", "IMAGE"}) EXPECT_FALSE(CX::IsClipboardTypeName(AnsiStr(name))) << name;
  EXPECT_EQ(std::string(CX::JoinTypeNames({}).GetStr()), "");
  EXPECT_EQ(std::string(CX::JoinTypeNames({AnsiStr("Text")}).GetStr()), "Text");
  EXPECT_EQ(std::string(CX::JoinTypeNames({AnsiStr("Text"), AnsiStr("UserId")}).GetStr()), "Text\nUserId");
}

TEST(NatClipHtml, TheStartTagInAnyCaseTheEndTagOnlyInLowerCase) {
  const struct {
    const char* html;
    const char* fragment;
  } cases[] = {
      {"<html><BODY><p>a</p></BODY></html>", "<p>a</p></BODY></html>"},
      {"<html><Body><p>a</p></body><p>after</p>", "<p>a</p>"},
      {"<p>no body</p>", "<p>no body</p>"},
      {"<body>open to the end", "open to the end"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(CX::MakeClipboardHtml(AnsiStr(c.html)).GetStr()),
              std::string(KroBase::WrapHtmlFragment(AnsiStr(c.fragment)).GetStr()))
        << c.html;
}

TEST_F(NatClipboard, SetFormatDataRefusesEmptyDataAndUnknownTypesAndKeepsTheFirstText) {
  EXPECT_EQ(clipboard_->SetFormatData(AnsiStr("Text"), AnsiStr("")), 0);
  EXPECT_EQ(clipboard_->SetFormatData(AnsiStr("Picture"), AnsiStr("x")), 0);
  EXPECT_EQ(clipboard_->SetFormatData(AnsiStr("Text"), AnsiStr("first")), 1);
  EXPECT_EQ(clipboard_->SetFormatData(AnsiStr("Text"), AnsiStr("second")), 1);
  ASSERT_EQ(clipboard_->GetFormats().size(), 1u);
  EXPECT_EQ(std::string(clipboard_->GetFormats()[0].second.GetStr()), "first");
  EXPECT_EQ(clipboard_->Clear(), 1);
  EXPECT_TRUE(clipboard_->GetFormats().empty());
  EXPECT_EQ(clipboard_->SetFormatData(AnsiStr("Text"), AnsiStr("second")), 1);
  EXPECT_EQ(std::string(clipboard_->GetFormats()[0].second.GetStr()), "second");
}

TEST_F(NatClipboard, AnObjectListWithFilePathsPlacesNothing) {
  PutOtherText();
  clipboard_->SetFormatData(AnsiStr("Objlist"), AnsiStr("QOZ.1.2.3.4"));
  clipboard_->SetFormatData(AnsiStr("FilePathList"), AnsiStr((folder_ + "/a.txt").c_str()));
  EXPECT_EQ(Publish(), "");
  EXPECT_TRUE(maker_.notes.empty());
  EXPECT_EQ(Block(CF_UNICODETEXT), std::string("x\0\0\0", 4)) << "the clipboard is left as it was";
}

TEST_F(NatClipboard, AnObjectListAlonePlacesTheDataObjectWithWhatItWasGiven) {
  clipboard_->SetFormatData(AnsiStr("Text"), AnsiStr("two reports"));
  clipboard_->SetFormatData(AnsiStr("Objlist"), AnsiStr("QOZ.1.2.3.4;QOZ.1.2.3.5"));
  clipboard_->SetFormatData(AnsiStr("DomainHref"), AnsiStr("https://dms.example/qrn/"));
  clipboard_->SetFormatData(AnsiStr("UserId"), AnsiStr("tester"));
  EXPECT_EQ(Publish(), "Text\nObjlist\nDomainHref\nUserId");
  EXPECT_EQ(maker_.notes, (std::vector<std::string>{"make", "Text=two reports", "Objlist=QOZ.1.2.3.4;QOZ.1.2.3.5",
                                                    "DomainHref=https://dms.example/qrn/", "UserId=tester"}));
  ASSERT_NE(clipboard_->GetDataObject(), nullptr);
  EXPECT_EQ(OleIsCurrentClipboard(clipboard_->GetDataObject()->GetDataObject()), S_OK);
  // The next publish lets the earlier object go without flushing it.
  maker_.notes.clear();
  EXPECT_EQ(Publish(), "Text\nObjlist\nDomainHref\nUserId");
  EXPECT_EQ(maker_.notes[0], "detach");
  EXPECT_EQ(maker_.notes[1], "release");
  EXPECT_EQ(maker_.notes[2], "make");
}

TEST_F(NatClipboard, AFilePathListPlacesAWideFileDrop) {
  const std::string file = folder_ + "/a.txt";
  clipboard_->SetFormatData(AnsiStr("FilePathList"), AnsiStr(("file://" + file).c_str()));
  clipboard_->SetFormatData(AnsiStr("FilePathList"), AnsiStr((folder_ + "/missing.txt").c_str()));
  EXPECT_EQ(Publish(), "FilePathList");
  const std::string drop = Block(CF_HDROP);
  ASSERT_GE(drop.size(), 20u);
  DWORD offset = 0, wide = 0;
  std::memcpy(&offset, drop.data(), 4);
  std::memcpy(&wide, drop.data() + 16, 4);
  EXPECT_EQ(offset, 20u);
  EXPECT_EQ(wide, 1u);
  std::u16string names;
  for (size_t at = 20; at + 1 < drop.size(); at += 2)
    names.push_back(static_cast<char16_t>(static_cast<unsigned char>(drop[at]) | (static_cast<unsigned char>(drop[at + 1]) << 8)));
  std::u16string expected(file.begin(), file.end());
  expected += u'\0';
  expected += u'\0';
  EXPECT_EQ(names.substr(0, expected.size()), expected);
  EXPECT_EQ(drop.size(), 20u + 2u * (("file://" + file).size() - 7) + 2u + 2u);
  AnsiStr types;
  CX::CNatClipboard::ReadTypes(types);
  EXPECT_EQ(std::string(types.GetStr()), "FilePathList");
}

TEST_F(NatClipboard, ATextNamingAFolderPlacesTheTextAndTheFileDrop) {
  clipboard_->SetFormatData(AnsiStr("Text"), AnsiStr(folder_.c_str()));
  clipboard_->SetFormatData(AnsiStr("HtmlText"), AnsiStr("<BODY><b>x</b></BODY>"));
  EXPECT_EQ(Publish(), "Text\nHtmlText\nFilePathList");
  const std::string text = Block(CF_UNICODETEXT);
  std::string expected;
  for (char c : folder_) expected += std::string{c, '\0'};
  expected += std::string(2, '\0');
  EXPECT_EQ(text, expected);
  const std::string html = Block(RegisterClipboardFormatA("HTML Format"));
  const std::string wrapped = KroBase::WrapHtmlFragment(AnsiStr("<b>x</b></BODY>")).GetStr();
  EXPECT_EQ(html, wrapped + std::string(1, '\0'));
  AnsiStr types;
  CX::CNatClipboard::ReadTypes(types);
  EXPECT_EQ(std::string(types.GetStr()), "Text\nHtmlText\nFilePathList");
}

TEST_F(NatClipboard, AnEmptyClipboardReadsAsNoType) {
  EXPECT_EQ(clipboard_->Clear(), 1);
  AnsiStr types("left");
  CX::CNatClipboard::ReadTypes(types);
  EXPECT_EQ(std::string(types.GetStr()), "");
}

// At exit the object still on the clipboard is flushed before it is detached, so its data stay.
TEST_F(NatClipboard, TheReleaseAtExitFlushesBeforeItDetaches) {
  clipboard_->SetFormatData(AnsiStr("Objlist"), AnsiStr("QOZ.1.2.3.4"));
  ASSERT_EQ(Publish(), "Objlist");
  maker_.notes.clear();
  clipboard_->HandleRelease(true);
  EXPECT_EQ(maker_.notes, (std::vector<std::string>{"detach after flush", "release"}));
  EXPECT_EQ(Block(CF_UNICODETEXT), std::string("k\0e\0p\0t\0\0\0", 10));
  EXPECT_EQ(clipboard_->GetDataObject(), nullptr);
}

}  // namespace

// The clipboard methods and the mail client's values: what "WriteToClipboard" stores in which order,
// what "ReadFromClipboard" hands to the clipboard reader under the lock, and the four values of
// "GetMailClientInfo" from scripted detections.
#include "clients/online/wincx/webapp/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/clipboard.h"
#include "plat/gdi.h"
#include "plat/oledata.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using Formats = std::vector<std::pair<std::string, std::string>>;

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    cx_ = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
  }
  void TearDown() override {
    CX::SetClipboardReader(nullptr);
    if (cx_ != nullptr) cx_->Release();
  }
  // Runs the handler with the input given as JSON; the output value.
  Val Run(void (CX::QrnUserContext::*handler)(CX::NativeArgs&), const std::string& indata) {
    const KVMap in = cxtest::ParseRequest(indata);
    KVMap request;
    request.SetEntry(AnsiStr("indata"), Val(in));
    Val outdata, faildata;
    CX::NativeArgs args{request, in, outdata, faildata};
    (cx_->*handler)(args);
    EXPECT_EQ(faildata.GetType(), QivGuiBase::VAL_NIL);
    return outdata;
  }
  Formats Stored() const {
    Formats formats;
    for (const auto& [name, text] : cx_->GetClipboardOwner().GetFormats()) formats.emplace_back(name.GetStr(), text.GetStr());
    return formats;
  }
  Formats Marks() const { return {{"DomainHref", "https://dms.example/qrn/"}, {"UserId", "tester"}}; }

  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(Clipboard, ObjectListsAreJoinedWithOneSemicolonBetweenElements) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["QOZ.1.2.3.4", "QOZ.1.2.3.5", "QOZ.1.2.3.6"])", "QOZ.1.2.3.4;QOZ.1.2.3.5;QOZ.1.2.3.6"},
      {R"([7, "QOZ.1.2.3.5"])", ";QOZ.1.2.3.5"},
      {R"(["QOZ.1.2.3.4", {}, "x"])", "QOZ.1.2.3.4;;x"},
      {R"([])", nullptr},
      {R"("QOZ.1.2.3.4")", nullptr},  // no vector: empty
  };
  for (const auto& [list, joined] : cases) {
    EXPECT_EQ(Run(&CX::QrnUserContext::MsgSend_WriteToClipboard, std::string(R"({"data": {"objlist": )") + list + "}}")
                  .GetType(),
              QivGuiBase::VAL_NIL);
    Formats expected;
    if (joined != nullptr) expected.emplace_back("Objlist", joined);
    for (const auto& mark : Marks()) expected.push_back(mark);
    EXPECT_EQ(Stored(), expected) << list;
  }
}

TEST_F(Clipboard, AnEmptyWriteEmptiesTheClipboardAndKeepsOnlyTheContextsMarks) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const char16_t text[] = u"left by another program";
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(block), text, sizeof text);
  GlobalUnlock(block);
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  CloseClipboard();
  ASSERT_GT(CountClipboardFormats(), 0);
  // Something stored before goes too.
  Run(&CX::QrnUserContext::MsgSend_WriteToClipboard, R"({"data": {"text": "old", "html": "<b>old</b>"}})");
  for (const char* indata : {R"({"data": {}})", R"({})", R"({"data": "text"})"}) {
    Run(&CX::QrnUserContext::MsgSend_WriteToClipboard, indata);
    EXPECT_EQ(Stored(), Marks()) << indata;
    EXPECT_TRUE(cx_->GetClipboardOwner().GetFiles().empty());
  }
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  CloseClipboard();
}

TEST_F(Clipboard, EveryKindIsStoredInItsOrderAndOnlyExistingFilesAreKept) {
  const std::string folder = plattest::PrivatePlaces().home;
  const std::string file = folder + "/clip a.txt";
  std::ofstream(file) << "x";
  const std::string indata = R"({"data": {"objlist": ["QOZ.1.2.3.4"], "image": ")" + file + R"(", "filepathlist": [")" +
                             folder + R"(", "file://)" + folder + R"(/clip%20a.txt", ")" + folder +
                             R"(/missing.txt", 5], "html": "<i>h</i>", "rtf": "{\\rtf1}", "text": "plain"}})";
  Run(&CX::QrnUserContext::MsgSend_WriteToClipboard, indata);
  Formats expected{{"Text", "plain"}, {"RtfText", "{\\rtf1}"}, {"HtmlText", "<i>h</i>"}, {"Objlist", "QOZ.1.2.3.4"}};
  for (const auto& mark : Marks()) expected.push_back(mark);
  EXPECT_EQ(Stored(), expected);
  std::vector<std::string> files;
  for (const AnsiStr& path : cx_->GetClipboardOwner().GetFiles()) files.emplace_back(path.GetStr());
  EXPECT_EQ(files, (std::vector<std::string>{folder, file, file}));
}

class RecordingReader : public CX::IClipboardReader {
 public:
  KVMap ReadClipboardData(CX::QrnUserContext& cx, const KVMap& types) override {
    seen.push_back(cxtest::JsonText(Val(types)));
    contenders = cx.GetClipboardLock().CountContenders();
    KVMap answer;
    answer.SetEntry(AnsiStr("canimport"), Val(true));
    answer.SetEntry(AnsiStr("text"), Val(AnsiStr("from the reader")));
    return answer;
  }
  std::vector<std::string> seen;
  LONG contenders = -1;
};

TEST_F(Clipboard, ReadingHandsTheTypesToTheReaderUnderTheLockAndAnswersItsDictionary) {
  RecordingReader reader;
  CX::SetClipboardReader(&reader);
  const Val answer = Run(&CX::QrnUserContext::MsgSend_ReadFromClipboard, R"({"types": {"text": true, "image": false}})");
  EXPECT_EQ(reader.contenders, 0) << "the handler holds the clipboard lock";
  EXPECT_EQ(cxtest::JsonText(answer), cxtest::JsonText(Val(cxtest::ParseRequest(R"({"canimport": true, "text": "from the reader"})"))));
  Run(&CX::QrnUserContext::MsgSend_ReadFromClipboard, R"({"types": [1]})");
  Run(&CX::QrnUserContext::MsgSend_ReadFromClipboard, R"({})");
  ASSERT_EQ(reader.seen.size(), 3u);
  EXPECT_EQ(reader.seen[0], cxtest::JsonText(Val(cxtest::ParseRequest(R"({"text": true, "image": false})"))));
  EXPECT_EQ(reader.seen[1], "{}");
  EXPECT_EQ(reader.seen[2], "{}");
  EXPECT_EQ(cx_->GetClipboardLock().CountContenders(), -1);
}

TEST_F(Clipboard, TheDispatchersHandlersReachTheseMethods) {
  const KVMap in = cxtest::ParseRequest(R"({"data": {"text": "t"}})");
  KVMap request;
  Val outdata, faildata;
  CX::NativeArgs args{request, in, outdata, faildata};
  CX::GetNativePeers().RunHandler(CX::NativeHandler::WriteToClipboard, CX::kNativeNone, *cx_, args, nullptr);
  EXPECT_EQ(faildata.GetType(), QivGuiBase::VAL_NIL);
  ASSERT_FALSE(Stored().empty());
  EXPECT_EQ(Stored()[0], (std::pair<std::string, std::string>("Text", "t")));
  CX::GetNativePeers().RunHandler(CX::NativeHandler::GetMailClientInfo, CX::kNativeNone, *cx_, args, nullptr);
  ASSERT_EQ(outdata.GetType(), QivGuiBase::VAL_DIC);
  EXPECT_NE(outdata.GetDic().GetPtr(AnsiStr("nomapi")), nullptr);
}

// ---- The mail client's values ----

struct Detection {
  bool detected;
  const char* name;
  const char* version;
  bool utf8;
};

class ScriptedMailClient : public CX::IMailClient {
 public:
  explicit ScriptedMailClient(const Detection& detection) : detection_(detection) {}
  void Detect(CX::MailMessage& message) override {
    message.detected = detection_.detected;
    message.clientName = AnsiStr(detection_.name);
    message.clientVersion = AnsiStr(detection_.version);
    message.utf8Mailto = detection_.utf8;
  }

 private:
  Detection detection_;
};

TEST(MailClientInfo, TheFourValuesFollowTheDetection) {
  struct Case {
    Detection detection;
    const char* answer;
  };
  const Case cases[] = {
      {{true, "Microsoft Outlook", "16", false},
       R"({"supportsutf8mailto": false, "mailclient": "Microsoft Outlook", "mailversion": "16", "nomapi": false})"},
      {{true, "Thunderbird", "", true},
       R"({"supportsutf8mailto": true, "mailclient": "Thunderbird", "mailversion": "", "nomapi": false})"},
      {{true, "", "", false}, R"({"supportsutf8mailto": false, "mailclient": "", "mailversion": "", "nomapi": false})"},
      {{false, "", "", false}, R"({"supportsutf8mailto": false, "mailclient": "", "mailversion": "", "nomapi": true})"},
  };
  for (const Case& c : cases) {
    ScriptedMailClient client(c.detection);
    CX::SetMailClient(&client);
    CX::QrnUserContext* cx = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
    ASSERT_NE(cx, nullptr);
    KVMap request, indata;
    Val outdata, faildata;
    CX::NativeArgs args{request, indata, outdata, faildata};
    cx->MsgSend_GetMailClientInfo(args);
    EXPECT_EQ(cxtest::JsonText(outdata), cxtest::JsonText(Val(cxtest::ParseRequest(c.answer)))) << c.detection.name;
    EXPECT_EQ(faildata.GetType(), QivGuiBase::VAL_NIL);
    cx->Release();
    CX::SetMailClient(nullptr);
  }
}

TEST(MailClientInfo, KeysAreRecognisedByWhatTheyContainInTheTablesOrder) {
  ScriptedMailClient client({true, "Thunderbird", "115", true});
  CX::SetMailClient(&client);
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
  ASSERT_NE(cx, nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"supportsutf8mailto", "1"},         {"x-mailclient-y", "Thunderbird"}, {"mailversion", "115"},
      {"nomapi", ""},                      {"mailclient mailversion", "Thunderbird"},
      {"mailversion supportsutf8mailto", "1"}, {"nomapi mailversion", "115"}, {"MAILCLIENT", ""},
      {"", ""},
  };
  for (const auto& [key, value] : cases) EXPECT_STREQ(cx->GetMailClientInfoValue(AnsiStr(key)).GetStr(), value) << key;
  cx->Release();
  CX::SetMailClient(nullptr);
}

}  // namespace

namespace {

// The default reader over what another program left on the session's clipboard.
class ClipboardReading : public Clipboard {
 protected:
  void SetUp() override {
    Clipboard::SetUp();
    folder_ = plattest::PrivatePlaces().home + "/clipread";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ + "/dropped.txt") << "d";
  }
  static void Place(const std::vector<std::pair<UINT, std::string>>& formats) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    for (const auto& [format, bytes] : formats) {
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
      std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
      GlobalUnlock(block);
      ASSERT_NE(SetClipboardData(format, block), nullptr);
    }
    CloseClipboard();
  }
  static std::pair<UINT, std::string> Text8(const char* format, const std::string& text) {
    return {RegisterClipboardFormatA(format), text + std::string(1, '\0')};
  }
  static std::pair<UINT, std::string> Unicode(const std::string& text) {
    std::string bytes;
    for (char c : text) bytes += std::string{c, '\0'};
    return {CF_UNICODETEXT, bytes + std::string(2, '\0')};
  }
  std::pair<UINT, std::string> Drop() const {
    const std::string path = folder_ + "/dropped.txt";
    std::string bytes(20, '\0');
    const uint32_t offset = 20, wide = 1;
    std::memcpy(bytes.data(), &offset, 4);
    std::memcpy(bytes.data() + 16, &wide, 4);
    for (char c : path) bytes += std::string{c, '\0'};
    bytes += std::string(4, '\0');
    return {CF_HDROP, bytes};
  }
  std::string Read(const std::string& types) {
    return cxtest::JsonText(Run(&CX::QrnUserContext::MsgSend_ReadFromClipboard, R"({"types": )" + types + "}"));
  }
  std::string folder_;
};

TEST_F(ClipboardReading, TheAnswerHasItsKeysInOrderAndCanImportAlways) {
  struct Case {
    const char* what;
    std::vector<std::pair<UINT, std::string>> formats;
    std::string types, answer;
  };
  const std::vector<Case> cases = {
      {"own objects: the contents are not looked at, the text still is",
       {Text8("x-quendrix-zorel/domainhref", "https://dms.example/qrn/"),
        Text8("x-quendrix-zorel/objlist", "QOZ.1.1;QOZ.1.2"), Unicode("t")},
       R"({"objlist": true, "fsentrylist": true, "text": true})",
       R"({"objlist":["QOZ.1.1","QOZ.1.2"],"fsentrylist":[],"image":"","text":"t","hasobjlist":true,)"
       R"("hasfsentrylist":false,"hasimage":false,"hastext":true,"canimport":true})"},
      {"nothing asked: only what the clipboard offers",
       {Unicode("t")},
       R"({"objlist": "yes", "text": 1})",
       R"({"objlist":[],"filepathlist":[],"image":"","text":"","hasobjlist":false,"hasfilepathlist":true,)"
       R"("hasimage":false,"hastext":true,"canimport":true})"},
      {"an empty clipboard",
       {},
       R"({"hasobjlist": true, "filepathlist": true, "image": true, "text": true})",
       R"({"objlist":[],"filepathlist":[],"image":"","text":"","hasobjlist":false,"hasfilepathlist":false,)"
       R"("hasimage":false,"hastext":false,"canimport":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place(c.formats);
    EXPECT_EQ(Read(c.types), c.answer);
  }
}

// Objects of another server are not the page's: the file drop is read instead, and no text.
TEST_F(ClipboardReading, ObjectsOfAnotherHostGiveNoObjectsAndTheFilesAreRead) {
  Place({Text8("x-quendrix-zorel/domainhref", "https://other.example/qrn/"), Text8("x-quendrix-zorel/objlist", "QOZ.9.9"),
         Drop(), Unicode("t")});
  const std::string path = folder_ + "/dropped.txt";
  EXPECT_EQ(Read(R"({"objlist": true, "filepathlist": true, "text": true})"),
            R"({"objlist":[],"filepathlist":[")" + path + R"("],"image":"","text":"","hasobjlist":false,)"
            R"("hasfilepathlist":true,"hasimage":false,"hastext":true,"canimport":true})");
}

}  // namespace

namespace {

// A picture is saved into a file for the page; only a request for files lists it among them.
TEST_F(ClipboardReading, APictureIsSavedForTheImageAndListedOnlyWhenFilesAreAsked) {
  std::vector<uint32_t> bits(16 * 8, 0x00336699u);
  HBITMAP bitmap = CreateBitmap(16, 8, 1, 32, bits.data());
  ASSERT_NE(bitmap, nullptr);
  plattest::Offer picture;
  picture.format = CF_BITMAP;
  picture.media = TYMED_GDI;
  picture.bitmap = bitmap;
  auto* source = new plattest::TestDataObject({picture});
  ASSERT_EQ(OleSetClipboard(source), S_OK);
  source->Release();
  struct Case {
    const char* types;
    bool listed;
  };
  const Case cases[] = {{R"({"image": true, "text": true})", false}, {R"({"filepathlist": true})", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    const KVMap answer = Run(&CX::QrnUserContext::MsgSend_ReadFromClipboard, std::string(R"({"types": )") + c.types + "}").GetDic();
    const std::string image = answer.GetPtr(AnsiStr("image"))->GetStr().GetStr();
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(std::filesystem::exists(QivTest::HostPathOf(image))) << image;
    const Val* files = answer.GetPtr(AnsiStr("filepathlist"));
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->GetVec().GetCount(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_NE(std::string(files->GetVec()[0].GetStr().GetStr()).find("Clipboard Image"), std::string::npos);
    }
    EXPECT_EQ(std::string(answer.GetPtr(AnsiStr("text"))->GetStr().GetStr()), "") << "a picture is no text";
    EXPECT_TRUE(answer.GetPtr(AnsiStr("hasimage"))->GetBool());
    EXPECT_TRUE(answer.GetPtr(AnsiStr("canimport"))->GetBool());
  }
  OleSetClipboard(nullptr);
  DeleteObject(bitmap);
}

}  // namespace

// "TempFileOperation" through a real user context whose sync side downloads from nginx: the secure
// token, the names, the sub-folders and their registrations, and the rule that a path of the web
// application stays inside the temporary base folder, at most one sub-folder deep, with neither a
// parent-folder name nor a link below the base leading outside. DocLocal itself shows that a failed
// placing keeps the caller's old file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "clients/online/wincx/doccalls/templocal.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

// Set while the program's globals are initialised, before the first test runs. The comma
// expression calls PrivatePlaces for its effect and gives the constant its value.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
// The paths in answers are written with backslashes; each look at the disk needs the host's form
// of the same path.
std::string Host(const AnsiStr& path) { return QivTest::HostPathOf(S(path)); }
// A JSON string of the text (the paths hold backslashes).
std::string Json(const std::string& text) {
  // Escapes only the backslash and the quote, which is enough for paths without control
  // characters: sub\one.bin becomes "sub\\one.bin".
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Together with the context URL this name selects the registry key that SetUp and TearDown remove.
const AnsiStr kUser("tempfiler");
const char kContent[] = "the server's content, byte for byte\n";

// A parse error fails the test without stopping it, and a value that is no dictionary becomes an
// empty map, which the method reads as having no members.
KVMap Dic(const std::string& json) {
  Val value;
  AnsiStr error;
  EXPECT_TRUE(QivGuiBase::JSON2Val(AnsiStr(json.c_str()), value, error)) << json;
  return value.GetType() == QivGuiBase::VAL_DIC ? value.GetDic() : KVMap();
}

// The registrations of an owner: the paths.
std::vector<std::string> Registered(const AnsiStr& ownerKey) {
  std::vector<std::string> paths;
  // The registrations lie in one sub-key for each owner, with the path as the data of a value and
  // not as its name. An owner without registrations gives an empty list.
  QivGuiBase::Registry key(AnsiStr(CXCommon::kTempFilesKey));
  key.Append(ownerKey);
  for (unsigned i = 0; i < key.GetValueNameCount(); ++i) {
    const AnsiStr name = key.GetValueName(i);
    paths.push_back(S(key.Read(AnsiStr(), name, AnsiStr())));
  }
  return paths;
}

// The web server is shared by the suite. Each test gets its own user context, an emptied base
// folder and no registrations, so that tests can count files and entries from zero.
class TempFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A local static, so that the HTTP layer is set up once in the process even when the suite is
    // set up again; the kept result is checked each time.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    // The content folder is filled only after the server has been made. That is early enough,
    // since nginx opens the files when they are asked for.
    nginx_ = new httptest::NginxServer("location /content/ { alias @DIR@/content/; }\n");
    std::filesystem::create_directories(nginx_->Dir() + "/content");
    httptest::WriteFile(nginx_->Dir() + "/content/report.bin", kContent);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    // Without a running server each later failure would look like one of the method, so the test
    // ends here with the server's own error.
    ASSERT_TRUE(nginx_->Running()) << nginx_->Error();
    contextUrl_ = AnsiStr(nginx_->Url("/").c_str());
    // Removed before the context is created, so that it does not start with settings left by an
    // earlier test.
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(contextUrl_, kUser);
    ASSERT_NE(cx_, nullptr);
    // Must come after the removal of the key above, which would delete this value again.
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(contextUrl_, kUser));
    HRESULT result = S_OK;
    AnsiStr error;
    // The base is asked of the same code that places the files, so the tests assume no location of
    // their own.
    base_ = CX::GetDocLocalBase(false, result, error);
    ASSERT_EQ(result, S_OK) << S(error);
    baseHost_ = Host(base_.GetName());
    // Deletes what the base holds but not the base itself. The tests that count entries or expect
    // a plain name such as "utf8.bin" depend on it being empty.
    for (const auto& entry : std::filesystem::directory_iterator(baseHost_)) std::filesystem::remove_all(entry.path());
    // Lies beside the base and not in it, so the sweep above does not reach it and it is renewed
    // separately.
    outside_ = std::filesystem::path(baseHost_).parent_path().string() + "/outside-of-the-base";
    std::filesystem::remove_all(outside_);
    std::filesystem::create_directories(outside_);
    // Drops the registrations of all owners at once, since the tests use several owner keys.
    QivGuiBase::Registry(AnsiStr(CXCommon::kTempFilesKey)).RemoveKey();
  }
  void TearDown() override {
    // The pointer is null when SetUp stopped before creating the context, because TearDown is run
    // after a failed SetUp too.
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    std::filesystem::remove_all(outside_);
  }

  // The call with these members (the URL, a valid token and the members of extra).
  struct Answer {
    KVMap out;
    std::string cause;
    // Set from the presence of a failure dictionary and not from the cause, so a failure without a
    // text is noticed as well.
    bool failed = false;
  };
  // The extra members are given without braces and appended to the URL and the token. The token is
  // made for each call from the real clock, as the method compares it with the current hour; if
  // the hour turns in between, it still holds as that of the hour before.
  Answer Call(const std::string& extra, const char* path = "/content/report.bin") {
    const std::string token = S(CX::CreateSecureToken(AnsiStr("8125")));
    std::string members = R"({"url": ")" + nginx_->Url(path) + R"(", "securetoken": {"id": "8125", "idsecure": ")" +
                          token + "\"}";
    if (!extra.empty()) members += ", " + extra;
    members += "}";
    return CallWith(members);
  }
  Answer CallWith(const std::string& indataJson) {
    const KVMap request = Dic(R"({"method": "TempFileOperation", "callid": "7"})");
    const KVMap indata = Dic(indataJson);
    Val outdata, faildata;
    // The method's results arrive in the two local values through args, so they are read from
    // there after the call.
    CX::NativeArgs args{request, indata, outdata, faildata};
    cx_->MsgSend_TempFileOperation(args);
    Answer answer;
    if (faildata.GetType() == QivGuiBase::VAL_DIC) {
      answer.failed = true;
      const Val* cause = faildata.GetDic().GetPtr(AnsiStr("cause"));
      if (cause != nullptr) answer.cause = S(cause->GetStr());
      const Val* code = faildata.GetDic().GetPtr(AnsiStr("code"));
      // Each failure of the method must carry this code whatever its cause; checked here, it
      // covers the tests that go through CallWith.
      EXPECT_TRUE(code != nullptr && code->GetInt() == 1010);
    }
    if (outdata.GetType() == QivGuiBase::VAL_DIC) answer.out = outdata.GetDic();
    return answer;
  }
  static std::string Member(const Answer& answer, const char* name) {
    const Val* value = answer.out.GetPtr(AnsiStr(name));
    // The marker keeps a missing member apart from one that is present but empty.
    return value != nullptr ? S(value->GetStr()) : std::string("<none>");
  }
  // Joined with a backslash, as in the paths the method returns; the tail may name a sub-folder
  // too, such as sub\one.bin.
  std::string InBase(const std::string& tail) const { return S(base_.GetName()) + "\\" + tail; }

  // Static because the suite's set-up and tear-down are static and the tests share the one server.
  static httptest::NginxServer* nginx_;
  AnsiStr contextUrl_;
  CX::QrnUserContext* cx_ = nullptr;
  QivGuiBase::Directory base_;
  // The same folder as base_, in the form the host's file functions take.
  std::string baseHost_;
  std::string outside_;
};

httptest::NginxServer* TempFiles::nginx_ = nullptr;

TEST_F(TempFiles, ATokenThatIsNoDictionaryOrNotTheIdsIsRefusedBeforeAnyDownload) {
  const std::string url = nginx_->Url("/content/report.bin");
  // In turn: a token that is bare text, a wrong number, an empty id with an empty token, the valid
  // token of another id, and no token at all.
  const std::string cases[] = {
      R"({"url": ")" + url + R"(", "securetoken": "8125"})",
      R"({"url": ")" + url + R"(", "securetoken": {"id": "8125", "idsecure": "12345"}})",
      R"({"url": ")" + url + R"(", "securetoken": {"id": "", "idsecure": ""}})",
      R"({"url": ")" + url + R"(", "securetoken": {"id": "8125", "idsecure": ")" +
          S(CX::CreateSecureToken(AnsiStr("8126"))) + R"("}})",
      R"({"url": ")" + url + R"("})",
  };
  // An unchanged number of log lines shows that the refusal came before the request was sent,
  // which an empty folder alone would not prove.
  const size_t before = nginx_->LogLines().size();
  for (const std::string& indata : cases) {
    const Answer answer = CallWith(indata);
    EXPECT_TRUE(answer.failed) << indata;
    EXPECT_EQ(answer.cause, "invalid secure token") << indata;
  }
  EXPECT_EQ(nginx_->LogLines().size(), before) << "nothing was downloaded";
  EXPECT_TRUE(std::filesystem::is_empty(baseHost_));
}

TEST_F(TempFiles, WithoutAUrlTheCauseSaysSo) {
  // The token has to be valid here: it is checked before the URL, and a bad one would give the
  // other cause.
  const std::string token = S(CX::CreateSecureToken(AnsiStr("1")));
  const Answer answer = CallWith(R"({"securetoken": {"id": "1", "idsecure": ")" + token + "\"}}");
  EXPECT_EQ(answer.cause, "Internal error: no url");
}

TEST_F(TempFiles, WithoutANameHintTheFileIsUtf8Bin) {
  const Answer answer = Call("");
  ASSERT_FALSE(answer.failed) << answer.cause;
  EXPECT_EQ(Member(answer, "absolutepath"), InBase("utf8.bin"));
  EXPECT_EQ(QivTest::ReadHostFile(Host(AnsiStr(Member(answer, "absolutepath").c_str()))), kContent);
  EXPECT_EQ(Member(answer, "text"), "");
  // The call names no owner, so the answer must carry the key of the context itself.
  EXPECT_EQ(Member(answer, "ownerkey"), S(cx_->GetFileOwnerKey().GetKeyText()));
  // A second one with the same name gets a free name beside it.
  const Answer second = Call(R"("namehint": "")");
  ASSERT_FALSE(second.failed) << second.cause;
  EXPECT_NE(Member(second, "absolutepath"), Member(answer, "absolutepath"));
  // Nothing of the download is left in the base but the two files.
  size_t entries = 0;
  // The extension tells the two placed files from a leftover of the download, which the count
  // alone could not do.
  for (const auto& entry : std::filesystem::directory_iterator(baseHost_)) {
    ++entries;
    EXPECT_EQ(entry.path().extension(), ".bin") << entry.path();
  }
  EXPECT_EQ(entries, 2u);
}

// Each of the four calls has an owner key of its own, so that the registrations of one cannot be
// taken for those of another.
TEST_F(TempFiles, ANewSubFolderIsRegisteredOnlyWhenItGoesOnRelease) {
  const Answer kept = Call(R"("namehint": "Quarterly report.pdf", "createfolder": true, "ownerkey": "owner-a")");
  ASSERT_FALSE(kept.failed) << kept.cause;
  const std::string keptPath = Member(kept, "absolutepath");
  const std::filesystem::path keptHost(Host(AnsiStr(keptPath.c_str())));
  EXPECT_EQ(keptHost.filename(), "Quarterly report.pdf");
  const std::string keptFolder = keptHost.parent_path().filename().string();
  // Searching backwards from position 0 can match only at the start, so this asks whether the name
  // begins with "plg", the beginning used when no folder hint is given.
  EXPECT_EQ(keptFolder.rfind("plg", 0), 0u) << keptFolder;
  // The ending depends on the release flag: ".caller" for a folder that stays, ".tmp" for the one
  // below that goes on release.
  EXPECT_EQ(keptHost.parent_path().extension(), ".caller") << keptFolder;
  EXPECT_EQ(keptHost.parent_path().parent_path().string(), baseHost_);
  EXPECT_TRUE(Registered(AnsiStr("owner-a")).empty());
  EXPECT_EQ(Member(kept, "ownerkey"), "owner-a");

  const Answer released = Call(R"("namehint": "Quarterly report.pdf", "createfolder": true, "removeonrelease": true,
                                  "folderhint": "Letters", "ownerkey": "owner-b")");
  ASSERT_FALSE(released.failed) << released.cause;
  const std::filesystem::path releasedHost(Host(AnsiStr(Member(released, "absolutepath").c_str())));
  EXPECT_EQ(QivTest::ReadHostFile(releasedHost.string()), kContent);
  // The folder hint takes the place of "plg" at the start of the name; what follows it is left
  // open.
  EXPECT_EQ(releasedHost.parent_path().filename().string().rfind("Letters", 0), 0u);
  EXPECT_EQ(releasedHost.parent_path().extension(), ".tmp");
  const std::vector<std::string> registered = Registered(AnsiStr("owner-b"));
  // Asserted and not just expected, since the next line reads the first element.
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(Host(AnsiStr(registered[0].c_str())), releasedHost.parent_path().string()) << "the folder, not the file";

  // A file of its own in the base is registered itself.
  const Answer file = Call(R"("namehint": "single.txt", "removeonrelease": true, "ownerkey": "owner-c")");
  ASSERT_FALSE(file.failed) << file.cause;
  ASSERT_EQ(Registered(AnsiStr("owner-c")).size(), 1u);
  // Without a folder of its own the entry has to be the file, because its parent is the base that
  // all the other files share.
  EXPECT_EQ(Registered(AnsiStr("owner-c"))[0], Member(file, "absolutepath"));

  // The data folder: "separated".
  const Answer data = Call(R"("createfolder": true, "usedatadir": true, "ownerkey": "owner-d")");
  ASSERT_FALSE(data.failed) << data.cause;
  const std::filesystem::path dataHost(Host(AnsiStr(Member(data, "absolutepath").c_str())));
  EXPECT_EQ(dataHost.parent_path().filename().string().rfind("separated", 0), 0u) << dataHost;
  EXPECT_EQ(dataHost.parent_path().parent_path().filename(), "Data");
  // This folder lies under "Data" and not in the temporary base, so the sweep in SetUp would not
  // remove it.
  std::filesystem::remove_all(dataHost.parent_path());
}

TEST_F(TempFiles, ACallersPathStaysInsideTheBaseAtMostOneFolderDeep) {
  // The folders exist beforehand, so that "one\two\deep.bin" is refused for its depth and not
  // because a folder is missing.
  std::filesystem::create_directories(baseHost_ + "/sub");
  std::filesystem::create_directories(baseHost_ + "/one/two");
  // A sub-folder that is a link to a folder outside.
  ASSERT_EQ(symlink(outside_.c_str(), (baseHost_ + "/linked").c_str()), 0);
  // A file in the base that is a link to a file outside.
  httptest::WriteFile(outside_ + "/victim.txt", "outside, keep me\n");
  // The link itself lies in the base, so its path breaks no rule on location; only its target is
  // outside.
  ASSERT_EQ(symlink((outside_ + "/victim.txt").c_str(), (baseHost_ + "/pointer.txt").c_str()), 0);

  struct Case {
    const char* label;
    std::string absolutePath;
    std::string cause;  // empty: placed there
  };
  // The two texts show which rule refused a path, so a row cannot pass by failing for the wrong
  // reason.
  const std::string outsideText = "DocLocal: absolutepath is outside temporary directory";
  const std::string deepText = "DocLocal: max one sub-directory within temporary directory allowed";
  // A path is judged by where it ends up, not by whether it holds "..": sub\..\back.bin comes to
  // rest in the base and is accepted, while sub\..\..\escaped.bin ends one level above it and is
  // refused.
  const Case cases[] = {
      {"the base itself", S(base_.GetName()), outsideText},
      {"the base with a separator", S(base_.GetName()) + "\\", outsideText},
      {"in the base", InBase("plain.bin"), ""},
      {"one level", InBase("sub\\one.bin"), ""},
      {"one level, the folder made", InBase("fresh\\made.bin"), ""},
      {"two levels", InBase("one\\two\\deep.bin"), deepText},
      {"up and out", InBase("..\\escaped.bin"), outsideText},
      {"in and up and out", InBase("sub\\..\\..\\escaped.bin"), outsideText},
      {"up and back in", InBase("sub\\..\\back.bin"), ""},
      {"another folder", S(QivGuiBase::Directory(AnsiStr(outside_.c_str())).GetName()) + "\\x.bin", outsideText},
  };
  for (const Case& c : cases) {
    const Answer answer = Call(R"("absolutepath": )" + Json(c.absolutePath));
    if (c.cause.empty()) {
      // The assertion ends the test at the first row that is wrongly refused, because without an
      // answer there is no path to read the content from.
      ASSERT_FALSE(answer.failed) << c.label << ": " << answer.cause;
      EXPECT_EQ(QivTest::ReadHostFile(Host(AnsiStr(Member(answer, "absolutepath").c_str()))), kContent) << c.label;
    } else {
      EXPECT_EQ(answer.cause, c.cause) << c.label;
    }
  }
  // Both climbing rows would have ended at this same place beside the base, so one look covers the
  // two.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(baseHost_).parent_path() / "escaped.bin"));

  // Through the linked folder: refused, nothing written outside.
  const Answer linked = Call(R"("absolutepath": )" + Json(InBase("linked\\x.bin")));
  EXPECT_TRUE(linked.failed);
  EXPECT_EQ(linked.cause.rfind("DocLocal: unable to append sub-directory [linked] in [", 0), 0u) << linked.cause;
  // The refusal alone would not show that nothing was written through the link before it.
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/x.bin"));
  // Onto a linked file: refused, the file outside unchanged.
  const Answer pointer = Call(R"("absolutepath": )" + Json(InBase("pointer.txt")));
  EXPECT_TRUE(pointer.failed);
  // The path passes the check of its location here and the refusal comes later, when the file to
  // overwrite is to be created.
  EXPECT_EQ(pointer.cause.rfind("DocLocal: unable to create file to overwrite [", 0), 0u) << pointer.cause;
  // Compares the content and not just the existence, so that a file emptied through the link would
  // be noticed.
  EXPECT_EQ(QivTest::ReadHostFile(outside_ + "/victim.txt"), "outside, keep me\n");

  // A folder hint that climbs is made one name inside the base.
  const Answer hinted = Call(R"("createfolder": true, "folderhint": "../x", "namehint": "h.bin")");
  ASSERT_FALSE(hinted.failed) << hinted.cause;
  const std::filesystem::path hintedHost(Host(AnsiStr(Member(hinted, "absolutepath").c_str())));
  // The file's grandparent is the base, so "../x" became exactly one folder name and neither
  // climbed nor made two levels.
  EXPECT_EQ(hintedHost.parent_path().parent_path().string(), baseHost_) << hintedHost;
  // The folder still holds victim.txt from above, so it is the second condition that decides here.
  EXPECT_TRUE(std::filesystem::is_empty(outside_) ||
              !std::filesystem::exists(std::filesystem::path(outside_) / "h.bin"));
  // A hint made only of dots is not turned into a name as "../x" is; it is refused, and the cause
  // quotes it.
  for (const char* dots : {"..", "."}) {
    const Answer refused = Call(std::string(R"("createfolder": true, "folderhint": ")") + dots + "\"");
    EXPECT_TRUE(refused.failed) << dots;
    EXPECT_EQ(refused.cause, std::string("DocLocal: invalid folderhint [") + dots + "]");
  }
}

TEST_F(TempFiles, AFailedDownloadGivesItsTextAndPlacesNothing) {
  const Answer answer = Call(R"("namehint": "x.bin")", "/content/missing.bin");
  EXPECT_TRUE(answer.failed);
  // The wording is left open, as it may come from the download or from the result code; what
  // counts is that the caller gets a text.
  EXPECT_FALSE(answer.cause.empty());
  EXPECT_FALSE(std::filesystem::exists(baseHost_ + "/x.bin"));
}

// Calls DocLocal directly, because the method would pass it a download that exists, while here the
// move itself has to fail after the target was accepted.
TEST_F(TempFiles, AFailedPlacingKeepsTheCallersOldFile) {
  const std::string target = InBase("kept.docx");
  QivTest::WriteHostFile(Host(AnsiStr(target.c_str())), "the caller's old content\n");
  const CXCommon::FileOwnerKey owner(AnsiStr("owner-e"));
  AnsiStr path, text, error;
  // The download is gone before it is put in place.
  const std::string missing = InBase("download-that-vanished.tmp");
  // The target is given as the absolute path, so both hints stay empty; the vanished file is
  // passed as the download.
  const HRESULT result = CX::DocLocal(owner, AnsiStr(target.c_str()), AnsiStr(), AnsiStr(), false, 0, false, AnsiStr(),
                                      CX::kDocLocalUtf8, AnsiStr(missing.c_str()), AnsiStr(), false, 0, path, text,
                                      error);
  // A failed HRESULT is negative; which failure it is stays open.
  EXPECT_LT(result, 0);
  // Both paths must appear in the message. The comparison stops at the opening bracket, so what is
  // given as the reason is not fixed.
  EXPECT_EQ(S(error).rfind("DocLocal: unable to move downloaded file from [" + missing + "] to [" + target + "] (", 0),
            0u)
      << S(error);
  // Shows that the old file is not removed or emptied before the move has succeeded.
  EXPECT_EQ(QivTest::ReadHostFile(Host(AnsiStr(target.c_str()))), "the caller's old content\n");

  // A download that is there replaces the old content whole.
  const std::string download = InBase("download.tmp");
  QivTest::WriteHostFile(Host(AnsiStr(download.c_str())), "new\n");
  ASSERT_EQ(CX::DocLocal(owner, AnsiStr(target.c_str()), AnsiStr(), AnsiStr(), false, 0, false, AnsiStr(),
                         CX::kDocLocalUtf8, AnsiStr(download.c_str()), AnsiStr(), false, 0, path, text, error),
            S_OK)
      << S(error);
  // With a path given by the caller the existing file is replaced under its own name, whereas a
  // mere name hint would lead to a free name beside it.
  EXPECT_EQ(S(path), target);
  EXPECT_EQ(QivTest::ReadHostFile(Host(AnsiStr(target.c_str()))), "new\n");
  // The download is moved and not copied, so nothing may be left at its old path.
  EXPECT_FALSE(std::filesystem::exists(Host(AnsiStr(download.c_str()))));
}

// With an empty download path DocLocal writes the text argument instead, here "hello".
TEST_F(TempFiles, WithoutADownloadTheTextIsWrittenAndTheTimeSet) {
  const CXCommon::FileOwnerKey owner(AnsiStr("owner-f"));
  AnsiStr path, text, error;
  ASSERT_EQ(CX::DocLocal(owner, AnsiStr(), AnsiStr("note.txt"), AnsiStr(), false, 0, false, AnsiStr("hello"),
                         CX::kDocLocalUtf8, AnsiStr(), AnsiStr("2024-02-29T13:14:15Z"), false, 0, path, text, error),
            S_OK)
      << S(error);
  EXPECT_EQ(QivTest::ReadHostFile(Host(path)), "hello");
  struct stat info {};
  ASSERT_EQ(stat(Host(path).c_str(), &info), 0);
  // The Z makes the time universal: 29 February 2024 begins 19782 days after the start of 1970,
  // which is 1709164800 seconds, and 13:14:15 adds 47655.
  EXPECT_EQ(info.st_mtime, 1709212455);
  // A time that does not parse: the file stays written, the call says why.
  EXPECT_EQ(CX::DocLocal(owner, AnsiStr(), AnsiStr("note.txt"), AnsiStr(), false, 0, false, AnsiStr("x"),
                         CX::kDocLocalUtf8, AnsiStr(), AnsiStr("yesterday"), false, 0, path, text, error),
            E_INVALIDARG);
  // The rejected text is quoted as it was sent, so that the caller can see which value was meant.
  EXPECT_EQ(S(error), "DocLocal: invalid filemodifiedat [yesterday]");
  // Other modes are not selected by anything.
  EXPECT_EQ(CX::DocLocal(owner, AnsiStr(), AnsiStr("note.txt"), AnsiStr(), false, 3, false, AnsiStr(),
                         CX::kDocLocalUtf8, AnsiStr(), AnsiStr(), false, 0, path, text, error),
            E_NOTIMPL);
}

}  // namespace

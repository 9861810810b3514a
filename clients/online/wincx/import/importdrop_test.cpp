// The browser's file transfers into drop folders: what each call writes, the failure values, the
// owner's registrations, and that nothing from the page reaches outside the drop base.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "qiv/gui/base/testing/fileholder.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Runs during static initialization, so the private places are set before a test makes its first
// folder. The comma operator turns the call into a value for the constant.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The paths registered under the owner.
std::vector<std::string> Owned(const CXCommon::FileOwnerKey& owner) {
  std::vector<std::string> paths;
  const QivGuiBase::Registry key = owner.GetKey();
  // Each registration is one value under the owner's key, with the path as its data; the value's
  // name serves just to read it.
  for (unsigned i = 0; i < key.GetValueNameCount(); ++i)
    paths.push_back(S(key.Read(AnsiStr(""), key.GetValueName(i), AnsiStr(""))));
  return paths;
}

std::string ReadAll(const std::string& path) {
  QivGuiBase::MemoryFile file;
  // A marker instead of an empty text, so that a missing file and an empty one give different
  // results.
  if (!file.Open(QivGuiBase::File(path.c_str()), QivGuiBase::MemoryFile::ModeReadMap)) return "<missing>";
  return std::string(static_cast<const char*>(file.GetPtr()), file.GetUsedSize());
}

// Each test gets its own owner and its own ImportDDFiles, so it starts without a drop base and
// without registrations. The helpers build the page's JSON and call the handlers directly, which
// lets a test check both the returned values and the disk.
class ImportDrop : public ::testing::Test {
 protected:
  // The call's output and failure values.
  std::pair<Val, Val> Run(void (CX::ImportDDFiles::*method)(CX::NativeArgs&), const std::string& indata) {
    // The texts are parsed as requests from the page would be, so the handlers meet the types that
    // real calls bring.
    const KVMap in = cxtest::ParseRequest(indata);
    KVMap request;
    request.SetEntry(AnsiStr("indata"), Val(in));
    Val outdata, faildata;
    CX::NativeArgs args{request, in, outdata, faildata};
    (drops_.*method)(args);
    return {outdata, faildata};
  }
  std::string Prepare() {
    const auto [out, fail] = Run(&CX::ImportDDFiles::MsgSend_ImportDDPrepare, "{}");
    EXPECT_EQ(fail.GetType(), QivGuiBase::VAL_NIL);
    return S(out.GetStr());
  }
  // "\"" + text + "\"" with every backslash doubled.
  static std::string J(const std::string& text) {
    // Turns C:\x into a quoted C:\\x for the JSON text. Quotation marks aren't escaped, so test
    // texts must not contain any.
    std::string quoted = "\"";
    for (char c : text) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return quoted + "\"";
  }
  // A time of 0 stands for a block that isn't the last, as the handler leaves the times alone
  // then.
  std::pair<Val, Val> Append(const std::string& base, const std::string& path, const std::string& data, int64_t at = 0) {
    return Run(&CX::ImportDDFiles::MsgSend_ImportDDAppendFileData,
               "{\"basedir\": " + J(base) + ", \"path\": " + J(path) + ", \"data\": " + J(data) +
                   ", \"lastmodifiedat\": " + std::to_string(at) + "}");
  }
  std::pair<Val, Val> MakeFolder(const std::string& base, const std::string& path, int64_t at = 0) {
    return Run(&CX::ImportDDFiles::MsgSend_ImportDDCreateDirectory,
               "{\"basedir\": " + J(base) + ", \"path\": " + J(path) + ", \"lastmodifiedat\": " + std::to_string(at) + "}");
  }
  std::pair<Val, Val> Delete(const std::string& base) {
    return Run(&CX::ImportDDFiles::MsgSend_ImportDDDelete, "{\"basedir\": " + J(base) + "}");
  }
  static int64_t Code(const Val& fail) {
    // A call without failure leaves a nil value, which reads as code 0 here.
    const Val* code = fail.GetType() == QivGuiBase::VAL_DIC ? fail.GetDic().GetPtr(AnsiStr("code")) : nullptr;
    return code != nullptr ? code->GetInt() : 0;
  }
  static std::string RetMsg(const Val& fail) {
    const Val* detail = fail.GetType() == QivGuiBase::VAL_DIC ? fail.GetDic().GetPtr(AnsiStr("detail")) : nullptr;
    if (detail == nullptr || detail->GetType() != QivGuiBase::VAL_DIC) return "";
    const Val* message = detail->GetDic().GetPtr(AnsiStr("retmsg"));
    return message != nullptr ? S(message->GetStr()) : "";
  }
  // Expected messages come from the same function that the handlers use, so the tests don't depend
  // on the system's wording.
  static std::string Text(HRESULT hr) { return S(QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr))); }

  // Must stay before drops_: members are initialized in order of declaration, and drops_ takes its
  // key text from here.
  CXCommon::FileOwnerKey owner_;
  CX::ImportDDFiles drops_{owner_.GetKeyText()};
};

// Nothing has set the drop base yet, so the handlers must refuse before they look at the path.
TEST_F(ImportDrop, BeforeAnyPrepareEveryOtherCallFailsAsUnexpected) {
  const auto append = Append("C:\\x", "a.txt", "YQ==");
  EXPECT_EQ(Code(append.second), 5000);
  // The message begins with the path as the page sent it, not with the resolved target.
  EXPECT_EQ(RetMsg(append.second), "a.txt: " + Text(E_UNEXPECTED));
  EXPECT_EQ(Code(MakeFolder("C:\\x", "a").second), 5000);
  const auto removed = Delete("C:\\x");
  // Delete builds its failure with MakeFailData, so the code is 1010 and the text stands under
  // "cause" instead of "detail" and "retmsg".
  EXPECT_EQ(Code(removed.second), 1010);
  EXPECT_EQ(S(removed.second.GetDic().GetPtr(AnsiStr("cause"))->GetStr()), Text(E_UNEXPECTED));
  ASSERT_NE(removed.second.GetDic().GetPtr(AnsiStr("request")), nullptr);
}

TEST_F(ImportDrop, ADropFolderIsMadeRegisteredAndFilledBlockByBlockWithItsTimes) {
  const std::string base = Prepare();
  ASSERT_FALSE(base.empty());
  // AppendUnique adds to "plg", so just the beginning of the folder's name is known.
  EXPECT_NE(base.find("\\quendrix.plugin\\plg"), std::string::npos) << base;
  EXPECT_TRUE(QivGuiBase::Directory(base.c_str()).Exists());
  // Exactly one registration, and it names the folder just as it was handed to the page.
  EXPECT_EQ(Owned(owner_), std::vector<std::string>{base});
  // A second drop gets a folder of its own in the same base.
  const std::string other = Prepare();
  EXPECT_NE(other, base);
  EXPECT_EQ(S(QivGuiBase::Directory(other.c_str()).GetDirectory().GetName()),
            S(QivGuiBase::Directory(base.c_str()).GetDirectory().GetName()));

  // 2024-03-01 12:00:00 UTC.
  const int64_t at = 1709294400000;
  EXPECT_EQ(MakeFolder(base, "docs", at).second.GetType(), QivGuiBase::VAL_NIL);
  const QivGuiBase::Directory docs((base + "\\docs").c_str());
  ASSERT_TRUE(docs.Exists());
  // The same shift to 1601 that the handler makes: 1709294400000 + 11644473600000 =
  // 13353768000000.
  const datetime expected = QivGuiBase::Milliseconds2DateTime(at + 11644473600000);
  EXPECT_EQ(QivGuiBase::DateTime2Milliseconds(docs.GetModificationTime()), QivGuiBase::DateTime2Milliseconds(expected));
  // Folders are made each once, parents first: an existing one names its path.
  const auto again = MakeFolder(base, "docs");
  EXPECT_EQ(Code(again.second), 5000);
  // rfind with position 0 tests the beginning only, since the system's text follows the path.
  EXPECT_EQ(RetMsg(again.second).rfind("docs: ", 0), 0u) << RetMsg(again.second);
  EXPECT_EQ(Code(MakeFolder(base, "deep/er").second), 5000) << "missing parents are not made";

  // Blocks append, zeros and all; the last one carries the time.
  EXPECT_EQ(Append(base, "docs/a.bin", "AAEC").second.GetType(), QivGuiBase::VAL_NIL);  // 00 01 02
  // Three characters give a buffer of 9 / 4 + 1 = 3 for the two bytes they hold.
  EXPECT_EQ(Append(base, "docs/a.bin", "AP8").second.GetType(), QivGuiBase::VAL_NIL);   // 00 ff, no padding
  EXPECT_EQ(Append(base, "docs/a.bin", "eg==", at).second.GetType(), QivGuiBase::VAL_NIL);
  const std::string file = base + "\\docs\\a.bin";
  // Three, two and one bytes make six. The length is given because the text starts with a zero
  // byte; "z" is no hex digit and so ends the \xFF escape.
  EXPECT_EQ(ReadAll(file), std::string("\0\1\2\0\xFFz", 6));
  EXPECT_EQ(QivGuiBase::DateTime2Milliseconds(QivGuiBase::File(file.c_str()).GetModificationTime()),
            QivGuiBase::DateTime2Milliseconds(expected));
  // An empty block makes the file empty, whatever came before.
  EXPECT_EQ(Append(base, "docs/a.bin", "").second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(ReadAll(file), "");
  EXPECT_EQ(Append(base, "empty.txt", "").second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(ReadAll(base + "\\empty.txt"), "");
  // A text that is no Base64 writes nothing.
  const auto bad = Append(base, "bad.txt", "a*b=");
  EXPECT_EQ(Code(bad.second), 5000);
  EXPECT_EQ(RetMsg(bad.second).rfind("bad.txt: ", 0), 0u);
  // The text is decoded before the file is opened, so the refused block leaves no empty file
  // behind.
  EXPECT_FALSE(QivGuiBase::File((base + "\\bad.txt").c_str()).Exists());
}

TEST_F(ImportDrop, NothingFromThePageReachesOutsideTheDropBase) {
  const std::string base = Prepare();
  // Two levels above the drop folder, and so one above the drop base. A target that slipped
  // through would land here.
  const std::string outsideBase = S(QivGuiBase::Directory(base.c_str()).GetDirectory().GetDirectory().GetName());
  struct Case {
    std::string base, path;
  };
  // The paths climb out by backslashes, by slashes through a folder that doesn't exist, and by the
  // base directory instead of the path. With ".." alone the target is the drop base itself, which
  // is refused too.
  const Case cases[] = {
      {base, "..\\..\\escaped.txt"},
      {base, "a/../../../escaped.txt"},
      {base, ".."},
      {outsideBase, "escaped.txt"},
      {base + "\\..\\..", "escaped.txt"},
  };
  for (const Case& c : cases) {
    const auto append = Append(c.base, c.path, "YQ==");
    EXPECT_EQ(Code(append.second), 5000) << c.base << " " << c.path;
    EXPECT_EQ(RetMsg(append.second), c.path + ": " + Text(E_ACCESSDENIED));
    // A folder outside is not made, and the call succeeds.
    EXPECT_EQ(MakeFolder(c.base, c.path + "d").second.GetType(), QivGuiBase::VAL_NIL);
  }
  // The return values alone wouldn't prove it, so the place where the escaped names would have
  // landed is checked as well.
  EXPECT_FALSE(QivGuiBase::File((outsideBase + "\\escaped.txt").c_str()).Exists());
  EXPECT_FALSE(QivGuiBase::Directory((outsideBase + "\\escaped.txtd").c_str()).Exists());
  // The drop base itself is no drop folder.
  EXPECT_EQ(MakeFolder(base, "..").second.GetType(), QivGuiBase::VAL_NIL);
  // Delete refuses both the folder above the base and the base itself, which would take every
  // other drop with it.
  for (const std::string& folder : {outsideBase, base + "\\.."}) {
    const auto removed = Delete(folder);
    EXPECT_EQ(Code(removed.second), 1010) << folder;
    EXPECT_EQ(S(removed.second.GetDic().GetPtr(AnsiStr("cause"))->GetStr()), Text(E_ACCESSDENIED));
  }
  EXPECT_TRUE(QivGuiBase::Directory(outsideBase.c_str()).Exists());
}

TEST_F(ImportDrop, DeleteRemovesAndUnregistersAndAFolderThatStaysIsRegisteredAgain) {
  const std::string base = Prepare();
  Append(base, "a.txt", "YQ==");
  EXPECT_EQ(Delete(base).second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_FALSE(QivGuiBase::Directory(base.c_str()).Exists());
  // The registration has to go with the folder, or the owner would keep a path to nothing.
  EXPECT_TRUE(Owned(owner_).empty());
  // A folder that is gone already: unregistering only.
  EXPECT_EQ(Delete(base).second.GetType(), QivGuiBase::VAL_NIL);

  const std::string held = Prepare();
  Append(held, "held.txt", "YQ==");
  {
    // The holder keeps the file in use, so the folder can't be removed. Its scope ends before the
    // second try below.
    QivTest::FileHolder holder(QivGuiBase::WideStr((held + "\\held.txt").c_str()).GetStr());
    ASSERT_TRUE(holder.Held());
    const auto removed = Delete(held);
    EXPECT_EQ(Code(removed.second), 1010);
    EXPECT_TRUE(QivGuiBase::Directory(held.c_str()).Exists());
    // Delete unregisters first and registers again when the removal fails; without that second
    // step the list would be empty here.
    EXPECT_EQ(Owned(owner_), std::vector<std::string>{held});
  }
  // A failed delete can be repeated: the handler checks the place, not whether the folder still
  // counts as prepared.
  EXPECT_EQ(Delete(held).second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_TRUE(Owned(owner_).empty());
}

TEST_F(ImportDrop, ASiblingOfTheBaseAnotherCaseOrALinkInADropFolderIsOutside) {
  const std::string base = Prepare();
  const std::string dropBase = S(QivGuiBase::Directory(base.c_str()).GetDirectory().GetName());
  // The drop folder's own part with its leading separator, to be put behind other bases.
  const std::string tail = base.substr(dropBase.size());
  // A sibling whose name begins with the base's, and the base in other letters.
  const std::string sibling = dropBase + "2" + tail;
  std::string upper = dropBase;
  // Changes only the last component to capitals, so the path differs from the base by case alone.
  for (size_t i = upper.rfind('\\') + 1; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // The sibling really exists, so a refusal can't come from a missing folder.
  std::filesystem::create_directories(QivTest::HostPathOf(sibling));
  // A link in the drop folder to /etc.
  const std::string link = base + "\\etc";
  ASSERT_EQ(symlink("/etc", QivTest::HostPathOf(link).c_str()), 0);
  struct Case {
    // The first two fail the text comparison with the base. The last two pass it, because the
    // link's own name lies inside, and are stopped by the calls through the base's handle: once
    // with the link in the path and once as the base directory.
    std::string base, path;
  } const cases[] = {{sibling, "x.txt"}, {upper + tail, "x.txt"}, {base, "etc/qiv-drop-probe.txt"}, {link, "qiv-drop-probe.txt"}};
  for (const Case& c : cases) {
    const auto append = Append(c.base, c.path, "YQ==");
    EXPECT_EQ(Code(append.second), 5000) << c.base << " " << c.path;
    EXPECT_EQ(RetMsg(append.second), c.path + ": " + Text(E_ACCESSDENIED)) << c.base;
    EXPECT_EQ(MakeFolder(c.base, c.path + "d").second.GetType(), QivGuiBase::VAL_NIL) << c.base;
  }
  EXPECT_FALSE(std::filesystem::exists("/etc/qiv-drop-probe.txt"));
  EXPECT_FALSE(std::filesystem::exists("/etc/qiv-drop-probe.txtd"));
  // Still empty: neither the file nor the folder was made in the sibling.
  EXPECT_TRUE(std::filesystem::is_empty(QivTest::HostPathOf(sibling)));
  // Deleting through the link's name must not reach its target. These refusals also come before
  // the prepared entry is erased, so the real drop folder still counts as prepared afterwards.
  for (const std::string& folder : {sibling, upper + tail, link}) {
    const auto removed = Delete(folder);
    EXPECT_EQ(Code(removed.second), 1010) << folder;
    EXPECT_EQ(S(removed.second.GetDic().GetPtr(AnsiStr("cause"))->GetStr()), Text(E_ACCESSDENIED)) << folder;
  }
  // The refused call has left the link itself in place.
  EXPECT_TRUE(std::filesystem::is_symlink(QivTest::HostPathOf(link)));
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
  // The drop folder is made until its own removal, which takes the link with it and leaves /etc.
  EXPECT_TRUE(drops_.IsPrepared(AnsiStr(base.c_str())));
  EXPECT_EQ(Delete(base).second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_FALSE(drops_.IsPrepared(AnsiStr(base.c_str())));
  EXPECT_FALSE(std::filesystem::exists(QivTest::HostPathOf(base)));
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
  // The sibling lies beside the drop base, where no handler may remove it, so the test does it.
  std::filesystem::remove_all(QivTest::HostPathOf(dropBase + "2"));
}

// Checks that the number of bytes written is the decoded one and not the buffer's size, which can
// be larger.
TEST_F(ImportDrop, EachBlockWritesTheBytesItsBase64Holds) {
  const std::string base = Prepare();
  // 4 characters: 3 bytes; 6 characters (no padding): a buffer of 5 for the 4 bytes they hold.
  EXPECT_EQ(Append(base, "b.bin", "YWJj").second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(ReadAll(base + "\\b.bin"), "abc");
  EXPECT_EQ(Append(base, "b.bin", "ZGVmZw").second.GetType(), QivGuiBase::VAL_NIL);
  // The second block adds the four bytes "defg". If the whole buffer of 5 were written, a stray
  // byte would follow.
  EXPECT_EQ(ReadAll(base + "\\b.bin"), "abcdefg");
  // A file in a folder made before, then the folder emptied of it by an empty block.
  EXPECT_EQ(MakeFolder(base, "d").second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(Append(base, "d/c.bin", "YWJj").second.GetType(), QivGuiBase::VAL_NIL);
  // Names the same file with a backslash where the line before used a slash; both forms must
  // resolve to one target.
  EXPECT_EQ(Append(base, "d\\c.bin", "").second.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(ReadAll(base + "\\d\\c.bin"), "");
  // A file where a folder is to be made, and a folder below a file.
  EXPECT_EQ(Code(MakeFolder(base, "b.bin").second), 5000);
  // The parent "b.bin" exists but is a file, so the call fails as if the parent were missing.
  EXPECT_EQ(Code(MakeFolder(base, "b.bin/x").second), 5000);
}

}  // namespace

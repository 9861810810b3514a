// Shared buffer files, in this process and against a receiver in another one (qivinvoke peer).
#include "clients/common/invoke/sharedbuffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/common/invoke/copydata.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/testing/toolprocess.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"

namespace {

using CX::ZorelSharedBuffer;
using QivGuiBase::AnsiStr;

constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFFu);

std::string HostPath(const QivGuiBase::AnsiStr& windows) { return QivTest::HostPathOf(windows.GetStr()); }

std::string ReadFile(const std::string& host) { return QivTest::ReadHostFile(host); }

void WriteFile(const std::string& host, const std::string& bytes) {
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The user's "fsb" folder as a Windows path with its separator, made when missing.
AnsiStr BufferFolder() {
  QivGuiBase::Directory folder;
  EXPECT_EQ(KroBase::CreateScratchDirectory(folder, AnsiStr("fsb")), S_OK);
  return QivGuiBase::File(folder, AnsiStr("x")).GetName().GetHead(QivGuiBase::File(folder, AnsiStr("x")).GetName().GetLen() - 1);
}

TEST(ZorelSharedBuffer, ASenderFileStartsAsExactly32768ZeroBytesNamedByProcessAndObject) {
  auto buffer = std::make_unique<ZorelSharedBuffer>();
  EXPECT_EQ(buffer->GetPath().GetLen(), 0u);
  ASSERT_EQ(buffer->InitBuffer(), S_OK);
  const AnsiStr expected = BufferFolder() +
                           ZorelSharedBuffer::MakeFileName(static_cast<unsigned long long>(getpid()),
                                                           reinterpret_cast<uintptr_t>(buffer.get()));
  EXPECT_STREQ(buffer->GetPath().GetStr(), expected.GetStr());
  const std::string host = HostPath(buffer->GetPath());
  EXPECT_EQ(ReadFile(host), std::string(32768, '\0'));
  EXPECT_EQ(buffer->GetMappedSize(), 32768u);
  buffer.reset();
  EXPECT_FALSE(std::filesystem::exists(host)) << "the sender removes its file";
}

TEST(ZorelSharedBuffer, TheFileNameFormIsExact) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"fsb-1A2B-7FFE0010.args", true},
      {"fsb-0-0.args", true},
      {"fsb-FFFFFFFFFFFFFFFF-1.args", true},
      {"fsb-1a2b-7.args", false},       // lower case
      {"fsb-01-7.args", false},         // a leading zero
      {"fsb--7.args", false},
      {"fsb-1-.args", false},
      {"fsb-1-2.args.lnk", false},
      {"fsb-1-2.ARGS", false},
      {"fsb-1-2", false},
      {"xfsb-1-2.args", false},
      {"fsb-1-2-3.args", false},
      {"fsb-10000000000000000-1.args", false},  // 17 digits
      {"..\\fsb-1-2.args", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZorelSharedBuffer::IsBufferFileName(AnsiStr(c.name)), c.valid) << c.name;
  EXPECT_STREQ(ZorelSharedBuffer::MakeFileName(0x1A2Bu, 0x7FFE0010u).GetStr(), "fsb-1A2B-7FFE0010.args");
}

TEST(ZorelSharedBuffer, AReceiverMapsASmallFileWithoutGrowingItAndAReadWithoutTerminatorFails) {
  const AnsiStr path = BufferFolder() + "fsb-5-5.args";
  const std::string host = HostPath(path);
  WriteFile(host, "abcde");
  {
    ZorelSharedBuffer receiver(path);
    ASSERT_EQ(receiver.Refresh(), S_OK);
    EXPECT_EQ(receiver.GetMappedSize(), 5u);
    AnsiStr text("kept");
    EXPECT_LT(receiver.Read(text), 0);
    EXPECT_EQ(receiver.GetPosition(), 0u) << "a failed read leaves the cursor";
    EXPECT_STREQ(text.GetStr(), "kept");
  }
  EXPECT_EQ(ReadFile(host), "abcde") << "the receiver neither grows nor removes the file";
  std::filesystem::remove(host);
}

TEST(ZorelSharedBuffer, ReadsTextAfterTextAndWritesGrowTheFile) {
  ZorelSharedBuffer sender;
  ASSERT_EQ(sender.InitBuffer(), S_OK);
  ASSERT_EQ(sender.Reset(), S_OK);
  ASSERT_EQ(sender.Write(AnsiStr("one")), S_OK);
  ASSERT_EQ(sender.Write(AnsiStr("")), S_OK);
  const std::string big(40000, 'x');
  ASSERT_EQ(sender.Write(AnsiStr(big.c_str())), S_OK);
  EXPECT_GT(std::filesystem::file_size(HostPath(sender.GetPath())), 32768u);
  ASSERT_EQ(sender.Reset(), S_OK);
  AnsiStr text;
  ASSERT_EQ(sender.Read(text), S_OK);
  EXPECT_STREQ(text.GetStr(), "one");
  ASSERT_EQ(sender.Read(text), S_OK);
  EXPECT_STREQ(text.GetStr(), "");
  ASSERT_EQ(sender.Read(text), S_OK);
  EXPECT_EQ(std::string(text.GetStr()), big);
  EXPECT_EQ(sender.GetPosition(), 4u + 1u + 40001u);
}

// What a receiver is handed from another process: nothing but an existing regular buffer file
// directly in the user's own "fsb" folder is opened, and nothing is created.
TEST(ResolveSharedBufferArgument, RefusesEveryOtherPathBeforeTouchingAFile) {
  const AnsiStr folder = BufferFolder();
  const std::string hostFolder = HostPath(folder);
  const std::string outside = hostFolder + "../outside.txt";
  WriteFile(outside, "secret");
  ASSERT_EQ(symlink(outside.c_str(), (hostFolder + "fsb-A-A.args").c_str()), 0);
  ASSERT_EQ(mkdir((hostFolder + "fsb-B-B.args").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((hostFolder + "sub").c_str(), 0700), 0);
  WriteFile(hostFolder + "sub/fsb-C-C.args", std::string(16, '\0'));
  WriteFile(hostFolder + "other.args", std::string(16, '\0'));
  ZorelSharedBuffer sender;
  ASSERT_EQ(sender.InitBuffer(), S_OK);
  const std::string realPath = sender.GetPath().GetStr();
  const std::string tmpX = "/tmp/qiv-fsb-" + std::to_string(getpid()) + "-x";
  const std::string cases[] = {
      realPath,                                 // a bare path without the "!"
      "!" + tmpX,                               // a path outside the folder
      "!C:" + std::string(tmpX),                // the same as a drive path
      "!" + std::string(folder.GetStr()) + "fsb-1-2.args",   // missing: never created
      "!" + std::string(folder.GetStr()) + "fsb-A-A.args",   // a link
      "!" + std::string(folder.GetStr()) + "fsb-B-B.args",   // a folder
      "!" + std::string(folder.GetStr()) + "sub\\fsb-C-C.args",  // not directly in the folder
      "!" + std::string(folder.GetStr()) + "sub\\..\\..\\outside.txt",
      "!" + std::string(folder.GetStr()) + "other.args",
      "!",
      "",
  };
  for (const std::string& message : cases) {
    const AnsiStr text(message.c_str());
    ZorelSharedBuffer receiver(CX::SharedBufferPathOf(text));
    AnsiStr request("kept");
    EXPECT_EQ(CX::ResolveSharedBufferArgument(request, receiver, text), kUnexpected) << message;
    EXPECT_STREQ(request.GetStr(), "kept") << message;
  }
  EXPECT_FALSE(std::filesystem::exists(tmpX));
  EXPECT_FALSE(std::filesystem::exists(hostFolder + "fsb-1-2.args"));
  EXPECT_EQ(ReadFile(outside), "secret");
  // A receiver's buffer on another path than the message's is no answer to it either.
  ZorelSharedBuffer elsewhere(AnsiStr(realPath.c_str()));
  AnsiStr request;
  EXPECT_EQ(CX::ResolveSharedBufferArgument(request, elsewhere, AnsiStr("!") + folder + "fsb-5-5.args"), kUnexpected);
  // And the sender's own buffer on the real path is read.
  ASSERT_EQ(CX::WriteSharedBufferArgument(sender, AnsiStr("hello")), S_OK);
  ZorelSharedBuffer receiver(AnsiStr(realPath.c_str()));
  EXPECT_EQ(CX::ResolveSharedBufferArgument(request, receiver, AnsiStr("!") + realPath.c_str()), S_OK);
  EXPECT_STREQ(request.GetStr(), "hello");
}

// The round trip against a receiver in another process.
class SharedBufferRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Started());
    window_ = static_cast<HWND>(peer_.ReadWindow());
    ASSERT_NE(window_, nullptr);
  }
  cxtest::ToolProcess peer_{QIVINVOKE_TOOL, {"peer"}};
  HWND window_ = nullptr;
};

TEST_F(SharedBufferRoundTrip, A40000ByteRequestGrowsTheFileAndTheReceiverReadsItWhole) {
  std::string host;
  {
    CX::ZorelInvoker invoker{QivGuiBase::WideStr(AnsiStr("QivFsbPeer"))};
    std::string request(40000, 'r');
    for (size_t i = 0; i < request.size(); i += 997) request[i] = static_cast<char>('a' + i % 26);
    AnsiStr answer;
    ASSERT_EQ(invoker.SendBufferToTarget(1, AnsiStr(request.c_str()), answer), S_OK);
    EXPECT_EQ(std::string(answer.GetStr()), "echo:" + request);
    host = HostPath(invoker.GetSharedBuffer().GetPath());
    EXPECT_GE(std::filesystem::file_size(host), 40006u);
    // The receiver dropped its buffer: the file is still there, and serves the next round trip.
    ASSERT_TRUE(std::filesystem::exists(host));
    ASSERT_EQ(invoker.SendBufferToTarget(1, AnsiStr("small"), answer), S_OK);
    EXPECT_STREQ(answer.GetStr(), "echo:small");
  }
  EXPECT_FALSE(std::filesystem::exists(host)) << "the sender's end removes the file";
}

TEST_F(SharedBufferRoundTrip, AnAnswerLargerThanTheSendersMappingIsReadAfterRefresh) {
  CX::ZorelInvoker invoker{QivGuiBase::WideStr(AnsiStr("QivFsbPeer"))};
  const std::string request(32766, 'q');  // fits the 32768 bytes; its answer does not
  AnsiStr answer;
  ASSERT_EQ(invoker.SendBufferToTarget(1, AnsiStr(request.c_str()), answer), S_OK);
  EXPECT_EQ(std::string(answer.GetStr()), "echo:" + request);
  EXPECT_GT(invoker.GetSharedBuffer().GetMappedSize(), 32768u);
}

// The answer outgrows everything the sender had mapped after writing a large request: mapping the
// file again must keep all of it, not cut the file back to where the sender's own text ended.
TEST_F(SharedBufferRoundTrip, AnAnswerFarLargerThanALargeRequestArrivesWhole) {
  CX::ZorelInvoker invoker{QivGuiBase::WideStr(AnsiStr("QivFsbPeer"))};
  std::string request(40000, 'l');
  request[0] = 'L';
  AnsiStr answer;
  ASSERT_EQ(invoker.SendBufferToTarget(4, AnsiStr(request.c_str()), answer), S_OK);
  std::string expected = "echo:";
  for (int i = 0; i < 20; ++i) expected += request;
  EXPECT_EQ(answer.GetLen(), expected.size());
  EXPECT_TRUE(std::string(answer.GetStr()) == expected);
  EXPECT_GE(std::filesystem::file_size(HostPath(invoker.GetSharedBuffer().GetPath())), expected.size() + 1);
}

TEST_F(SharedBufferRoundTrip, ARefusedRequestAndAMissingWindowAreFailures) {
  CX::ZorelInvoker refused{QivGuiBase::WideStr(AnsiStr("QivFsbPeer"))};
  AnsiStr answer("kept");
  EXPECT_EQ(refused.SendBufferToTarget(3, AnsiStr("x"), answer), CX::kCallRejected);
  CX::ZorelInvoker nobody{QivGuiBase::WideStr(AnsiStr("QivNoSuchClass"))};
  EXPECT_EQ(nobody.SendBufferToTarget(1, AnsiStr("x"), answer), CX::kNoTargetWindow);
  EXPECT_STREQ(answer.GetStr(), "kept");
}

TEST_F(SharedBufferRoundTrip, TheReceiverRefusesPathsThatAreNoBufferOfThisUser) {
  ZorelSharedBuffer sender;
  ASSERT_EQ(sender.InitBuffer(), S_OK);
  const std::string hostFolder = HostPath(BufferFolder());
  ASSERT_EQ(symlink(HostPath(sender.GetPath()).c_str(), (hostFolder + "fsb-D-D.args").c_str()), 0);
  const std::string tmpX = "/tmp/qiv-fsb-" + std::to_string(getpid()) + "-peer";
  struct Case {
    std::string text;
    long long answer;
  };
  const Case cases[] = {
      {sender.GetPath().GetStr(), kUnexpected},
      {"!" + tmpX, kUnexpected},
      {"!" + std::string(BufferFolder().GetStr()) + "fsb-D-D.args", kUnexpected},
      {"!" + std::string(sender.GetPath().GetStr()), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CX::SendCopyData(window_, 2, AnsiStr(c.text.c_str()), false), c.answer) << c.text;
  EXPECT_FALSE(std::filesystem::exists(tmpX));
}

}  // namespace

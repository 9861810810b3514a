// The link to the browser over pipes that stand for standard output and standard error, and the
// manifest that names the program.
#include "clients/online/nmhost/link/browserlink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/nmhost/link/manifest.h"
#include "platform/testing/earlyplaces.h"

namespace {

using NM::AnsiStr;

std::string Drain(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// The messages of a framed stream; false when bytes are left over.
bool Frames(const std::string& bytes, std::vector<std::string>& frames) {
  size_t at = 0;
  while (bytes.size() - at >= 4) {
    uint32_t length;
    memcpy(&length, bytes.data() + at, 4);
    if (bytes.size() - at - 4 < length) return false;
    frames.push_back(bytes.substr(at + 4, length));
    at += 4 + length;
  }
  return at == bytes.size();
}

// A pair of descriptors above the standard ones standing for standard output and error.
struct Outputs {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  Outputs() {
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  }
  ~Outputs() {
    for (int fd : {out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
  }
};

TEST(BrowserLink, FramesGoToTheKeptOutputAndStrayWritesToTheErrors) {
  Outputs pipes;
  // The standing-in output descriptor: a copy the link may point elsewhere.
  const int output = fcntl(pipes.out[1], F_DUPFD_CLOEXEC, 10);
  auto* link = new NM::NMHostBrowserLinkSTDIO(output, pipes.err[1]);
  ASSERT_TRUE(link->HasDuplicate());
  ASSERT_EQ(write(output, "stray", 5), 5);
  link->Write(AnsiStr("{\"a\":1}"));
  link->Write(AnsiStr(""));
  link->Release();
  // Given back: the descriptor writes to the browser's side again.
  ASSERT_EQ(write(output, "!", 1), 1);
  close(output);
  close(pipes.out[1]);
  pipes.out[1] = -1;
  close(pipes.err[1]);
  pipes.err[1] = -1;
  const std::string bytes = Drain(pipes.out[0]);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '!');
  std::vector<std::string> frames;
  EXPECT_TRUE(Frames(bytes.substr(0, bytes.size() - 1), frames));
  EXPECT_EQ(frames, (std::vector<std::string>{"{\"a\":1}", ""}));
  EXPECT_EQ(Drain(pipes.err[0]), "stray");
}

TEST(BrowserLink, MessagesOfManyThreadsNeverInterleave) {
  Outputs pipes;
  const int output = fcntl(pipes.out[1], F_DUPFD_CLOEXEC, 10);
  auto* link = new NM::NMHostBrowserLinkSTDIO(output, pipes.err[1]);
  std::string collected;
  std::thread reader([&] { collected = Drain(pipes.out[0]); });
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t)
    writers.emplace_back([link, t] {
      // Larger than a pipe's buffer, so that a write is taken in pieces.
      const std::string body(100000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) link->Write(AnsiStr(body.c_str(), static_cast<unsigned>(body.size())));
    });
  for (std::thread& w : writers) w.join();
  link->Release();
  close(output);
  close(pipes.out[1]);
  pipes.out[1] = -1;
  reader.join();
  std::vector<std::string> frames;
  ASSERT_TRUE(Frames(collected, frames));
  ASSERT_EQ(frames.size(), 120u);
  for (const std::string& frame : frames) {
    ASSERT_GE(frame.size(), 100000u);
    const size_t t = frame.size() - 100000;
    EXPECT_EQ(frame.find_first_not_of(static_cast<char>('a' + t)), std::string::npos);
  }
}

TEST(BrowserLink, TheInitialisedFlagOnlyTurnsOn) {
  Outputs pipes;
  auto* link = new NM::NMHostBrowserLinkSTDIO(fcntl(pipes.out[1], F_DUPFD_CLOEXEC, 10), pipes.err[1]);
  EXPECT_FALSE(link->IsInitialised());
  link->SetInitialised();
  link->SetInitialised();
  EXPECT_TRUE(link->IsInitialised());
  link->Release();
}

TEST(BrowserManifest, NamesTheProgramTheKindAndTheOrigins) {
  const AnsiStr text = NM::MakeBrowserManifest(AnsiStr("/opt/q/QuendrixZorelNM23.exe"), NM::GetProductExtensionIds());
  const nlohmann::json manifest = nlohmann::json::parse(std::string(text.GetStr(), text.GetLen()));
  EXPECT_EQ(manifest["name"], KroBase::ScopedIdComdotNM().GetStr());
  EXPECT_EQ(manifest["path"], "/opt/q/QuendrixZorelNM23.exe");
  EXPECT_EQ(manifest["type"], "stdio");
  EXPECT_EQ(manifest["allowed_origins"], nlohmann::json::array({"chrome-extension://pkdmehbjcnaoigflpkdmehbjcnaoigfl/",
                                                                "chrome-extension://gjnbkpcmdfholeaigjnbkpcmdfholeai/"}));
  // A browser takes only lower-case letters, digits, dots and underscores as a host's name.
  const std::string name = manifest["name"];
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._"), std::string::npos) << name;
}

TEST(BrowserManifest, RefusesARelativePathAndAForeignId) {
  EXPECT_EQ(NM::MakeBrowserManifest(AnsiStr("QuendrixZorelNM23.exe"), NM::GetProductExtensionIds()).GetLen(), 0u);
  EXPECT_EQ(NM::MakeBrowserManifest(AnsiStr("/q/nm"), {"abc"}).GetLen(), 0u);
  EXPECT_EQ(NM::MakeBrowserManifest(AnsiStr("/q/nm"), {"zkdmehbjcnaoigflpkdmehbjcnaoigfl"}).GetLen(), 0u);
}

TEST(BrowserManifest, IsWrittenUnderItsName) {
  char pattern[] = "/tmp/qiv-nmmanifest-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  ASSERT_TRUE(NM::WriteBrowserManifest(folder, AnsiStr("/q/nm"), {"abcdefghijklmnopabcdefghijklmnop"}));
  const std::string path = folder + "/" + KroBase::ScopedIdComdotNM().GetStr() + ".json";
  std::ifstream file(path);
  const nlohmann::json manifest = nlohmann::json::parse(file);
  EXPECT_EQ(manifest["allowed_origins"], nlohmann::json::array({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}));
  EXPECT_FALSE(NM::WriteBrowserManifest(folder + "/missing", AnsiStr("/q/nm"), {}));
  std::filesystem::remove_all(folder);
}

}  // namespace

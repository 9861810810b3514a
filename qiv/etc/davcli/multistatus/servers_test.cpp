// Real multistatus answers of Apache's mod_dav, nginx's dav-ext module and Radicale, captured with
// curl by tools/capture_multistatus.py: each is well-formed for xmllint and gives the callbacks that
// tools/multistatus_callbacks.py derived from its tree.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qiv/etc/davcli/multistatus/multistatus.h"
#include "qiv/etc/davcli/testing/handlertest.h"

namespace QivDavCli {
namespace {

using Testing::MultiStatusRecorder;
using Lines = std::vector<std::string>;

const std::string kFixtures = std::string(QIV_SOURCE_DIR) + "/qiv/etc/davcli/testing/data/multistatus";

// Gives bare file names, not paths. readdir promises no order, so the sort makes each run visit
// the fixtures in the same sequence; a directory that can't be opened fails the calling test and
// gives an empty list.
Lines Fixtures() {
  Lines files;
  DIR* dir = opendir(kFixtures.c_str());
  EXPECT_NE(dir, nullptr) << kFixtures;
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The size test comes first because size() - 4 would wrap around for a shorter name; it also
    // leaves out a file named just ".xml".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) files.push_back(name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

// getline drops the '\n' but keeps a '\r', and a newline at the end of the file adds no empty last
// line.
Lines ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(MultiStatusServers, EveryServerHasAnswersAndEachIsWellFormedForXmllint) {
  std::map<std::string, int> perServer;
  for (const std::string& name : Fixtures()) {
    // The server is the text before the first underscore; a name without one counts whole, under a
    // key that the check below doesn't look up.
    ++perServer[name.substr(0, name.find('_'))];
    const std::string command = "xmllint --noout '" + kFixtures + "/" + name + "' 2>&1";
    const int status = std::system(command.c_str());
    // system() gives a wait status, not an exit code. A shell that can't find xmllint exits with
    // 127, so a missing tool fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
  }
  // operator[] enters 0 for a server without files, so its absence fails as 0 >= 3.
  for (const char* server : {"apache", "nginx", "radicale"}) EXPECT_GE(perServer[server], 3) << server;
}

TEST(MultiStatusServers, EachAnswerGivesItsGoldenCallbacks) {
  const Lines files = Fixtures();
  // Three servers with three answers each make 9; without this check an empty directory would
  // pass, as the loop would never run.
  ASSERT_GE(files.size(), 9u);
  for (const std::string& name : files) {
    auto* recorder = new MultiStatusRecorder();
    EXPECT_EQ(Testing::Parse(recorder, kFixtures + "/" + name, true), S_OK) << name;
    const Lines golden = ReadLines(kFixtures + "/" + name.substr(0, name.size() - 4) + ".callbacks");
    // Guards the comparison below: a missing or empty golden file would otherwise equal a recorder
    // that had noted nothing.
    EXPECT_GT(golden.size(), 20u) << name;
    EXPECT_EQ(recorder->calls, golden) << name;
    EXPECT_TRUE(recorder->AllFlagsClear()) << name;
    // Every response of a real answer ends; every property set has a status the handler could read.
    const Lines names = recorder->Names();
    EXPECT_GE(std::count(names.begin(), names.end(), "ResponseDone"), 2) << name;
    for (const std::string& call : recorder->calls) {
      if (call.rfind("PropertySetDone", 0) == 0) {
        EXPECT_EQ(call.find(" 0 \"\""), std::string::npos) << name << ": " << call;
      }
    }
    // The recorder's calls and flags are read above, before this reference is given up.
    recorder->Release();
  }
}

}  // namespace
}  // namespace QivDavCli

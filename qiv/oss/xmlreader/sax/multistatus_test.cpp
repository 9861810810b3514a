// WebDAV multistatus answers: the reader's event stream equals the one Python's xml.sax (expat,
// namespaces on) writes for the same file, after tools/xml_sax_events.py's normalisation.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/xmlreader/testing/eventrecorder.h"

namespace QivOssXml {
namespace {

const std::string kSource = QIV_SOURCE_DIR;
const std::string kFixtures = kSource + "/qiv/oss/xmlreader/testing/data/webdav";

// Debian's interpreter (scripts/install-deps) when it is there: a version manager's shim on the path
// would start a shell chain for every call.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(("PYTHONIOENCODING=utf-8 " + command).c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  std::string out;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

std::string Expected(const std::string& path) { return RunCommand(Python() + " " + kSource + "/tools/xml_sax_events.py '" + path + "'"); }

std::string Ours(const std::string& path) {
  Testing::EventRecorder handler;
  CSaxReader* reader = nullptr;
  EXPECT_EQ(CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader), S_OK);
  reader->SetContentHandler(&handler);
  EXPECT_EQ(reader->ParseFile(path.c_str()), S_OK) << path;
  reader->Release();
  return Testing::Normalised(handler.events);
}

// The first line where the two streams differ, for a readable failure on large files.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0, line = 1;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    if (a[at] == '\n') ++line;
    ++at;
  }
  size_t start = a.rfind('\n', at == 0 ? 0 : at - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return "line " + std::to_string(line) + ":\n ours:   " + a.substr(start, a.find('\n', start) - start) +
         "\n python: " + b.substr(start, b.find('\n', start) - start);
}

TEST(Multistatus, NginxAnswersGiveTheEventsPythonGives) {
  std::vector<std::string> files;
  DIR* dir = opendir(kFixtures.c_str());
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) files.push_back(kFixtures + "/" + name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 7u);
  for (const std::string& file : files) {
    std::string ours = Ours(file), python = Expected(file);
    EXPECT_GT(python.size(), 100u) << file;
    EXPECT_TRUE(ours == python) << file << "\n" << FirstDifference(ours, python);
  }
}

TEST(Multistatus, LargeGeneratedAnswersGiveTheEventsPythonGives) {
  for (const char* seed : {"41", "7"}) {
    char path[] = "/tmp/qiv-multistatus-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    RunCommand(Python() + " " + kSource + "/tools/gen_multistatus.py 2M " + path + " " + seed);
    std::string ours = Ours(path), python = Expected(path);
    EXPECT_GT(python.size(), 1000000u);
    EXPECT_TRUE(ours == python) << path << "\n" << FirstDifference(ours, python);
    unlink(path);
  }
}

}  // namespace
}  // namespace QivOssXml

// Memory-mapped files: growth by at least 512 KiB and the cut on close, exact mappings, the append
// mode, the memory-only form, overflowing sizes, the commit probe and the mapping events.
#include "qiv/gui/base/files/memoryfile.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/mapping.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/testing/eventsink.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

class MemoryFileTest : public QivTest::TempFiles {};

TEST_F(MemoryFileTest, PutGrowsByHalfAMebibyteAndCloseCutsToTheBytesWritten) {
  const std::string path = Path("put.bin");
  MemoryFile file;
  ASSERT_TRUE(file.Create(File(path.c_str())));
  EXPECT_EQ(file.GetPtr(), nullptr);
  ASSERT_TRUE(file.Put("0123456789", 10));
  EXPECT_EQ(file.GetCapacity(), 524288u);
  EXPECT_TRUE(file.IsGrown());
  EXPECT_EQ(file.GetUsedSize(), 10u);
  EXPECT_EQ(SizeOf(path), 524288);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Shell("stat -c %s " + path), "10\n");
  EXPECT_EQ(Read(path), "0123456789");
}

TEST_F(MemoryFileTest, CreateWithASizeMapsExactlyThatAndKeepsIt) {
  const std::string path = Path("exact.bin");
  MemoryFile file;
  ASSERT_TRUE(file.Create(File(path.c_str()), 100));
  EXPECT_EQ(file.GetCapacity(), 100u);
  EXPECT_FALSE(file.IsGrown());
  memcpy(file.GetPtr(), "head", 4);
  ASSERT_TRUE(file.Flush());
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Shell("stat -c %s " + path), "100\n");
  EXPECT_EQ(Read(path).substr(0, 4), "head");
}

TEST_F(MemoryFileTest, AppendModeStartsAtTheEndAndWritesBehindIt) {
  const std::string path = Path("append.txt");
  Put(path, "first");
  MemoryFile file;
  ASSERT_TRUE(file.Open(File(path.c_str()), MemoryFile::ModeAppendMap));
  EXPECT_EQ(file.GetCapacity(), 5u);
  EXPECT_EQ(static_cast<char*>(file.GetInx()) - static_cast<char*>(file.GetPtr()), 5);
  EXPECT_EQ(std::string(static_cast<char*>(file.GetPtr()), 5), "first");
  ASSERT_TRUE(file.Put("+more", 5));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Read(path), "first+more");
}

TEST_F(MemoryFileTest, ReadModeMapsTheWholeFileAndAnEmptyFileNothing) {
  const std::string path = Path("r.txt");
  Put(path, "hello");
  MemoryFile file;
  ASSERT_TRUE(file.Open(File(path.c_str())));
  EXPECT_EQ(std::string(static_cast<char*>(file.GetPtr()), file.GetUsedSize()), "hello");
  EXPECT_TRUE(file.IsValidUTF8());
  Put(path + "0", "");
  ASSERT_TRUE(file.Open(File((path + "0").c_str())));
  EXPECT_EQ(file.GetPtr(), nullptr);
  EXPECT_EQ(file.GetUsedSize(), 0u);
  EXPECT_FALSE(file.Open(File(Path("missing").c_str())));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(MemoryFileTest, WritableModesMapTheFileItself) {
  const std::string path = Path("w.bin");
  Put(path, "abc");
  for (MemoryFile::Mode mode : {MemoryFile::ModeWriteMap, MemoryFile::ModeWriteMapShared}) {
    MemoryFile file;
    ASSERT_TRUE(file.Open(File(path.c_str()), mode));
    static_cast<char*>(file.GetPtr())[0] = mode == MemoryFile::ModeWriteMap ? 'X' : 'Y';
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Read(path), mode == MemoryFile::ModeWriteMap ? "Xbc" : "Ybc");
  }
}

TEST_F(MemoryFileTest, TheMemoryOnlyFormNeedsNoFile) {
  MemoryFile file;
  ASSERT_TRUE(file.Open(File(), MemoryFile::ModeCreateTemporary));
  EXPECT_TRUE(file.IsMemoryOnly());
  EXPECT_TRUE(file.Put("abc", 3));
  EXPECT_TRUE(file.Put("def", 3));
  EXPECT_EQ(std::string(static_cast<char*>(file.GetPtr()), file.GetUsedSize()), "abcdef");
  EXPECT_TRUE(file.Flush());
  EXPECT_FALSE(file.OpenMap(MemoryFile::ModeReadMap));
  EXPECT_TRUE(file.Init(4, 1));
  EXPECT_EQ(file.GetCapacity(), 5u);
  EXPECT_FALSE(file.IsGrown());
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetPtr(), nullptr);
}

TEST_F(MemoryFileTest, AnOverflowingSizeWritesNothing) {
  MemoryFile memory;
  ASSERT_TRUE(memory.Open(File(), MemoryFile::ModeCreateTemporary));
  ASSERT_TRUE(memory.Put("ab", 2));
  EXPECT_FALSE(memory.Put("x", ~0ull));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  unsigned long long written = 7;
  EXPECT_FALSE(memory.PutPartial("x", ~0ull - 1, written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_FALSE(memory.Extend(~0ull));
  EXPECT_EQ(memory.GetUsedSize(), 2u);
  EXPECT_FALSE(memory.Init(~0ull, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));

  const std::string path = Path("o.bin");
  MemoryFile file;
  ASSERT_TRUE(file.Create(File(path.c_str())));
  ASSERT_TRUE(file.Put("ab", 2));
  EXPECT_FALSE(file.Put("x", ~0ull));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Read(path), "ab");
}

TEST_F(MemoryFileTest, PutPartialCopiesWhatFits) {
  MemoryFile file;
  ASSERT_TRUE(file.Open(File(), MemoryFile::ModeCreateTemporary));
  unsigned long long written = 0;
  ASSERT_TRUE(file.PutPartial("abcdef", 6, written));
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(file.GetCapacity(), 524288u);
}

std::vector<std::string> g_traced;
bool KeepLine(const char* line) {
  g_traced.push_back(line);
  return true;
}

// A view of a file that was cut short afterwards: the probe's write faults, and the filter takes it.
TEST_F(MemoryFileTest, ProbeWriteByteOnAViewPastTheFilesEndFails) {
  const std::string path = Path("cut.bin");
  MemoryFile file;
  ASSERT_TRUE(file.Create(File(path.c_str()), 65536));
  char* view = static_cast<char*>(file.GetPtr());
  view[10] = 'k';
  EXPECT_TRUE(ProbeWriteByte(view + 10));
  EXPECT_EQ(view[10], 'k');
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  g_traced.clear();
  SetLastError(0);
  EXPECT_FALSE(ProbeWriteByte(view + 65535));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(STG_E_WRITEFAULT));
  bool found = false;
  for (const std::string& line : g_traced)
    found |= line.find("Exception 0xC0000006 (STATUS_IN_PAGE_ERROR) at address 0x") != std::string::npos;
  EXPECT_TRUE(found) << (g_traced.empty() ? "(no trace line)" : g_traced.front());
  file.Close();
}

TEST(InPageErrorFilter, TakesOnlyInPageErrors) {
  EXPECT_EQ(InPageErrorFilter(nullptr, nullptr), EXCEPTION_CONTINUE_SEARCH);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = STATUS_ACCESS_VIOLATION;
  EXCEPTION_POINTERS pointers{&record, nullptr};
  EXPECT_EQ(InPageErrorFilter(&pointers, nullptr), EXCEPTION_CONTINUE_SEARCH);
  record.ExceptionCode = STATUS_IN_PAGE_ERROR;
  EXPECT_EQ(InPageErrorFilter(&pointers, nullptr), EXCEPTION_EXECUTE_HANDLER);
}

// The child: file growth is capped below the first step, so the mapping cannot lengthen the file.
TEST_F(MemoryFileTest, GrowthChild) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs as a child of GrowthFailureIsReported";
  const char* path = getenv("QIV_TEST_GROWTH_FILE");
  ASSERT_NE(path, nullptr);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {65536, 65536};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  MemoryFile file;
  ASSERT_TRUE(file.Create(File(path)));
  EXPECT_FALSE(file.Put("0123456789", 10));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_EQ(file.GetPtr(), nullptr);
  EXPECT_EQ(file.GetCapacity(), 0u);
  EXPECT_TRUE(file.Close());
}

TEST_F(MemoryFileTest, GrowthFailureIsReported) {
  if (respawn::InChild()) GTEST_SKIP();
  const std::string path = Path("capped.bin");
  const respawn::Result child = respawn::Run("MemoryFileTest.GrowthChild", {},
                                             {"LOGTYPE=stdout", "QIV_TEST_GROWTH_FILE=" + path});
  ASSERT_EQ(child.exitStatus, 0) << child.output;
  std::string json;
  size_t at = 0;
  while (at < child.output.size()) {
    size_t end = child.output.find('\n', at);
    if (end == std::string::npos) end = child.output.size();
    const std::string line = child.output.substr(at, end - at);
    if (line.find("Memory mapped file operation failed") != std::string::npos && line[0] == '{') json = line;
    at = end + 1;
  }
  ASSERT_FALSE(json.empty()) << child.output;
  Put(Path("event.json"), json);
  EXPECT_EQ(Shell("jq -r '.message' " + Path("event.json")), "Memory mapped file operation failed (create map)\n");
  EXPECT_EQ(Shell("jq -r '[.. | objects | select(has(\"amount_bytes\"))][0] | \"\\(.pos) \\(.amount_bytes)\"' " +
                  Path("event.json")),
            "0 524288\n")
      << json;
  EXPECT_NE(Shell("jq -r '[.. | objects | select(has(\"error\"))][0].error' " + Path("event.json")), "\n") << json;
  EXPECT_NE(json.find("200"), std::string::npos) << json;
}

// From now on the kernel refuses every shared mapping of a file descriptor (ENODEV), as a file system
// without mappings does; private and anonymous memory stays as it was.
bool RefuseSharedFileMappings() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[3])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_SHARED, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xFFFFFFFFu, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENODEV),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The child: a file that cannot be mapped. Reading modes fall back to a private copy (here its
// shared memory is refused too, event 208); writable modes do not try one and fail with the
// mapping's error.
TEST_F(MemoryFileTest, UnmappableChild) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs as a child of WritableModesRefuseThePrivateCopy";
  const std::string path = Path("unmappable.bin");
  Put(path, "content");
  ASSERT_TRUE(RefuseSharedFileMappings());
  QivTest::RecordingSink sink;
  Internal::IEventSink* old = Internal::SetEventSink(&sink);
  MemoryFile reader;
  EXPECT_FALSE(reader.Open(File(path.c_str()), MemoryFile::ModeReadMap));
  const size_t readerEvents = sink.events.size();
  MemoryFile writer;
  EXPECT_FALSE(writer.Open(File(path.c_str()), MemoryFile::ModeWriteMap));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_FALSE(writer.IsOpen());
  MemoryFile shared;
  EXPECT_FALSE(shared.Open(File(path.c_str()), MemoryFile::ModeWriteMapShared));
  Internal::SetEventSink(old);
  ASSERT_EQ(readerEvents, 2u);
  EXPECT_EQ(sink.events[0].id, 207u);
  EXPECT_EQ(sink.events[0].fields[0], (std::pair<std::string, long long>("mode", 0)));
  EXPECT_EQ(sink.events[0].fields[1], (std::pair<std::string, long long>("init", 7)));
  EXPECT_EQ(sink.events[1].id, 208u);  // the copy was tried
  ASSERT_EQ(sink.events.size(), 4u);
  EXPECT_EQ(sink.events[2].id, 207u);  // no copy for the writable modes
  EXPECT_EQ(sink.events[2].fields[0], (std::pair<std::string, long long>("mode", 8)));
  EXPECT_EQ(sink.events[3].id, 207u);
  EXPECT_EQ(sink.events[3].fields[0], (std::pair<std::string, long long>("mode", 9)));
  EXPECT_EQ(Read(path), "content");
}

TEST_F(MemoryFileTest, WritableModesRefuseThePrivateCopy) {
  if (respawn::InChild()) GTEST_SKIP();
  const respawn::Result child = respawn::Run("MemoryFileTest.UnmappableChild", {}, {});
  EXPECT_EQ(child.exitStatus, 0) << child.output;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// A file that cannot be mapped in place is read through the private copy.
TEST_F(MemoryFileTest, ReadingFallsBackToAPrivateCopy) {
  // Sysfs attributes have a size but no mapping.
  const char* attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (access(attribute, R_OK) != 0) GTEST_SKIP() << "no " << attribute;
  QivTest::RecordingSink sink;
  Internal::IEventSink* old = Internal::SetEventSink(&sink);
  MemoryFile file;
  const bool opened = file.Open(File(attribute), MemoryFile::ModeReadMap);
  Internal::SetEventSink(old);
  ASSERT_TRUE(opened);
  if (sink.events.empty()) GTEST_SKIP() << "this kernel maps the attribute";
  EXPECT_EQ(sink.events[0].id, 207u);
  ASSERT_NE(file.GetPtr(), nullptr);
  EXPECT_NE(std::string(static_cast<char*>(file.GetPtr()), file.GetUsedSize()).find("never"), std::string::npos);
}

TEST_F(MemoryFileTest, MappingFailuresRaiseTheirEvents) {
  QivTest::RecordingSink sink;
  Internal::IEventSink* old = Internal::SetEventSink(&sink);
  // A read-only handle cannot carry a writable mapping: Init reports 201 with its numbers.
  const std::string path = Path("ro.bin");
  Put(path, "abc");
  MemoryFile file;
  ASSERT_TRUE(file.Open(File(path.c_str()), MemoryFile::ModeReadBackup));
  EXPECT_FALSE(file.Init(100, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(file.Extend(10, 3));
  Internal::SetEventSink(old);
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[0].id, 201u);
  EXPECT_EQ(sink.events[0].message, "Memory mapped file operation failed (create map)");
  ASSERT_EQ(sink.events[0].fields.size(), 3u);
  EXPECT_EQ(sink.events[0].fields[2].first, "error");
  EXPECT_EQ(sink.events[0].fields[0], (std::pair<std::string, long long>("pos", 7)));
  EXPECT_EQ(sink.events[0].fields[1], (std::pair<std::string, long long>("init", 100)));
  EXPECT_EQ(sink.events[1].id, 200u);
  EXPECT_EQ(sink.events[1].fields[1], (std::pair<std::string, long long>("amount_bytes", 524288)));
}

}  // namespace

// The library's events as the recording stand-in runtime beside this program sees them.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/earlyplaces.h"
#include "qiv/oss/zip/testing/ziptests.h"

using namespace QivOssZip;

namespace {

// Looks up a function in the runtime without loading it, so the result is null until something
// else has loaded it. Nothing checks Fn against the function's real signature; the caller must
// state it exactly.
template <typename Fn>
Fn RuntimeEntry(const char* name) {
  HMODULE runtime = GetModuleHandleW(u"kestrovan64");
  if (runtime == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(runtime, name)));
}

// Fixture that keeps the registration text apart, then activates level 50 and resets the log, so
// that a test body sees just the events it causes itself.
class ZipTelemetryTest : public QivTest::ZipFiles {
 protected:
  void SetUp() override {
    ZipFiles::SetUp();
    CallAPMGetSyncMark();  // loads the runtime
    // Comparing the log before and after GetId cuts out what the module's first use wrote. The
    // module registers once per process, so for a test that runs after that first use the cut
    // holds no registration lines.
    registration_ = Log();
    module_ = GetQIVZIPTelemetryModule().GetId();
    registration_ = Log().substr(registration_.size());
    auto activate = RuntimeEntry<void (*)(int)>("KestrovanTestActivateLevel");
    ASSERT_NE(activate, nullptr);
    // Level 50 also lets the events at level 60 through, as the expected logs below show.
    activate(50);
    RuntimeEntry<void (*)()>("KestrovanTestReset")();
  }
  static std::string Log() { return RuntimeEntry<const char* (*)()>("KestrovanTestLog")(); }
  // The event lines of this library's module, each without its module number.
  std::string Events() {
    const std::string log = Log();
    // The comma closes the number, so module 1 does not also match module 12.
    const std::string mark = "(" + std::to_string(module_) + ",";
    std::string out;
    size_t start = 0;
    while (start < log.size()) {
      const size_t end = log.find('\n', start);
      const std::string line = log.substr(start, end - start);
      // Lines that register the module or its events do not start with APMEvent and are dropped.
      // With module 7, APMEvent(7,507,50,2) comes out as APMEvent(507,50,2), so expectations do
      // not depend on the number given at run time.
      const size_t open = line.find('(');
      if (line.rfind("APMEvent", 0) == 0 && line.compare(open, mark.size(), mark) == 0)
        out += line.substr(0, open) + "(" + line.substr(open + mark.size()) + "\n";
      start = end + 1;
    }
    return out;
  }
  unsigned module_ = 0;
  std::string registration_;
};

TEST_F(ZipTelemetryTest, TheModuleRegistersItsWholeTableInOrderOnFirstUse) {
  ASSERT_NE(module_, 0u);
  const std::string m = std::to_string(module_);
  const std::string first = "APMRegisterModule(Quendrix Compression Library)=" + m + "\n"
                            "APMModuleRegisterEvent(" + m + ",101,BZip::Compress,(null))\n"
                            "APMModuleRegisterEvent(" + m + ",102,BZip::Decompress,(null))\n"
                            "APMModuleRegisterEvent(" + m + ",201,ContSigDiff::GetSignature,oldfile;sigfile)\n";
  // rfind from position 0 tests for a prefix: nothing may come before the module's own line.
  EXPECT_EQ(registration_.rfind(first, 0), 0u) << registration_;
  const size_t a = registration_.find("APMModuleRegisterEvent(" + m + ",412,DocPackage::SetContent,package;name)\n"
                                      "APMModuleRegisterEvent(" + m + ",424,DocPackage::SetContent,numcontents)\n"
                                      "APMModuleRegisterEvent(" + m + ",413,");
  EXPECT_NE(a, std::string::npos);
  const std::string last = "APMModuleRegisterEvent(" + m + ",513,ZIPArchive::DetectFormat,archive;format)\n"
                           "APMModuleRegisterEvent(" + m + ",601,ZIP::Compress,(null))\n"
                           "APMModuleRegisterEvent(" + m + ",602,ZIP::Decompress,(null))\n";
  EXPECT_NE(registration_.find(last), std::string::npos);
  size_t events = 0;
  for (size_t at = 0; (at = registration_.find("APMModuleRegisterEvent(" + m + ",", at)) != std::string::npos; ++at) ++events;
  // One line per entry of kEvents, so adding an event there means raising this number.
  EXPECT_EQ(events, 55u);
  // Later uses find it registered.
  EXPECT_EQ(GetQIVZIPTelemetryModule().GetId(), module_);
  // SetUp has reset the log since, so a second registration would show up here.
  EXPECT_EQ(Log().find("APMRegisterModule(Quendrix"), std::string::npos);
}

TEST_F(ZipTelemetryTest, EveryOperationReportsOneStartAndOneEndAlsoOnFailure) {
  MakeFile("docs/a.txt", "a");
  const std::string zip = File(Path("t.zip").c_str()).GetName().GetStr();
  const std::string docs = Directory(Path("docs").c_str()).GetName().GetStr();
  const std::string missing = File(Path("missing.zip").c_str()).GetName().GetStr();
  {
    ZIPArchive archive;
    ASSERT_EQ(archive.Create(File(zip.c_str())), S_OK);
    ASSERT_EQ(archive.Compress(Directory(docs.c_str())), S_OK);
    // Compress leaves the back end in create mode and Delete needs append mode. Switch closes and
    // reopens the back end itself, not the ZIPArchive, so no 512 or 511 appears between the 508
    // and 510 pairs.
    EXPECT_EQ(archive.Delete(AnsiStr("nothing")), static_cast<HRESULT>(0x80070490u));
    Blob content;
    EXPECT_EQ(archive.ExtractContent(AnsiStr("a.txt"), content), S_OK);
    ASSERT_EQ(archive.Close(), S_OK);
    // After Close no back end is left, so the Close inside Open returns before its scope and adds
    // no second 512 pair. The missing file's error 2 becomes 0x80070002.
    EXPECT_EQ(archive.Open(File(missing.c_str())), static_cast<HRESULT>(0x80070002u));
  }
  // DetectFormat runs inside Open, so its 513 pair is nested in the 511 pair, and its end is a
  // parameter list with the format name.
  EXPECT_EQ(Events(),
            "APMEventStr(507,50,1," + zip + ")\n"
            "APMEvent(507,50,2)\n"
            "APMEventParam(508,50,1,|" + zip + "|" + docs + ")\n"
            "APMEvent(508,50,2)\n"
            "APMEventParam(510,50,1,|" + zip + "|nothing)\n"
            "APMEvent(510,50,2)\n"
            "APMEventParam(504,50,1,|" + zip + "|a.txt)\n"
            "APMEvent(504,50,2)\n"
            "APMEventStr(512,50,1," + zip + ")\n"
            "APMEvent(512,50,2)\n"
            "APMEventStr(511,50,1," + missing + ")\n"
            "APMEventStr(513,60,1," + missing + ")\n"
            "APMEventParam(513,60,2,|" + missing + "|Unknown)\n"
            "APMEvent(511,50,2)\n");
}

}  // namespace

namespace {

TEST_F(ZipTelemetryTest, BufferAndDeltaFunctionsReportTheirEventsAlsoOnFailure) {
  char out[256];
  unsigned size = sizeof(out);
  EXPECT_EQ(DeflateBuffer2CompressedBufferGZip("abc", 3, out, size, 9), S_OK);
  size = 8;
  // From here on failing calls are mixed in: whatever the result, the log must hold a start and an
  // end.
  EXPECT_EQ(InflateCompressedBuffer2Buffer("bad", 3, out, size), E_INVALIDARG);
  size = sizeof(out);
  EXPECT_EQ(ZipBuffer2CompressedBuffer("abc", 3, out, size, 6), S_OK);
  size = 0;
  EXPECT_EQ(ZipCompressedBuffer2Buffer(out, 3, out, size), E_POINTER);
  size = sizeof(out);
  EXPECT_EQ(BZipBuffer2CompressedBuffer("abc", 3, out, size, 0), E_FAIL);
  EXPECT_EQ(BZipCompressedBuffer2Buffer("abc", 3, out, size), E_UNEXPECTED);
  MakeFile("old", "old content");
  const std::string old = File(Path("old").c_str()).GetName().GetStr();
  const std::string sig = File(Path("sig").c_str()).GetName().GetStr();
  const std::string delta = File(Path("delta").c_str()).GetName().GetStr();
  ContSigDiff diff;
  EXPECT_EQ(diff.GetSignature(File(old.c_str()), File(sig.c_str())), S_OK);
  // The old file also serves as the new one, which is why its path comes first in event 203.
  EXPECT_EQ(diff.GetDelta(File(old.c_str()), File(sig.c_str()), File(delta.c_str())), S_OK);
  // The null arguments pick the overload that reports 206 without texts, not the file one with
  // 205.
  EXPECT_EQ(diff.Patch(nullptr, nullptr, nullptr), E_POINTER);
  ContDiff direct;
  // The call is not implemented, yet its start with three paths and its end are reported.
  EXPECT_EQ(direct.Diff(File(old.c_str()), File(old.c_str()), File(delta.c_str())), E_NOTIMPL);
  EXPECT_EQ(Events(),
            "APMEvent(301,60,1)\nAPMEvent(301,60,2)\n"
            "APMEvent(302,60,1)\nAPMEvent(302,60,2)\n"
            "APMEvent(601,60,1)\nAPMEvent(601,60,2)\n"
            "APMEvent(602,60,1)\nAPMEvent(602,60,2)\n"
            "APMEvent(101,60,1)\nAPMEvent(101,60,2)\n"
            "APMEvent(102,60,1)\nAPMEvent(102,60,2)\n"
            "APMEventParam(201,50,1,|" + old + "|" + sig + ")\nAPMEvent(201,50,2)\n"
            "APMEventParam(203,50,1,|" + old + "|" + sig + "|" + delta + ")\nAPMEvent(203,50,2)\n"
            "APMEvent(206,50,1)\nAPMEvent(206,50,2)\n"
            "APMEventParam(207,50,1,|" + old + "|" + old + "|" + delta + ")\nAPMEvent(207,50,2)\n");
}

}  // namespace

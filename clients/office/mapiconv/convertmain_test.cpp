// The mail converter entry point run as the desktop client runs it: its converter process starts the
// system folder's rundll32 with this module and "ConvertMain", waits for the event and reads the
// status file. The answers are checked beside msgconvert and python3's email; the iCalendar and
// vCard outputs, made by the stand-in Outlook in this process, with python3-icalendar and vobject.
#include "clients/office/mapiconv/convertmain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "clients/office/mapiconv/mapiconvtesting.h"
#include "clients/online/wincx/import/converterprocess.h"
#include "plat/office.h"
#include "plat/shlobj.h"
#include "plat/systime.h"
#include "platform/testing/hostfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace mapiconvtest;

std::string MainSystemFolder() {
  WCHAR buffer[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  EXPECT_GT(length, 0u);
  return AnsiStr(QivGuiBase::WideStr(buffer)).GetStr();
}

class ConverterEntry : public ::testing::Test {
 protected:
  ConversionLock lock_;
  void SetUp() override {
    // rundll32.exe in the layer's system folder, as the system has it.
    const std::string system = QivTest::HostPathOf(MainSystemFolder());
    std::filesystem::create_directories(system);
    const std::string runner = system + "/rundll32.exe";
    std::error_code ignored;
    std::filesystem::remove(runner, ignored);
    std::filesystem::create_symlink(RUNDLL32_TOOL, runner);
  }
  void TearDown() override {
    unsetenv("QIVPLAT_HIDDEN_ENTRIES");
    UnregisterMimeConverter();
  }
  // The call as the desktop client makes it, with the status file's lines after the first.
  HRESULT Call(const char* verb, const std::vector<std::string>& arguments, std::vector<std::string>& lines,
               std::string* raw = nullptr) {
    CX::ConverterProcess process;
    process.addInFile = AnsiStr(("C:" + std::string(OXADDIN_MODULE)).c_str());
    process.verb = AnsiStr(verb);
    for (const std::string& argument : arguments) process.arguments.push_back(AnsiStr(argument.c_str()));
    const HRESULT result = process.Call();
    const std::string text = ReadFile(QivTest::HostPathOf(process.statusFile.GetStr()));
    if (raw != nullptr) *raw = text;
    // The lines after the result line.
    lines.clear();
    size_t at = text.find("\r\n");
    while (at != std::string::npos && at + 2 < text.size()) {
      const size_t end = text.find("\r\n", at + 2);
      lines.push_back(text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2));
      at = end;
    }
    return result;
  }
};

// The local time of an instant in UTC, as the layer converts it, in ISO 8601 without fraction and zone.
std::string LocalIso(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME universal{year, month, 0, day, hour, minute, second, 0};
  FILETIME file{}, local{};
  SYSTEMTIME shown{};
  EXPECT_TRUE(SystemTimeToFileTime(&universal, &file) && FileTimeToLocalFileTime(&file, &local) &&
              FileTimeToSystemTime(&local, &shown));
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", shown.wYear, shown.wMonth, shown.wDay, shown.wHour,
                shown.wMinute, shown.wSecond);
  return text;
}

TEST_F(ConverterEntry, GetInfoWritesTheMailsFactsAsMsgconvertAndEmailReadThem) {
  const std::string message = WriteMessage("info.msg", kFiguresMessage);
  std::vector<std::string> lines;
  std::string raw;
  ASSERT_EQ(Call("GetInfo", {"C:" + message}, lines, &raw), S_OK);
  ASSERT_EQ(lines.size(), 5u) << raw;
  // CR LF lines: the result, then class, subject, delivery time, first attachment and count.
  EXPECT_EQ(raw.rfind("0\r\nIPM.Note\r\nQuarterly figures\r\n", 0), 0u) << raw;
  EXPECT_EQ(raw.find('\n'), raw.find("\r\n") + 1);
  EXPECT_EQ(lines[0], "IPM.Note");
  EXPECT_EQ(lines[2], LocalIso(2024, 3, 1, 10, 21, 0));
  EXPECT_EQ(lines[4], "2");
  // The same facts as msgconvert's MIME shows to python3's email.
  const std::string peer = Scratch("info.peer.eml");
  ASSERT_EQ(std::system(("msgconvert --outfile '" + peer + "' '" + message + "' >/dev/null 2>&1").c_str()), 0);
  const Facts facts = FactsOf(peer);
  EXPECT_EQ("\"" + lines[1] + "\"", facts.Get("subject"));
  EXPECT_EQ("[\"" + lines[3] + "\", \"notes.txt\"]", facts.Get("attachments"));
}

TEST_F(ConverterEntry, AMailWithoutAttachmentsGivesAnEmptyNameAndACountOfZero) {
  const std::string message = WriteMessage("bare.msg", "str 001A IPM.Note\nstr 0037 Bare\ntime 0E06 2023-05-17T08:30:00Z\n");
  std::vector<std::string> lines;
  std::string raw;
  ASSERT_EQ(Call("GetInfo", {"C:" + message, "second", "third is ignored"}, lines, &raw), S_OK);
  EXPECT_EQ(raw, "0\r\nIPM.Note\r\nBare\r\n" + LocalIso(2023, 5, 17, 8, 30, 0) + "\r\n\r\n0\r\n");
}

TEST_F(ConverterEntry, AnUnknownFunctionWritesOnlyNotImplemented) {
  std::vector<std::string> lines;
  std::string raw;
  EXPECT_EQ(Call("getinfo", {"C:\\none.msg"}, lines, &raw), E_NOTIMPL);
  EXPECT_EQ(raw, "2147500033\r\n");
  EXPECT_EQ(Call("Nothing", {}, lines, &raw), E_NOTIMPL);
  EXPECT_EQ(raw, "2147500033\r\n");
}

TEST_F(ConverterEntry, IntoMimeWritesTheMimeFileThroughTheConverterLibrary) {
  const std::string message = WriteMessage("into.msg", kFiguresMessage);
  std::vector<std::string> lines;
  std::string raw;
  // COM knows no converter here: the library named as the second argument serves it.
  ASSERT_EQ(Call("IntoMime", {"C:" + message, "C:" + std::string(MIME_CONVERTER)}, lines, &raw), S_OK) << raw;
  ASSERT_EQ(lines.size(), 1u) << raw;
  const std::string produced = QivTest::HostPathOf(lines[0]);
  EXPECT_EQ(std::filesystem::path(produced).extension().string(), ".eml");
  const Facts facts = FactsOf(produced);
  EXPECT_EQ(facts.Get("subject"), "\"Quarterly figures\"") << facts.json;
  EXPECT_EQ(facts.Get("attachments"), "[\"figures.xlsx\", \"notes.txt\"]");
  std::filesystem::remove(produced);
}

TEST_F(ConverterEntry, WithoutMapiTheCallerGetsMapisResultAndTheEventAtOnce) {
  // MAPI32 of the converter's process lacks its initialisation entry. The caller reads MAPI's result,
  // not its own time-out: the event was set once the line was written.
  const std::string message = WriteMessage("nomapi.msg", kFiguresMessage);
  setenv("QIVPLAT_HIDDEN_ENTRIES", "MAPIInitialize", 1);
  std::vector<std::string> lines;
  std::string raw;
  const HRESULT result = Call("GetInfo", {"C:" + message}, lines, &raw);
  unsetenv("QIVPLAT_HIDDEN_ENTRIES");
  EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(raw, std::to_string(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND))) + "\r\n");
}

// The functions that go through Outlook, run here beside the stand-in Outlook of this process.
TEST_F(ConverterEntry, CalendarAndCardOutputsParseAndASplitTakesAnyNumber) {
  std::string error;
  std::unique_ptr<QivPlat::Office::Hosts> hosts = QivPlat::Office::Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const std::string entry = hosts->AddMail(9, u"Team meeting, room 2");
  const std::string message = Scratch("meeting.msg");
  {
    // The stand-in's own item file, which its OpenSharedItem reads back.
    IDispatch* app = nullptr;
    CLSID outlookClass{};
    ASSERT_TRUE(SUCCEEDED(CLSIDFromProgID(u"Outlook.Application", &outlookClass)));
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(outlookClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                           reinterpret_cast<void**>(&app))));
    IDispatch* space = nullptr;
    QivGuiBase::Invocation(app, 0x110, "GetNamespace", 1, false, 0x400).Arg(1, AnsiStr("MAPI")).Call().Res(&space);
    ASSERT_NE(space, nullptr);
    IDispatch* item = nullptr;
    QivGuiBase::Invocation(space, 0x2109, "GetItemFromID", 2, false, 0x400).Arg(1, AnsiStr(entry.c_str())).Call().Res(&item);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(static_cast<long>(QivGuiBase::Invocation(item, 0xF051, "SaveAs", 2, false, 0x400)
                                    .Arg(1, AnsiStr(("C:" + message).c_str()))
                                    .Arg(2, 9L)
                                    .Call()),
              S_OK);
    item->Release();
    space->Release();
    app->Release();
  }
  struct Case {
    const char* function;
    const char* check;
  } cases[] = {
      {"IntoICS",
       "import icalendar,sys; c=icalendar.Calendar.from_ical(open(sys.argv[1],'rb').read()); "
       "print([str(e.get('summary')) for e in c.walk('VEVENT')])"},
      {"IntoVCF", "import vobject,sys; print([str(vobject.readOne(open(sys.argv[1]).read()).fn.value)])"},
  };
  for (const Case& c : cases) {
    std::vector<AnsiStr> outputs;
    ASSERT_EQ(OxAddIn::RunConversionFunction(AnsiStr(c.function), AnsiStr(("C:" + message).c_str()), AnsiStr(), outputs),
              S_OK)
        << c.function;
    ASSERT_EQ(outputs.size(), 1u);
    const std::string file = QivTest::HostPathOf(outputs[0].GetStr());
    EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"" + std::string(c.check) + "\" '" + file + "' 2>&1"),
              "['Team meeting, room 2']\n")
        << c.function << "\n"
        << ReadFile(file);
  }
  // A split mode that is no number runs as 0: neither body nor attachments, so no output lines.
  std::vector<AnsiStr> outputs;
  EXPECT_EQ(OxAddIn::RunConversionFunction(AnsiStr("SplitMail"), AnsiStr(("C:" + message).c_str()), AnsiStr("six"),
                                           outputs),
            S_OK);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_STREQ(outputs[0].GetStr(), "");
  CoUninitialize();
}

}  // namespace

// The per-thread error record.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "plat/error.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace QivOssXml {
namespace {

// The record belongs to the thread and outlives a test, so a test on the main thread clears it
// first; leftovers would otherwise be joined in front of its messages.
TEST(XmlError, MessagesJoinWithLineFeedsAndReachTheErrorMessage) {
  ClearXmlError();
  // The result is built from the thread's last error: 44444 is 0xAD9C, which HRESULT_FROM_WIN32
  // turns into 0x8007AD9C.
  EXPECT_EQ(SetXmlError("first", 3, 4, "src"), static_cast<HRESULT>(0x8007AD9C));
  EXPECT_EQ(GetLastError(), 44444u);
  EXPECT_EQ(SetXmlError("second", 5, 6, "other"), static_cast<HRESULT>(0x8007AD9C));
  EXPECT_STREQ(CXmlGetLastErrorText().GetStr(), "first\nsecond");
  XmlErrorContext* record = GetXmlErrorContext();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->threadId, GetCurrentThreadId());
  // Only the message accumulates. Line, column and source are overwritten by each call, so the
  // second call's 5, 6 and "other" remain.
  EXPECT_EQ(record->line, 5);
  EXPECT_EQ(record->column, 6);
  EXPECT_STREQ(record->source.GetStr(), "other");
  // SetErrorMessage is given the new message alone, not the joined text, hence "second" without
  // "first".
  EXPECT_STREQ(QivGuiBase::GetErrorMessage(GetLastError()).GetStr(), "second");
  ClearXmlError();
  // SetXmlError puts a line feed in front only when the message is valid, so clearing must leave
  // it invalid or the next text would begin with an empty line.
  EXPECT_TRUE(CXmlGetLastErrorText().IsInvalid());
}

// Each thread has a record of its own, freed when the thread ends: under AddressSanitizer the block
// reads as freed memory afterwards (the records come from the C heap for that).
TEST(XmlError, ThreadsKeepRecordsOfTheirOwn) {
  ClearXmlError();
  SetXmlError("main", 0, 0, "");
  // Each worker writes only the elements at its own index, and the main thread reads them after
  // the joins, so no lock is needed.
  std::string seen[2];
  XmlErrorContext* records[2] = {};
  DWORD ids[2] = {};
  auto work = [&](int i) {
    for (int n = 0; n < 200; ++n) SetXmlError(i == 0 ? "zero" : "one", n, n, "");
    // The text is copied while the worker still runs, because its record is freed when the thread
    // ends.
    seen[i] = CXmlGetLastErrorText().GetStr();
    // After the join this pointer may be compared or checked for poisoning, but not dereferenced.
    records[i] = GetXmlErrorContext();
    ids[i] = GetCurrentThreadId();
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    std::string expected;
    // The first word has no line feed before it: 200 times "zero" gives 800 letters and 199 line
    // feeds.
    for (int n = 0; n < 200; ++n) expected += std::string(n == 0 ? "" : "\n") + (i == 0 ? "zero" : "one");
    EXPECT_EQ(seen[i], expected);
    ASSERT_NE(records[i], nullptr);
  }
  EXPECT_NE(records[0], records[1]);
  EXPECT_NE(ids[0], ids[1]);
#if defined(__SANITIZE_ADDRESS__)
  // Both threads have ended: their records are freed memory now.
  for (XmlErrorContext* record : records) EXPECT_TRUE(__asan_address_is_poisoned(record));
  EXPECT_FALSE(__asan_address_is_poisoned(GetXmlErrorContext()));
#endif
  EXPECT_STREQ(CXmlGetLastErrorText().GetStr(), "main");
}

// Parses on several threads at once record only their own failures.
TEST(XmlError, ParsesOnThreadsDoNotMixTheirMessages) {
  struct Quiet : IQIVSaxContentHandler {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CheckParser(_XmlLibParser) override { return S_OK; }
    HRESULT SetValueEncoding(_XmlLibEncoding) override { return S_OK; }
    HRESULT GetValueEncoding(_XmlLibEncoding&) override { return E_NOTIMPL; }
    HRESULT Error(int, int, const AnsiStr&, LONG) override { return S_OK; }
    // Letting the error pass keeps the handler from deciding the result, so the reader's own check
    // of well-formedness reports the failure.
    HRESULT FatalError(int, int, const AnsiStr&, LONG) override { return S_OK; }
    HRESULT IgnorableWarning(int, int, const AnsiStr&, LONG) override { return S_OK; }
    HRESULT StartPrefixMapping(const AnsiSubStr&, const AnsiSubStr&) override { return S_OK; }
    HRESULT EndPrefixMapping(const AnsiSubStr&) override { return S_OK; }
    HRESULT StartDocument() override { return S_OK; }
    HRESULT EndDocument() override { return S_OK; }
    HRESULT StartElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&, IQIVSaxAttributes*) override { return S_OK; }
    HRESULT EndElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&) override { return S_OK; }
    HRESULT Characters(const AnsiSubStr&) override { return S_OK; }
  };
  std::string seen[4];
  auto work = [&](int i) {
    Quiet handler;
    CSaxReader* reader = nullptr;
    CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader);
    reader->SetContentHandler(&handler);
    // Thread 0 parses "<t0></u0>", whose end tag does not match, so every parse fails with a
    // message that names the tags.
    std::string text = "<t" + std::to_string(i) + "></u" + std::to_string(i) + ">";
    for (int n = 0; n < 50; ++n) reader->Parse(text.c_str());
    seen[i] = CXmlGetLastErrorText().GetStr();
    // The reader's destructor calls Release on the handler, so the reader has to go before the
    // handler leaves the stack.
    reader->Release();
  };
  std::thread threads[4] = {std::thread(work, 0), std::thread(work, 1), std::thread(work, 2), std::thread(work, 3)};
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    // Each parse starts with an empty record: one message, naming this thread's own tags.
    EXPECT_EQ(seen[i].find('\n'), std::string::npos) << seen[i];
    EXPECT_NE(seen[i].find("t" + std::to_string(i)), std::string::npos) << seen[i];
    for (int j = 0; j < 4; ++j) {
      if (j != i) {
        // The space after the name matches how libxml2 words a tag mismatch, with the opening
        // tag's name followed by more text.
        EXPECT_EQ(seen[i].find("t" + std::to_string(j) + " "), std::string::npos) << seen[i];
      }
    }
  }
}

}  // namespace
}  // namespace QivOssXml

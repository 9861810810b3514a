// The cleaned error texts.
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/error.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

TEST(CleanMessageText, TrimsTheEdgesAndTheTrailingPunctuationOrGivesTheFallback) {
  const struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"  Bad thing. \r\n", "Bad thing"},
      {"What?!;:,", "What"},
      {". . .  ", "communication error"},
      {"", "communication error"},
      {"\t \n", "communication error"},
      {"...leading stays.", "...leading stays"},
      {"HTTP 404 [Not Found]", "HTTP 404 [Not Found]"},
      {"a.b", "a.b"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(QivTP::CleanMessageText(QivGuiBase::AnsiStr(c.text), QivGuiBase::AnsiStr("communication error")).GetStr(),
                 c.result)
        << "[" << c.text << "]";
  }
  EXPECT_STREQ(QivTP::CleanMessageText(QivGuiBase::AnsiStr(" ! "), QivGuiBase::AnsiStr("")).GetStr(), "");
}

using QivTest::S;

TEST(AssignErrorInformation, FirstReasonWinsAndTheSystemTextIsCleaned) {
  QivTest::TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  QivGuiBase::AnsiStr error;
  QivTP::AssignErrorInformation(static_cast<LONG>(0x80070005u), error, "Saving the item failed");
  const std::string denied = S(QivGuiBase::CleanStrPunct(
      QivGuiBase::GetErrorMessage(0x80070005u, nullptr, nullptr, false, 0, 1)));
  ASSERT_FALSE(denied.empty());
  EXPECT_EQ(S(error), "Saving the item failed (" + denied + ")");
  EXPECT_EQ(S(error).find(".)"), std::string::npos);
  QivTP::AssignErrorInformation(static_cast<LONG>(0x80004005u), error, "Later step");
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(S(error), "Saving the item failed (" + denied + ")");
  const auto& lines = QivTest::TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("|OUTL|           |Saving the item failed ("), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("|OUTL|           |Later step|Saving the item failed ("), std::string::npos) << lines[1];
}

TEST(AssignErrorInformation, SystemCodesBecomeStatuses) {
  struct Case {
    DWORD code;
    LONG status;
  };
  const Case cases[] = {{0, E_FAIL}, {2, static_cast<LONG>(0x80070002u)}, {0x80040109u, static_cast<LONG>(0x80040109u)},
                        {0x12345, static_cast<LONG>(0x80072345u)}};
  for (const Case& c : cases) {
    LONG status = 0;
    QivGuiBase::AnsiStr error;
    QivTP::AssignErrorInformation(&status, &error, c.code, "Opening failed");
    EXPECT_EQ(status, c.status) << c.code;
    EXPECT_EQ(S(error).rfind("Opening failed", 0), 0u) << S(error);
  }
  LONG status = 0;
  QivGuiBase::AnsiStr error;
  QivTP::AssignErrorInformation(&status, &error, 2, "");
  EXPECT_FALSE(S(error).empty());
  EXPECT_EQ(S(error).find('('), std::string::npos) << "the system text alone";
  QivTP::AssignErrorInformation(nullptr, nullptr, 2, "ignored");
}

class PersistErrorInformation : public QivTest::TempFiles {};

TEST_F(PersistErrorInformation, WritesTheCleanedTextAFullStopAndAZeroByte) {
  const std::string path = Path("errors.txt");
  Put(path, "an older and longer text that must go");
  QivTP::PersistErrorInformation(QivGuiBase::File(path.c_str()), "Reading property list failed.");
  EXPECT_EQ(Read(path), std::string("Reading property list failed.\0", 30));
  QivTest::TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  QivTP::PersistErrorInformation(QivGuiBase::File(Path("missing/errors.txt").c_str()), "x");
  QivGuiTrace::TraceSetStrHandler(nullptr);
  ASSERT_EQ(QivTest::TraceLines().size(), 1u);
  EXPECT_NE(QivTest::TraceLines()[0].find("|OUTL|     create|"), std::string::npos);
}

}  // namespace

// The texts of the work states and the root flags, as the trace shows them.
#include "clients/sync/filesystem/logtext/statetext.h"

#include <gtest/gtest.h>

#include "qiv/gui/base/strings/ansistr.h"

namespace {

using QivGuiBase::AnsiStr;

TEST(StateTexts, StatesAndFlagsReadAsTheTraceShowsThem) {
  EXPECT_STREQ(Tyvo::WorkState2Str(5), "0005");
  EXPECT_STREQ(Tyvo::WorkState2Str(-3), "-003");
  EXPECT_STREQ(Tyvo::WorkState2Str(1), "IDLE");
  EXPECT_STREQ(Tyvo::WorkState2Str(1, true), "red! IDLE");
  EXPECT_STREQ(Tyvo::WorkState2Str(1, false), "blue IDLE");
  EXPECT_STREQ(Tyvo::WorkState2Str(3, true), "any loads");
  EXPECT_STREQ(Tyvo::WorkState2Str(2, false), "    todos");
  EXPECT_STREQ(Tyvo::WorkState2Str(9, true), "red! 0009");
  EXPECT_STREQ(Tyvo::RootFlags2Str(0x211), "[BOOT][CREATED][INVALID]");
  EXPECT_STREQ(Tyvo::RootFlags2Str(0), "");
  // Bits above NUKE are not printed; a value that is no single flag has no word of its own.
  EXPECT_STREQ(Tyvo::RootFlags2Str(0x400 | 0x800 | 0x80000000u), "[NUKE]");
  EXPECT_STREQ(Tyvo::RootFlag2Str(0x3), "[????]");
  AnsiStr text("x");
  Tyvo::RootFlag2Str(0x4, 0x4, text);
  Tyvo::RootFlag2Str(0x4, 0x8, text);
  EXPECT_STREQ(text, "x[CONNECT]");
}

}  // namespace

// The frame's loader: its close asks before discarding only when told to prompt, and the status every
// object of the browser host reports.
#include "clients/online/wincx/host/bits.h"

#include <gtest/gtest.h>

#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

TEST(Bits, OnlyAPromptingCloseAsksAndOutsideASessionItIsCancelled) {
  IOleCommandTarget* bits = nullptr;
  ASSERT_EQ(CX::CreateBits(&bits), S_OK);
  const size_t before = QivNatTest::LoggedEvents("Discard Changes?").size();
  EXPECT_EQ(bits->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(bits->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(QivNatTest::LoggedEvents("Discard Changes?").size(), before);
  // Nobody can answer the box here: it takes its default, which is no OK.
  EXPECT_EQ(bits->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_PROMPTUSER, nullptr, nullptr), OLE_E_PROMPTSAVECANCELLED);
  EXPECT_EQ(QivNatTest::LoggedEvents("Discard Changes?").size(), before + 1);
  // NEW without the frame to dress has nothing to answer for; a command the loader lacks is refused.
  EXPECT_EQ(bits->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(bits->Exec(nullptr, OLECMDID_SAVE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);

  OLECMD commands[3] = {{OLECMDID_CLOSE, 3}, {OLECMDID_NEW, 1}, {OLECMDID_REFRESH, 2}};
  EXPECT_EQ(bits->QueryStatus(nullptr, 3, commands, nullptr), S_OK);
  for (const OLECMD& command : commands) EXPECT_EQ(command.cmdf, 0u) << command.cmdID;
  const GUID group = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(bits->QueryStatus(&group, 3, commands, nullptr), OLECMDERR_E_UNKNOWNGROUP);
  bits->Release();
}

}  // namespace

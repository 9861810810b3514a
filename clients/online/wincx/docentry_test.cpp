// The removal of a document entry's data source: gone, missing and held files.
#include "clients/online/wincx/docentry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clients/monitoring/transaction/montransaction.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/fileholder.h"

namespace {

using QivGuiBase::AnsiStr;

TEST(DocEntryCleanUp, TheDataSourceGoesOrTheFailureIsReported) {
  const QivGuiBase::Directory temp(QivGuiBase::DirectoryTemporary);
  const QivGuiBase::File source(temp, AnsiStr("source.docx"));
  std::string host = std::string(source.GetName().GetStr()).substr(2);  // drive C: is the host's root
  for (char& c : host)
    if (c == '\\') c = '/';
  std::ofstream(host) << "x";
  ASSERT_TRUE(source.ExistsAsFile());
  Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
  {
    QivTest::FileHolder holder(QivGuiBase::WideStr(source.GetName()).GetStr());
    ASSERT_TRUE(holder.Held());
    CX::DocEntry held(source.GetName());
    EXPECT_FALSE(held.RemoveDataSource(transaction));
    ASSERT_EQ(held.GetFailures().size(), 1u);
    EXPECT_EQ(held.GetFailures()[0].what, "data source");
    EXPECT_EQ(held.GetFailures()[0].transaction, &transaction);
  }
  CX::DocEntry entry(source.GetName());
  EXPECT_TRUE(entry.RemoveDataSource(transaction));
  EXPECT_FALSE(source.ExistsAsFile());
  // Nothing there, or nothing recorded: nothing fails.
  EXPECT_TRUE(entry.RemoveDataSource(transaction));
  CX::DocEntry none{AnsiStr("")};
  EXPECT_TRUE(none.RemoveDataSource(transaction));
  EXPECT_TRUE(entry.GetFailures().empty());
}

}  // namespace

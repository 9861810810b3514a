// The add-in server's document lookup in the stand-in hosts it is loaded into.
#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"

namespace {

using QivPlat::Office::Host;
using tpoffice::Recorder;

class DocumentLookup : public tpoffice::HostsFixture {};

TEST_F(DocumentLookup, WordCountsOneWindowBesideItsDocuments) {
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  unsigned windows = 7;
  unsigned documents = 7;
  bool counted = false;
  OnHosts([&] { counted = server->DocumentCounts(windows, documents); });
  EXPECT_TRUE(counted);
  EXPECT_EQ(windows, 1u);
  EXPECT_EQ(documents, 0u);
}

TEST_F(DocumentLookup, OutlookTakesAZeroWindowNameForAFileNameAndTheDotForTheActiveWindow) {
  Recorder* server = Load(Host::Outlook);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  hosts_->ClearCalls();
  IDispatch* found = nullptr;
  bool answer = true;
  OnHosts([&] { answer = server->SpecificDocument(&found, QivGuiBase::File(QivGuiBase::AnsiStr("")), "/0/"); });
  EXPECT_FALSE(answer);
  EXPECT_EQ(found, nullptr);
  // Neither window collection was searched: the name went the way of a file, which is no item file.
  for (const auto& call : CallsOf("Outlook.Application")) EXPECT_TRUE(call.dispid != 281 && call.dispid != 282) << call.dispid;

  OnHosts([&] {
    answer = server->SpecificDocument(&found, QivGuiBase::File(QivGuiBase::AnsiStr("")), ".");
    if (found != nullptr) found->Release();
  });
  EXPECT_TRUE(answer);
  bool asked = false;
  for (const auto& call : CallsOf("Outlook.Application")) asked = asked || call.dispid == 287;
  EXPECT_TRUE(asked);
}

}  // namespace

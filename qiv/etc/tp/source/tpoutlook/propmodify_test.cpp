#include "qiv/etc/tp/source/tpoutlook/propmodify.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "plat/com.h"
#include "plat/office.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/kvmap.h"

namespace {

using QivPlat::Office::Host;
using QivPlat::Office::Hosts;
using QivTest::S;
using QivTest::TraceLines;

struct ModifyPropRelease {
  void operator()(QivPlat::IMemoryMapiProp* prop) const { prop->Release(); }
};
using HeldProp = std::unique_ptr<QivPlat::IMemoryMapiProp, ModifyPropRelease>;

constexpr ULONG kBody = PROP_TAG(PT_UNICODE, 0x1000), kTopic = PROP_TAG(PT_UNICODE, 0x0070),
                kSubmitted = PROP_TAG(PT_SYSTIME, 0x0039);

class ItemProperties : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    id_ = hosts_->AddMail(6, u"Offer");
    prop_.reset(hosts_->MapiObject(id_));
    ASSERT_NE(prop_, nullptr);
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    prop_.reset();
    hosts_.reset();
    CoUninitialize();
    TempFiles::TearDown();
  }
  static QivGuiBase::KVMap Dict(const std::string& json) {
    QivGuiBase::Val value;
    QivGuiBase::AnsiStr error;
    EXPECT_TRUE(QivGuiBase::JSON2Val(QivGuiBase::AnsiStr(json.c_str()), value, error)) << S(error);
    return value.GetDic();
  }
  // The call on the hosts' thread with the mail as the item.
  unsigned Run(const std::string& json, LONG index = 1, QivGuiBase::KVMap* output = nullptr) {
    const QivGuiBase::KVMap wanted = Dict(json);
    unsigned count = 0;
    hosts_->Run([&] {
      IDispatch* outlook = hosts_->Application(Host::Outlook);
      IDispatch* space = nullptr;
      IDispatch* mail = nullptr;
      {
        QivGuiBase::Invocation call(outlook, 0x110, nullptr, 1, true, LOCALE_USER_DEFAULT);
        call.Arg(1, QivGuiBase::AnsiStr("MAPI")).Call().Res(&space);
      }
      {
        QivGuiBase::Invocation call(space, 0x2109, nullptr, 1, true, LOCALE_USER_DEFAULT);
        call.Arg(1, QivGuiBase::AnsiStr(id_.c_str())).Call().Res(&mail);
      }
      ASSERT_NE(mail, nullptr);
      count = QivTP::OUTL_ItemProperties(status_, error_, mail, QivGuiBase::Directory(dir_.c_str()), false, false,
                                         index, wanted, output);
      mail->Release();
      space->Release();
      outlook->Release();
    });
    return count;
  }
  std::string Text(ULONG tag) {
    SPropTagArray tags{1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    std::string text = "<missing>";
    hosts_->Run([&] {
      if (SUCCEEDED(prop_->GetProps(&tags, MAPI_UNICODE, &count, &values)) && count == 1 &&
          PROP_TYPE(values[0].ulPropTag) == PT_UNICODE)
        text = S(QivGuiBase::AnsiStr(reinterpret_cast<const char16_t*>(values[0].Value.lpszW)));
      MAPIFreeBuffer(values);
    });
    return text;
  }
  bool Has(ULONG tag) {
    SPropTagArray tags{1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    bool found = false;
    hosts_->Run([&] {
      found = SUCCEEDED(prop_->GetProps(&tags, MAPI_UNICODE, &count, &values)) && count == 1 &&
              values[0].ulPropTag == tag;
      MAPIFreeBuffer(values);
    });
    return found;
  }
  static bool Traced(const std::string& part) {
    for (const std::string& line : TraceLines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // The report's JSON as python3 reads it after the byte order mark, re-dumped with sorted keys.
  std::string Report(const std::string& name) {
    const std::string bytes = Read(Path(name));
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    return Shell("python3 -c \"import json,sys; b=open(sys.argv[1],'rb').read(); assert b[:3]==b'\\xef\\xbb\\xbf'; "
                 "print(json.dumps(json.loads(b[3:].decode('utf-8')), sort_keys=True))\" '" +
                 Path(name) + "'");
  }

  std::unique_ptr<Hosts> hosts_;
  std::string id_;
  HeldProp prop_;
  LONG status_ = S_OK;
  QivGuiBase::AnsiStr error_;
};

TEST_F(ItemProperties, OnlyTheTablesWriteAndSaveNothing) {
  EXPECT_EQ(Run(R"({"propsets":["{00020329-0000-0000-C000-000000000046}"],"proplids":[1],"propnams":["x"]})"), 0u);
  EXPECT_EQ(prop_->SaveCount(), 0u);
  EXPECT_EQ(status_, S_OK);
}

TEST_F(ItemProperties, OnlyDifferingValuesAreWrittenAndTheItemIsSavedOnce) {
  EXPECT_EQ(Run(R"({"M0037001F":"Offer","M1000001F":"Body text","m0070001f":"ignored","M0070001f":"Topic"})"), 2u);
  EXPECT_EQ(prop_->SaveCount(), 1u);
  EXPECT_EQ(Text(PR_SUBJECT), "Offer");
  EXPECT_EQ(Text(kBody), "Body text");
  EXPECT_EQ(Text(kTopic), "Topic");
  EXPECT_TRUE(Traced("| 2 of 3 properties saved"));
  EXPECT_EQ(Run(R"({"M0037001F":"Counter-offer"})"), 1u);
  EXPECT_EQ(Text(PR_SUBJECT), "Counter-offer");
  EXPECT_EQ(prop_->SaveCount(), 2u);
}

TEST_F(ItemProperties, KeyProblemsAreReportedPerKeyAndTheRunGoesOn) {
  EXPECT_EQ(Run(R"({"propsets":["00020329-0000-0000-C000-000000000046"],"proplids":[33000],
                    "L0003_5_0":7,"L0003_0_0_1":7,"M0037G01F":"x","M0037_001F":"x","M1000001F":"after"})"),
            1u);
  EXPECT_EQ(Text(kBody), "after");
  EXPECT_EQ(Report("[000].errors.json"),
            "{\"L0003_0_0_1\": [\"Too many key parts\"], \"L0003_5_0\": [\"Property set 5 is undefined\"], "
            "\"M0037G01F\": [\"Invalid key part\"], \"M0037_001F\": [\"Too many key parts\"]}\n");
}

TEST_F(ItemProperties, ANamedPropertyTheItemLacksIsCreatedAndWritten) {
  EXPECT_EQ(Run(R"({"propsets":["{00020329-0000-0000-C000-000000000046}"],"propnams":["Project"],
                    "N001F_0_0":"Alpha"})"),
            1u);
  GUID set = {0x00020329u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  MAPINAMEID name{&set, MNID_STRING, {}};
  name.Kind.lpwstrName = const_cast<LPWSTR>(u"Project");
  LPMAPINAMEID names[] = {&name};
  LPSPropTagArray tags = nullptr;
  hosts_->Run([&] { EXPECT_EQ(prop_->GetIDsFromNames(1, names, 0, &tags), S_OK); });
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(Text(CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_UNICODE)), "Alpha");
  MAPIFreeBuffer(tags);
}

TEST_F(ItemProperties, AMissingPropertyEqualsAnEmptyTextWhenComparingButIsWrittenWhenModifying) {
  QivGuiBase::KVMap output;
  EXPECT_EQ(Run(R"({"M1000001F":""})", 1, &output), 0u);
  EXPECT_FALSE(output.IsValid());
  EXPECT_EQ(Run(R"({"M0037001F":"Other"})", 1, &output), 1u);
  EXPECT_EQ(S(output.Get("M0037001F").GetStr()), "Offer") << "comparing gives the current value";
  EXPECT_EQ(prop_->SaveCount(), 0u);
  EXPECT_EQ(Run(R"({"M1000001F":""})"), 1u);
  EXPECT_EQ(Text(kBody), "");
}

TEST_F(ItemProperties, AZeroTimeDeletesAnExistingPropertyAndTracesItsOldValue) {
  hosts_->Run([&] {
    SPropValue when{};
    when.ulPropTag = kSubmitted;
    when.Value.ft.dwHighDateTime = 0x01D9A000u;
    ASSERT_EQ(prop_->SetProps(1, &when, nullptr), S_OK);
  });
  EXPECT_EQ(Run(R"({"M00390040":""})"), 1u);
  EXPECT_FALSE(Has(kSubmitted));
  bool traced = false;
  for (const std::string& line : TraceLines())
    traced = traced || (line.find("|OUTL|           |00390040|    |    |\"") != std::string::npos &&
                        line.find("|deleting|") != std::string::npos);
  EXPECT_TRUE(traced);
  TraceLines().clear();
  EXPECT_EQ(Run(R"({"M00390040":null})"), 0u) << "an absent property is left alone";
  EXPECT_FALSE(Traced("deleting"));
}

TEST_F(ItemProperties, TheReportIsNumberedByTheIndexAndBeginsWithAByteOrderMark) {
  Run(R"({"L0003_0_0":1})", 3);
  EXPECT_FALSE(std::filesystem::exists(Path("[000].errors.json")));
  EXPECT_EQ(Report("[002].errors.json"), "{\"L0003_0_0\": [\"Property set 0 is undefined\"]}\n");
}

TEST_F(ItemProperties, ASelectionIsModifiedItemByItemFromTheIndexOn) {
  const std::string second = hosts_->AddMail(6, u"Second");
  HeldProp other(hosts_->MapiObject(second));
  hosts_->Select({id_, second});
  const QivGuiBase::KVMap wanted = Dict(R"({"M0070001F":"Topic"})");
  auto modify = [&](LONG index) {
    unsigned count = 0;
    hosts_->Run([&] {
      IDispatch* outlook = hosts_->Application(Host::Outlook);
      IDispatch* explorer = nullptr;
      QivGuiBase::Invocation(outlook, 0x111, nullptr, 0, true, LOCALE_USER_DEFAULT).Call().Res(&explorer);
      ASSERT_NE(explorer, nullptr);
      count = QivTP::OUTL_ModifyItems(status_, error_, explorer, QivGuiBase::Directory(dir_.c_str()), false, false,
                                      index, wanted);
      explorer->Release();
      outlook->Release();
    });
    return count;
  };
  EXPECT_EQ(modify(1), 1u) << "a non-negative index takes the one item after it";
  EXPECT_EQ(other->SaveCount(), 1u);
  EXPECT_EQ(prop_->SaveCount(), 0u);
  EXPECT_EQ(modify(-1), 1u) << "the second already has its topic";
  EXPECT_EQ(prop_->SaveCount(), 1u);
  EXPECT_TRUE(Traced("| selection count = 2"));
}

TEST(PropertyKeys, TheGrammarTakesHexadecimalPartsAndMissingOnesAreZero) {
  struct Case {
    const char* key;
    char letter;
    ULONG a, b, c;
    const char* error;
  } cases[] = {
      {"M0037001F", 'M', 0x0037001F, 0, 0, nullptr}, {"L3_a_B", 'L', 3, 10, 11, nullptr},
      {"N001f", 'N', 0x1F, 0, 0, nullptr},           {"L", 'L', 0, 0, 0, nullptr},
      {"L1__2", 'L', 1, 0, 2, nullptr},              {"L1_2_3_4", 'L', 1, 2, 3, "Too many key parts"},
      {"M1_2", 'M', 1, 0, 0, "Too many key parts"},  {"N1G", 'N', 1, 0, 0, "Invalid key part"},
      {"M123456789", 'M', 0x12345678, 0, 0, "Invalid key part"}, {"X12", 0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    const QivTP::OutlookPropertyKey key = QivTP::OUTL_ParsePropertyKey(c.key);
    EXPECT_EQ(key.letter, c.letter) << c.key;
    EXPECT_EQ(key.parts[0], c.a) << c.key;
    EXPECT_EQ(key.parts[1], c.b) << c.key;
    EXPECT_EQ(key.parts[2], c.c) << c.key;
    EXPECT_STREQ(key.error != nullptr ? key.error : "", c.error != nullptr ? c.error : "") << c.key;
  }
}

}  // namespace

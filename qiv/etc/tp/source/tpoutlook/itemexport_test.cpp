#include "qiv/etc/tp/source/tpoutlook/itemexport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "plat/com.h"
#include "plat/office.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivPlat::Office::Host;
using QivPlat::Office::Hosts;
using QivTest::S;

struct PropRelease {
  void operator()(QivPlat::IMemoryMapiProp* prop) const { prop->Release(); }
};

class ItemExport : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
  }
  void TearDown() override {
    hosts_.reset();
    CoUninitialize();
    TempFiles::TearDown();
  }

  // A mail with a named property of a string name and one of a numeric id, each with a value.
  std::string Mail(const std::u16string& subject) {
    const std::string id = hosts_->AddMail(6, subject);
    std::unique_ptr<QivPlat::IMemoryMapiProp, PropRelease> prop(hosts_->MapiObject(id));
    GUID set = {0x00020329u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    MAPINAMEID byName{&set, MNID_STRING, {}};
    byName.Kind.lpwstrName = const_cast<LPWSTR>(u"Keywords");
    MAPINAMEID byId{&set, MNID_ID, {}};
    byId.Kind.lID = 0x8520;
    LPMAPINAMEID names[] = {&byName, &byId};
    LPSPropTagArray tags = nullptr;
    EXPECT_EQ(prop->GetIDsFromNames(2, names, MAPI_CREATE, &tags), S_OK);
    SPropValue values[2] = {};
    values[0].ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_UNICODE);
    values[0].Value.lpszW = const_cast<LPWSTR>(u"urgent");
    values[1].ulPropTag = CHANGE_PROP_TYPE(tags->aulPropTag[1], PT_LONG);
    values[1].Value.l = -5;
    EXPECT_EQ(prop->SetProps(2, values, nullptr), S_OK);
    MAPIFreeBuffer(tags);
    return id;
  }

  // Runs the export on the hosts' thread with the active explorer or inspector as the context.
  void Export(bool inspector, LONG index, const char* definition, LONG& status, QivGuiBase::AnsiStr& error,
              IDispatch* cleanup = nullptr) {
    hosts_->Run([&] {
      IDispatch* outlook = hosts_->Application(Host::Outlook);
      IDispatch* context = nullptr;
      {
        QivGuiBase::Invocation call(outlook, inspector ? 0x112 : 0x111, nullptr, 0, true, LOCALE_USER_DEFAULT);
        call.Call().Res(&context);
      }
      ASSERT_NE(context, nullptr);
      QivTP::OUTL_Items(status, error, context, QivGuiBase::Directory(dir_.c_str()), false, false, index, definition,
                        false, cleanup, nullptr, nullptr, nullptr, nullptr, nullptr);
      context->Release();
      outlook->Release();
    });
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  std::string JsonOk(const std::string& name) const {
    return Shell("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + Path(name) + "' && echo ok");
  }

  std::unique_ptr<Hosts> hosts_;
};

// Subject and class are text properties, the entry id binary; the two named ones come after.
constexpr const char* kDefinitions =
    "{\"propcount\":5,\"custcount\":2,\"namecount\":2,\"C8000001F\":\"Keywords\",\"C80010003\":\"8520\","
    "\"tags\":[1703967,3604511,268370178,2147483679,2147549187]}";

TEST_F(ItemExport, SelectionOfThreeWritesThreeDefinitionFilesAndAnIndexOnlyItsOwn) {
  hosts_->Select({Mail(u"one"), Mail(u"two"), Mail(u"three")});
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(false, -1, nullptr, status, error);
  EXPECT_GE(status, 0) << S(error);
  for (const char* name : {"[000].defs.json", "[001].defs.json", "[002].defs.json"}) {
    ASSERT_TRUE(Exists(name)) << name;
    EXPECT_EQ(Read(Path(name)), kDefinitions) << name;
    EXPECT_EQ(JsonOk(name), "ok\n");
  }
  EXPECT_FALSE(Exists("[003].defs.json"));
  for (const char* name : {"[000].defs.json", "[001].defs.json", "[002].defs.json"}) std::filesystem::remove(Path(name));
  Export(false, 1, nullptr, status, error);
  EXPECT_FALSE(Exists("[000].defs.json"));
  EXPECT_TRUE(Exists("[001].defs.json"));
  EXPECT_FALSE(Exists("[002].defs.json"));
}

TEST_F(ItemExport, DefinitionTextsSelectTheValues) {
  hosts_->Select({Mail(u"Quarterly \u00e9")});
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(false, -1, "[]", status, error);
  EXPECT_EQ(Read(Path("[000].vals.json")), "{}");
  // A piece that is no number and a 0 are dropped; a tag the item lacks is written as null.
  Export(false, -1, " [ 3604511, x ,0, 2147549187,235405315 ] ", status, error);
  EXPECT_GE(status, 0) << S(error);
  EXPECT_EQ(Read(Path("[000].vals.json")),
            "{\"M0037001F\":\"Quarterly \\u00e9\",\"M80010003\":-5,\"M0E08000A\":null}");
  EXPECT_EQ(JsonOk("[000].vals.json"), "ok\n");
  EXPECT_FALSE(Exists("[000].defs.json"));
}

TEST_F(ItemExport, TheDefinitionReaderKeepsNumbersOnly) {
  EXPECT_EQ(QivTP::OUTL_ReadDefinitionTags("[1,x,0,2]"), (std::vector<ULONG>{1, 2}));
  EXPECT_EQ(QivTP::OUTL_ReadDefinitionTags("[]"), std::vector<ULONG>{});
  EXPECT_EQ(QivTP::OUTL_ReadDefinitionTags("7"), std::vector<ULONG>{}) << "at most half the length: 1 / 2 = 0";
  EXPECT_EQ(QivTP::OUTL_ReadDefinitionTags(" 7"), std::vector<ULONG>{7});
  EXPECT_EQ(QivTP::OUTL_ReadDefinitionTags("[7,8,9]"), (std::vector<ULONG>{7, 8, 9}));
  EXPECT_EQ(QivTP::OUTL_ReadDefinitionTags("[1,2,3,4,5,6,7,8,9]").size(), 9u);
  EXPECT_EQ(QivTP::OUTL_ReadDefinitionTags("1,2,3,4,5,6,7,8,9,10,11").size(), 11u);
  EXPECT_EQ(QivTP::OUTL_ReadDefinitionTags(nullptr), std::vector<ULONG>{});
}

TEST_F(ItemExport, InspectorGivesNumberZeroAndACleanupFolderNoFiles) {
  const std::string second = Mail(u"second");
  hosts_->Select({Mail(u"first"), second});
  hosts_->Inspect(second);
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(true, 1, nullptr, status, error);
  EXPECT_TRUE(Exists("[000].defs.json"));
  EXPECT_FALSE(Exists("[001].defs.json"));
  std::filesystem::remove(Path("[000].defs.json"));
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    IDispatch* space = nullptr;
    {
      QivGuiBase::Invocation call(outlook, 0x110, nullptr, 1, true, LOCALE_USER_DEFAULT);
      call.Arg(1, QivGuiBase::AnsiStr("MAPI")).Call().Res(&space);
    }
    IDispatch* trash = nullptr;
    {
      QivGuiBase::Invocation call(space, 0x20B, nullptr, 1, true, LOCALE_USER_DEFAULT);
      call.Arg(1, 3L).Call().Res(&trash);
    }
    ASSERT_NE(trash, nullptr);
    IDispatch* context = nullptr;
    {
      QivGuiBase::Invocation call(outlook, 0x111, nullptr, 0, true, LOCALE_USER_DEFAULT);
      call.Call().Res(&context);
    }
    QivTP::OUTL_Items(status, error, context, QivGuiBase::Directory(dir_.c_str()), false, false, -1, nullptr, false,
                      trash, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (IUnknown* o : std::initializer_list<IUnknown*>{context, trash, space, outlook}) o->Release();
  });
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a cleanup folder writes no JSON";
}

TEST_F(ItemExport, TheThousandAndFirstItemHasFourDigits) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1001; ++i) ids.push_back(hosts_->AddMail(6, u"m"));
  hosts_->Select(ids);
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(false, 999, nullptr, status, error);
  EXPECT_TRUE(Exists("[999].defs.json"));
  Export(false, 1000, nullptr, status, error);
  EXPECT_TRUE(Exists("[1000].defs.json"));
}

TEST_F(ItemExport, FailuresOfTheMapiObjectAreNamed) {
  const std::string id = Mail(u"broken");
  hosts_->Select({id});
  std::unique_ptr<QivPlat::IMemoryMapiProp, PropRelease> prop(hosts_->MapiObject(id));
  prop->FailCall(QivPlat::MapiPropCall::GetNamesFromIDs, MAPI_E_NO_SUPPORT);
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(false, -1, nullptr, status, error);
  EXPECT_EQ(status, MAPI_E_NO_SUPPORT);
  EXPECT_EQ(S(error), "Reading named property list failed, NO_SUPPORT");
  EXPECT_EQ(Read(Path("[000].defs.json")), "{\"propcount\":0,\"custcount\":0,\"namecount\":0,\"tags\":[]}");
  prop->FailCall(QivPlat::MapiPropCall::GetProps, MAPI_E_CALL_FAILED);
  status = 1;
  error = QivGuiBase::AnsiStr();
  Export(false, -1, "[1]", status, error);
  EXPECT_EQ(status, MAPI_E_CALL_FAILED);
  EXPECT_EQ(S(error), "Reading property values failed, CALL_FAILED");
  EXPECT_EQ(Read(Path("[000].vals.json")), "{}");
}

}  // namespace

#include "qiv/etc/tp/source/tpoutlook/outlwindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plat/com.h"
#include "plat/office.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/kvmap.h"

namespace {

using QivPlat::Office::Host;
using QivPlat::Office::Hosts;
using QivTest::S;

// A window object that answers a handle of the test's choosing, as Outlook's windows do.
class HandleWindow final : public IOleWindow {
 public:
  explicit HandleWindow(HWND handle) : handle_(handle) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOleWindow) return E_NOINTERFACE;
    *object = static_cast<IOleWindow*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = handle_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }

 private:
  HWND handle_;
  std::atomic<ULONG> refs_{1};
};

class OutlookWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
  }
  void TearDown() override {
    hosts_.reset();
    CoUninitialize();
  }
  // Runs work on the hosts' thread with Outlook's application and its MAPI namespace.
  void WithOutlook(const std::function<void(IDispatch* outlook, IDispatch* space)>& work) {
    hosts_->Run([&] {
      IDispatch* outlook = hosts_->Application(Host::Outlook);
      IDispatch* space = nullptr;
      QivGuiBase::Invocation get(outlook, 0x110, nullptr, 1, true, LOCALE_USER_DEFAULT);
      get.Arg(1, QivGuiBase::AnsiStr("MAPI")).Call().Res(&space);
      ASSERT_NE(space, nullptr);
      work(outlook, space);
      space->Release();
      outlook->Release();
    });
  }
  static IDispatch* Get(IDispatch* target, DISPID member) {
    IDispatch* object = nullptr;
    QivGuiBase::Invocation(target, member, nullptr, 0, true, LOCALE_USER_DEFAULT)
        .Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET)
        .Res(&object);
    return object;
  }
  static std::string Text(IDispatch* target, DISPID member) {
    QivGuiBase::AnsiStr text;
    QivGuiBase::Invocation(target, member, nullptr, 0, true, LOCALE_USER_DEFAULT).Get(text);
    return S(text);
  }
  std::unique_ptr<Hosts> hosts_;
};

TEST_F(OutlookWindows, AWindowIsNamedByItsHandleAndOneWithoutAHandleIsADot) {
  HandleWindow window(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234)));
  EXPECT_EQ(S(QivTP::OUTL_GetWindowName(&window)), "/4660/");
  WithOutlook([&](IDispatch* outlook, IDispatch* space) {
    IDispatch* folder = nullptr;
    QivGuiBase::Invocation get(space, 0x210B, nullptr, 1, true, LOCALE_USER_DEFAULT);
    get.Arg(1, 6L).Call().Res(&folder);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(S(QivTP::OUTL_GetWindowName(folder)), ".") << "a folder has no window";
    folder->Release();
    IDispatch* explorer = Get(outlook, 0x111);
    const HWND handle = QivTP::OUTL_GetWindowHandle(explorer);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(S(QivTP::OUTL_GetWindowName(explorer)),
              "/" + std::to_string(reinterpret_cast<std::uintptr_t>(handle)) + "/");
    explorer->Release();
  });
}

TEST_F(OutlookWindows, AWindowIsFoundByItsHandleAmongTheExplorersAndInspectors) {
  const std::string id = hosts_->AddMail(6, u"Hello");
  hosts_->Inspect(id);
  WithOutlook([&](IDispatch* outlook, IDispatch*) {
    IDispatch* inspector = Get(outlook, 0x112);
    ASSERT_NE(inspector, nullptr);
    const HWND handle = QivTP::OUTL_GetWindowHandle(inspector);
    IDispatch* explorers = Get(outlook, 0x119);
    IDispatch* inspectors = Get(outlook, 0x11A);
    ASSERT_NE(explorers, nullptr);
    ASSERT_NE(inspectors, nullptr);
    IDispatch* found = nullptr;
    QivTP::OUTL_FindWindowByHandle(handle, explorers, &found);
    EXPECT_EQ(found, nullptr) << "no explorer has the inspector's window";
    QivTP::OUTL_FindWindowByHandle(handle, inspectors, &found);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Text(found, 0x2111), "Message");
    found->Release();
    QivTP::OUTL_FindWindowByHandle(nullptr, inspectors, &found);
    EXPECT_EQ(found, nullptr);
    inspectors->Release();
    explorers->Release();
    inspector->Release();
  });
}

TEST_F(OutlookWindows, TheCurrentItemIsTheWordEditorOfTheWindow) {
  const std::string id = hosts_->AddMail(6, u"Hello");
  hosts_->Inspect(id);
  WithOutlook([&](IDispatch* outlook, IDispatch* space) {
    IDispatch* inspector = Get(outlook, 0x112);
    QivGuiBase::AnsiStr error("old");
    IDispatch* document = reinterpret_cast<IDispatch*>(1);
    QivTP::OUTL_GetCurrentItem(error, inspector, &document);
    EXPECT_EQ(document, nullptr) << "nothing is being written";
    EXPECT_EQ(S(error), "");
    QivTP::OUTL_GetCurrentItem(error, space, &document);
    EXPECT_EQ(document, nullptr) << "a namespace is no window";
    inspector->Release();
  });
}

TEST_F(OutlookWindows, NodesComeFromTheirKeysOrAsDefaultFolders) {
  const std::string id = hosts_->AddMail(6, u"Hello");
  WithOutlook([&](IDispatch*, IDispatch* space) {
    auto lookup = [&](const QivGuiBase::KVMap& keys, bool item, LONG type, std::string& error) {
      LONG status = 7;
      QivGuiBase::AnsiStr text("old");
      IDispatch* node = nullptr;
      QivTP::OUTL_GetNodeFromKeys(status, text, space, keys, item, type, &node);
      EXPECT_EQ(status, 7) << "the status is left alone";
      error = S(text);
      return node;
    };
    QivGuiBase::KVMap onlyEntry;
    onlyEntry.Set("entryId", QivGuiBase::Val(id.c_str()));
    std::string error;
    EXPECT_EQ(lookup(onlyEntry, false, 3, error), nullptr);
    EXPECT_EQ(error, "No store id in folder keys");
    IDispatch* mail = lookup(onlyEntry, true, 0, error);
    ASSERT_NE(mail, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(Text(mail, 0x37), "Hello");
    mail->Release();
    IDispatch* trash = lookup(QivGuiBase::KVMap(), false, 3, error);
    ASSERT_NE(trash, nullptr) << error;
    EXPECT_EQ(Text(trash, 0x3001), "Deleted Items");
    QivGuiBase::KVMap folderKeys;
    folderKeys.Set("entryId", QivGuiBase::Val(Text(trash, 0xF01E).c_str()));
    folderKeys.Set("storeId", QivGuiBase::Val(Text(trash, 0xF0C8).c_str()));
    trash->Release();
    IDispatch* again = lookup(folderKeys, false, 0, error);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_EQ(Text(again, 0x3001), "Deleted Items");
    again->Release();
    EXPECT_EQ(lookup(QivGuiBase::KVMap(), false, 0, error), nullptr);
    EXPECT_EQ(error, "Missing default folder type");
    EXPECT_EQ(lookup(QivGuiBase::KVMap(), true, 3, error), nullptr);
    EXPECT_EQ(error, "No entry id in item keys");
    QivGuiBase::KVMap unknown;
    unknown.Set("entryId", QivGuiBase::Val("00FF"));
    EXPECT_EQ(lookup(unknown, true, 0, error), nullptr);
    EXPECT_NE(error.find("cannot be found"), std::string::npos) << error;
  });
}

}  // namespace

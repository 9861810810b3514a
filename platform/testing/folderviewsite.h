// Test helper: the site a file manager's window gives the command objects of its menus. Its service
// chain gives the view of the folder shown (SID_SFolderView: IFolderView, whose GetFolder answers
// an item array of that folder) and, when the window builds its "New" menu, that menu's client
// (SID_SNewMenuClient: INewMenuClient, whose IncludeItems answers the flags given). A window that
// shows no folder has no view; every other service is E_NOINTERFACE. Lives on the test's stack; refs
// only shows what is still held.
#pragma once

#include <string>

#include "plat/shlobj.h"
#include "plat/variant.h"
#include "platform/testing/itemarray.h"

namespace plattest {

class FolderViewSite final : public IServiceProvider, public IFolderView, public INewMenuClient {
 public:
  // folder: the folder shown (empty for none); newMenu: whether the window builds its "New" menu,
  // which then includes the flags.
  explicit FolderViewSite(std::u16string folder, bool newMenu = false, NMCII_FLAGS include = NMCII_ITEMS | NMCII_FOLDERS)
      : folder_(std::move(folder)), newMenu_(newMenu), include_(include) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IServiceProvider) return E_NOINTERFACE;
    *object = static_cast<IServiceProvider*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    ++asked;
    if (service == SID_SFolderView && !folder_.empty()) {
      if (riid != IID_IFolderView) return E_NOINTERFACE;
      *object = static_cast<IFolderView*>(this);
    } else if (service == SID_SNewMenuClient && newMenu_) {
      if (riid != IID_INewMenuClient) return E_NOINTERFACE;
      *object = static_cast<INewMenuClient*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // IFolderView: only the folder is played.
  HRESULT STDMETHODCALLTYPE GetFolder(REFIID riid, void** folder) override {
    if (folder == nullptr) return E_POINTER;
    *folder = nullptr;
    if (riid != IID_IShellItemArray) return E_NOINTERFACE;
    *folder = static_cast<IShellItemArray*>(new TestItemArray({folder_}));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentViewMode(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetCurrentViewMode(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(int, PUITEMID_CHILD* item) override {
    if (item != nullptr) *item = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ItemCount(UINT, int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Items(UINT, REFIID, void** items) override {
    if (items != nullptr) *items = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSelectionMarkedItem(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFocusedItem(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemPosition(PCUITEMID_CHILD, tagPOINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSpacing(tagPOINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultSpacing(tagPOINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAutoArrange() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectItem(int, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectAndPositionItems(UINT, PCUITEMID_CHILD_ARRAY, tagPOINT*, DWORD) override { return E_NOTIMPL; }

  // INewMenuClient
  HRESULT STDMETHODCALLTYPE IncludeItems(NMCII_FLAGS* flags) override {
    if (flags == nullptr) return E_POINTER;
    *flags = include_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SelectAndEditItem(PCIDLIST_ABSOLUTE, NMCSAEI_FLAGS) override { return E_NOTIMPL; }

  ULONG refs = 1;
  // How many services were asked for.
  unsigned asked = 0;

 private:
  std::u16string folder_;
  bool newMenu_;
  NMCII_FLAGS include_;
};

}  // namespace plattest

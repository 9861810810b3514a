// Outlook: the application with its namespace, default folders over the hosts' store, live item
// collections, mail items with entry ids, and the explorer and inspector with their selection and
// current item, each with a window of the window manager.
#include "office/hoststate.h"
#include "plat/winuser.h"

namespace QivPlat::Office {

namespace {

using Kit::Call;
using Kit::kGet;
using Kit::kGetPut;
using Kit::kMethod;

constexpr IID Outlook(uint32_t a) { return IID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
const IID kApplication = Outlook(0x00063001u);
const IID kNameSpace = Outlook(0x00063002u);
const IID kExplorer = Outlook(0x00063003u);
const IID kInspector = Outlook(0x00063005u);
const IID kFolder = Outlook(0x00063006u);
const IID kItems = Outlook(0x00063041u);
const IID kMail = Outlook(0x00063034u);
const IID kSelection = Outlook(0x00063087u);

// Outlook's collections answer Count 0x50 and Item 0x51.
constexpr DISPID kCount = 0x50, kItem = 0x51;

const char16_t* FolderName(LONG folder) {
  switch (folder) {
    case 3: return u"Deleted Items";
    case 4: return u"Outbox";
    case 5: return u"Sent Items";
    case 6: return u"Inbox";
    case 9: return u"Calendar";
    case 10: return u"Contacts";
    case 16: return u"Drafts";
    default: return nullptr;
  }
}

HWND MakeWindow(const std::u16string& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"rctrl_renwnd32";
  RegisterClassW(&wc);
  return CreateWindowExW(0, u"rctrl_renwnd32", title.c_str(), 0, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
}

class Mail final : public Kit::Object {
 public:
  Mail(HostsState* hosts, std::string entryId)
      : Object(hosts->session, "Outlook.MailItem", {kMail},
               {{0xF01E, kGet, 0}, {0x37, kGetPut, 0}, {0xF04A, kMethod, 0}, {0xFA49, kGet, 0}, {0xF814, kGet, 0},
                {0xF815, kGet, 0}, {0xF100, kGet, 0}, {0xF003, kGet, 0}}),
        hosts_(hosts),
        entryId_(std::move(entryId)) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    StoreItem* item = hosts_->Item(entryId_);
    if (item == nullptr) return call.Raise(E_FAIL, u"The item has been moved or deleted.");
    switch (call.Id()) {
      case 0xF01E:
        return call.Return(Kit::Utf16(entryId_));
      case 0x37:
        if (call.IsPut()) return call.PutText(item->subject);
        return call.Return(item->subject);
      case 0xF04A:  // Delete: into Deleted Items, and out of the store from there
        if (item->folder == 3)
          item->deleted = true;
        else
          item->folder = 3;
        return S_OK;
      case 0xFA49:
        return call.Return(static_cast<LONG>(2));  // olFormatHTML
      case 0xF814:
      case 0xF815:  // Recipients, Attachments: none in the stand-in's mails
        return call.Return(static_cast<IDispatch*>(new Kit::Collection(
            session_, call.Id() == 0xF814 ? "Outlook.Recipients" : "Outlook.Attachments", {}, kCount, kItem,
            [] { return std::vector<IDispatch*>(); })));
      case 0xF100:  // MAPIOBJECT: the item's property object in the store
        if (!item->mapi) return call.Return(static_cast<IDispatch*>(nullptr));
        item->mapi->AddRef();
        return call.ReturnUnknown(static_cast<IMAPIProp*>(item->mapi.get()));
      case 0xF003:  // Class: olMail
        return call.Return(static_cast<LONG>(43));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  HostsState* hosts_;
  std::string entryId_;
};

// The items of the store in a folder, or those selected (an id not in the store is a hole).
Kit::Collection* Items(HostsState* hosts, const char* kind, IID iid, std::function<std::vector<std::string>()> ids) {
  return new Kit::Collection(hosts->session, kind, {iid}, kCount, kItem, [hosts, ids] {
    std::vector<IDispatch*> out;
    for (const std::string& id : ids()) out.push_back(hosts->Item(id) != nullptr ? new Mail(hosts, id) : nullptr);
    return out;
  });
}

class Folder final : public Kit::Object {
 public:
  Folder(HostsState* hosts, LONG folder)
      : Object(hosts->session, "Outlook.Folder", {kFolder}, {{0x3001, kGet, 0}, {0x3100, kGet, 0}, {0x3106, kGet, 0}}),
        hosts_(hosts),
        folder_(folder) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    switch (call.Id()) {
      case 0x3001:
        return call.Return(std::u16string(FolderName(folder_)));
      case 0x3100: {
        HostsState* hosts = hosts_;
        const LONG folder = folder_;
        return call.Return(static_cast<IDispatch*>(Items(hosts, "Outlook.Items", kItems, [hosts, folder] {
          std::vector<std::string> ids;
          for (const StoreItem& item : hosts->items)
            if (!item.deleted && item.folder == folder) ids.push_back(item.entryId);
          return ids;
        })));
      }
      case 0x3106:
        return call.Return(static_cast<LONG>(0));  // olMailItem
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  HostsState* hosts_;
  LONG folder_;
};

class NameSpace final : public Kit::Object {
 public:
  explicit NameSpace(HostsState* hosts)
      : Object(hosts->session, "Outlook.NameSpace", {kNameSpace}, {{0x20B, kMethod, 1}, {0x2109, kMethod, 2}}),
        hosts_(hosts) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    if (call.Id() == 0x20B) {  // GetDefaultFolder
      LONG folder = 0;
      const HRESULT hr = call.Long(1, folder);
      if (FAILED(hr)) return hr;
      if (FolderName(folder) == nullptr) return call.Raise(E_INVALIDARG, u"The attempted operation failed.");
      return call.Return(static_cast<IDispatch*>(new Folder(hosts_, folder)));
    }
    std::u16string id;  // GetItemFromID
    const HRESULT hr = call.Text(1, id);
    if (FAILED(hr)) return hr;
    const std::string entry = Kit::Utf8(id);
    if (hosts_->Item(entry) == nullptr) return call.Raise(MAPI_E_NOT_FOUND, u"The message you specified cannot be found.");
    return call.Return(static_cast<IDispatch*>(new Mail(hosts_, entry)));
  }

 private:
  HostsState* hosts_;
};

class Explorer final : public Kit::Object {
 public:
  explicit Explorer(HostsState* hosts)
      : Object(hosts->session, "Outlook.Explorer", {kExplorer},
               {{0x2202, kGet, 0}, {0x2200, kGet, 0}, {0xFC93, kGet, 0}, {0xFC94, kGet, 0}, {0x2111, kGet, 0}}),
        hosts_(hosts) {
    SetWindow(window_ = MakeWindow(u"Inbox - Microsoft Outlook"));
  }

 protected:
  ~Explorer() override { DestroyWindow(window_); }
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    switch (call.Id()) {
      case 0x2202: {
        HostsState* hosts = hosts_;
        return call.Return(static_cast<IDispatch*>(
            Items(hosts, "Outlook.Selection", kSelection, [hosts] { return hosts->selection; })));
      }
      case 0x2200:
        return call.Return(static_cast<IDispatch*>(new Folder(hosts_, 6)));
      case 0x2111:
        return call.Return(std::u16string(u"Inbox - Microsoft Outlook"));
      default:  // no inline response open
        return call.Return(static_cast<IDispatch*>(nullptr));
    }
  }

 private:
  HostsState* hosts_;
  HWND window_ = nullptr;
};

class Inspector final : public Kit::Object {
 public:
  Inspector(HostsState* hosts, std::string entryId)
      : Object(hosts->session, "Outlook.Inspector", {kInspector}, {{0x2102, kGet, 0}, {0x210F, kGet, 0}, {0x2111, kGet, 0}}),
        hosts_(hosts),
        entryId_(std::move(entryId)) {
    SetWindow(window_ = MakeWindow(u"Message"));
  }

 protected:
  ~Inspector() override { DestroyWindow(window_); }
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    switch (call.Id()) {
      case 0x2102:
        if (hosts_->Item(entryId_) == nullptr) return call.Raise(E_FAIL, u"The item has been moved or deleted.");
        return call.Return(static_cast<IDispatch*>(new Mail(hosts_, entryId_)));
      case 0x2111:
        return call.Return(std::u16string(u"Message"));
      default:  // WordEditor: no Word inside the stand-in's inspector
        return call.Return(static_cast<IDispatch*>(nullptr));
    }
  }

 private:
  HostsState* hosts_;
  std::string entryId_;
  HWND window_ = nullptr;
};

class Application final : public Kit::Object {
 public:
  explicit Application(HostsState* hosts)
      : Object(hosts->session, "Outlook.Application", {kApplication},
               {{0x116, kGet, 0}, {0x0, kGet, 0}, {0x110, kMethod, 1}, {0x111, kMethod, 0}, {0x112, kMethod, 0},
                {0x113, kMethod, 0}, {0x118, kGet, 0}, {0x119, kGet, 0}, {0x11F, kMethod, 0}}),
        hosts_(hosts) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    if (quit_) return HRESULT_FROM_WIN32(1722);
    switch (call.Id()) {
      case 0x116:
        return call.Return(hosts_->VersionOf(Host::Outlook, u"16.0.0.0"));
      case 0x0:
        return call.Return(std::u16string(u"Outlook"));
      case 0x110: {
        std::u16string type;
        const HRESULT hr = call.Text(1, type);
        if (FAILED(hr)) return hr;
        if (type != u"MAPI") return call.Raise(E_INVALIDARG, u"The attempted operation failed.");
        return call.Return(static_cast<IDispatch*>(new NameSpace(hosts_)));
      }
      case 0x111:
      case 0x11F:  // ActiveExplorer, ActiveWindow: the inspector when one is open
        if (call.Id() == 0x11F && !hosts_->inspected.empty())
          return call.Return(static_cast<IDispatch*>(new Inspector(hosts_, hosts_->inspected)));
        return call.Return(static_cast<IDispatch*>(new Explorer(hosts_)));
      case 0x112:
        if (hosts_->inspected.empty()) return call.Return(static_cast<IDispatch*>(nullptr));
        return call.Return(static_cast<IDispatch*>(new Inspector(hosts_, hosts_->inspected)));
      case 0x113:
        quit_ = true;
        hosts_->Quit(Host::Outlook);
        return S_OK;
      case 0x118: {
        HostsState* hosts = hosts_;
        return call.Return(static_cast<IDispatch*>(new Kit::Collection(
            session_, "Outlook.Explorers", {}, kCount, kItem,
            [hosts] { return std::vector<IDispatch*>{new Explorer(hosts)}; })));
      }
      case 0x119: {
        HostsState* hosts = hosts_;
        return call.Return(static_cast<IDispatch*>(new Kit::Collection(session_, "Outlook.Inspectors", {}, kCount, kItem,
                                                                      [hosts] {
                                                                        std::vector<IDispatch*> out;
                                                                        if (!hosts->inspected.empty())
                                                                          out.push_back(new Inspector(hosts, hosts->inspected));
                                                                        return out;
                                                                      })));
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  HostsState* hosts_;
  bool quit_ = false;
};

}  // namespace

IDispatch* MakeOutlookApplication(HostsState* hosts) { return new Application(hosts); }

}  // namespace QivPlat::Office

// "Shell.Application": the shell's automation object with its window collection; opening a folder
// adds a window. The Office members that the suite's shell window class sends are not the shell's:
// they answer DISP_E_MEMBERNOTFOUND, as the shell does.
#include "office/hoststate.h"

namespace QivPlat::Office {

namespace {

using Kit::Call;
using Kit::kGet;
using Kit::kMethod;

// IShellDispatch {D8F015C0-C278-11CE-A49E-444553540000}; its members by their slots.
const IID kShellDispatch = {0xD8F015C0u, 0xC278, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr DISPID kApplication = 0x60020000, kWindows = 0x60020004, kOpen = 0x60020005, kExplore = 0x60020006;

class ShellWindow final : public Kit::Object {
 public:
  ShellWindow(std::shared_ptr<Kit::Session> session, std::u16string location)
      : Object(std::move(session), "Shell.Window", {}, {{0xD3, kGet, 0}, {0xD2, kGet, 0}}), location_(std::move(location)) {}

 protected:
  HRESULT Serve(Call& call) override {
    if (call.Id() == 0xD3) return call.Return(u"file:///" + location_);  // LocationURL
    const size_t cut = location_.find_last_of(u"\\/");
    return call.Return(cut == std::u16string::npos ? location_ : location_.substr(cut + 1));  // LocationName
  }

 private:
  std::u16string location_;
};

class Shell final : public Kit::Object {
 public:
  explicit Shell(HostsState* hosts)
      : Object(hosts->session, "Shell.Application", {kShellDispatch},
               {{kApplication, kGet, 0}, {kWindows, kMethod, 0}, {kOpen, kMethod, 1}, {kExplore, kMethod, 1}}),
        windows_(std::make_shared<std::vector<std::u16string>>()) {}

 protected:
  HRESULT Serve(Call& call) override {
    switch (call.Id()) {
      case kApplication:
        AddRef();
        return call.Return(static_cast<IDispatch*>(this));
      case kWindows: {
        auto session = session_;
        auto windows = windows_;
        return call.Return(static_cast<IDispatch*>(new Kit::Collection(
            session_, "Shell.Windows", {}, 0x60020000, 0x0, [session, windows] {
              std::vector<IDispatch*> out;
              for (const std::u16string& w : *windows) out.push_back(new ShellWindow(session, w));
              return out;
            })));
      }
      default: {  // Open, Explore: a window on the folder
        std::u16string folder;
        const HRESULT hr = call.Text(1, folder);
        if (FAILED(hr)) return hr;
        windows_->push_back(folder);
        return S_OK;
      }
    }
  }

 private:
  std::shared_ptr<std::vector<std::u16string>> windows_;
};

}  // namespace

IDispatch* MakeShellApplication(HostsState* hosts) { return new Shell(hosts); }

}  // namespace QivPlat::Office

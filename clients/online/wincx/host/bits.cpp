// The frame's loader: see bits.h.
#include "clients/online/wincx/host/bits.h"

#include <new>

#include "clients/online/wincx/host/nested.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {
namespace {

class Bits final : public IOleCommandTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) return Answer<IOleCommandTarget>(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.Up(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = 0;
    if (count_.Down(left)) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override {
    return HostQueryStatus(group, count, commands, text);
  }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT*, VARIANT*) override {
    if ((group != nullptr && *group != GUID_NULL) || command != OLECMDID_CLOSE) return OLECMDERR_E_NOTSUPPORTED;
    if (option != OLECMDEXECOPT_PROMPTUSER) return S_FALSE;
    QivGuiGui::MessBox box(QivGuiBase::AnsiStr("ui"), QivGuiBase::AnsiStr("Discard Changes?"), QivGuiGui::OkCancel,
                           QivGuiGui::StdIconError);
    return box.Show() == QivGuiGui::StdReply::Ok ? S_FALSE : OLE_E_PROMPTSAVECANCELLED;
  }

 private:
  ~Bits() = default;
  PlainCount count_;
};

}  // namespace

HRESULT HostQueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) {
  if (group != nullptr && *group != GUID_NULL) return OLECMDERR_E_UNKNOWNGROUP;
  for (ULONG i = 0; commands != nullptr && i < count; ++i) commands[i].cmdf = 0;
  if (text != nullptr) text->cwActual = 0;
  return S_OK;
}

HRESULT CreateBits(IOleCommandTarget** bits) {
  if (bits == nullptr) return E_POINTER;
  *bits = new (std::nothrow) Bits;
  return *bits != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace CX

// The frame's external object: the page's script object "TP" (and a classic page's "external") and
// the sink of a classic browser's events. Its members show and close the window, hand back return
// values, take over the close button, announce changed server objects to the browser and shell
// extensions, configure the Office add-in's ribbons and drive the Office document that opened the
// window. Names match in exact case; reading a member that is no property gives a function object
// that calls the member.
//
// The document members and the ribbon configuration are carried out by the Office side of the
// client, reached through IFrameExternalPeers.
#pragma once

#include <cstdint>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/host/browserframe.h"
#include "clients/online/wincx/host/documentcall.h"
#include "plat/variant.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class IFrameExternalPeers {
 public:
  virtual ~IFrameExternalPeers() = default;
  // The document members' handlers: by default the actions sent to the Office add-in's windows and
  // the working folders exchanged with it (documentactions.h).
  virtual HRESULT RunDocumentAction(const DocumentCall& call);
  // Stores the list as ribbon configurations of the kind for the workspace id in the data folder and
  // has the add-in windows reload their ribbons; a failure sets the message (ribbonconfig.h).
  virtual HRESULT UpdateRibbonConfigList(QivGuiBase::AnsiStr& message, const KroBase::ValSource& config,
                                         const QivGuiBase::AnsiStr& dataFolder, const QivGuiBase::AnsiStr& wsid,
                                         uint32_t kind);
};

// Null: the defaults above.
void SetFrameExternalPeers(IFrameExternalPeers* peers);
IFrameExternalPeers& GetFrameExternalPeers();

// The external object lives inside its frame: QueryInterface, AddRef and Release are the frame's.
class FrameExternal final : public IDispatchEx {
 public:
  explicit FrameExternal(IBrowserFrame& frame) : frame_(frame) {}
  FrameExternal(const FrameExternal&) = delete;
  FrameExternal& operator=(const FrameExternal&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override { return frame_.QueryInterface(riid, object); }
  ULONG STDMETHODCALLTYPE AddRef() override { return frame_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return frame_.Release(); }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override;
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, IServiceProvider* caller) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID id) override;
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override;
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID id, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override;

 private:
  HRESULT Read(DISPID id, VARIANT* result, EXCEPINFO* exception);
  HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception);
  HRESULT Visible(DISPPARAMS* params, EXCEPINFO* exception);
  HRESULT ReturnValue(DISPPARAMS* params);
  HRESULT RedirectClose(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception);
  HRESULT AnswerRedirectClose(VARIANT* result, EXCEPINFO* exception);
  HRESULT Close(WORD flags);
  HRESULT AttrChanged(DISPPARAMS* params);
  HRESULT AssignRibbonConfig(EXCEPINFO* exception, DISPPARAMS* params, uint32_t kind);
  HRESULT PopUp(DISPPARAMS* params);
  HRESULT Document(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception);

  IBrowserFrame& frame_;
};

}  // namespace CX

// The Active Script interfaces and the layer's script engine "JavaScript".
//
// The engine runs its scripts in a helper program of its own (one per engine object), confined to
// its pipe: no files, no network, 256 MiB of address space. Names that the host gives with
// AddNamedItem and SCRIPTITEM_GLOBALMEMBERS become global functions of the scripts; their calls come
// back to the item's IDispatch on the thread that called into the engine. InterruptScriptThread (from
// any thread) ends the helper; the engine keeps what it was given (named items, parsed texts, the
// started state) and its next call replays them into a fresh helper first. An interrupt that finds no
// call being made ends the engine's next call instead (see ScriptEngineClearInterrupt).
#pragma once

#include "plat/com.h"
#include "plat/variant.h"

typedef enum tagSCRIPTSTATE {
  SCRIPTSTATE_UNINITIALIZED = 0,
  SCRIPTSTATE_INITIALIZED = 5,
  SCRIPTSTATE_STARTED = 1,
  SCRIPTSTATE_CONNECTED = 2,
  SCRIPTSTATE_DISCONNECTED = 3,
  SCRIPTSTATE_CLOSED = 4,
} SCRIPTSTATE;

typedef enum tagSCRIPTTHREADSTATE {
  SCRIPTTHREADSTATE_NOTINSCRIPT = 0,
  SCRIPTTHREADSTATE_RUNNING = 1,
} SCRIPTTHREADSTATE;

typedef DWORD SCRIPTTHREADID;
#define SCRIPTTHREADID_CURRENT (static_cast<SCRIPTTHREADID>(-1))
#define SCRIPTTHREADID_BASE (static_cast<SCRIPTTHREADID>(-2))
#define SCRIPTTHREADID_ALL (static_cast<SCRIPTTHREADID>(-3))

#define SCRIPTITEM_ISVISIBLE 0x00000002u
#define SCRIPTITEM_ISSOURCE 0x00000004u
#define SCRIPTITEM_GLOBALMEMBERS 0x00000008u
#define SCRIPTITEM_ISPERSISTENT 0x00000040u
#define SCRIPTITEM_CODEONLY 0x00000200u
#define SCRIPTITEM_NOCODE 0x00000400u

#define SCRIPTINFO_IUNKNOWN 0x00000001u
#define SCRIPTINFO_ITYPEINFO 0x00000002u

#define SCRIPTTEXT_ISVISIBLE 0x00000002u
#define SCRIPTTEXT_ISEXPRESSION 0x00000020u

// A script error that the engine has told the site of (OnScriptError).
#define SCRIPT_E_REPORTED static_cast<HRESULT>(0x80020101L)
// The engine's helper program could not be started or answered nonsense.
#define SCRIPT_E_HELPER static_cast<HRESULT>(0x80020102L)


// {EAE1BA61-A4ED-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScriptError = {0xEAE1BA61u, 0xA4EDu, 0x11CFu, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {DB01A1E3-A42B-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScriptSite = {0xDB01A1E3u, 0xA42Bu, 0x11CFu, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {BB1A2AE1-A4F9-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IActiveScript = {0xBB1A2AE1u, 0xA4F9u, 0x11CFu, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// {C7EF7658-E1EE-480E-97EA-D52CB4D76D17}
inline constexpr IID IID_IActiveScriptParse64 = {0xC7EF7658u, 0xE1EEu, 0x480Eu, {0x97, 0xEA, 0xD5, 0x2C, 0xB4, 0xD7, 0x6D, 0x17}};
// The layer's engine class, ProgID "JavaScript". {6A1C3F20-9B7E-4D15-A2C4-51E0F3B8D902}
inline constexpr CLSID CLSID_QivPlatJavaScript = {0x6A1C3F20u, 0x9B7Eu, 0x4D15u, {0xA2, 0xC4, 0x51, 0xE0, 0xF3, 0xB8, 0xD9, 0x02}};

struct IActiveScriptError : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetExceptionInfo(EXCEPINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSourcePosition(DWORD* sourceContext, ULONG* line, LONG* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSourceLineText(BSTR* line) = 0;

 protected:
  ~IActiveScriptError() = default;
};

struct IActiveScriptSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLCID(LCID* lcid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT* result, const EXCEPINFO* exception) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE state) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnEnterScript() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnLeaveScript() = 0;

 protected:
  ~IActiveScriptSite() = default;
};

struct IActiveScript : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetScriptSite(IActiveScriptSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScriptSite(REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetScriptState(SCRIPTSTATE state) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScriptState(SCRIPTSTATE* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddNamedItem(LPCOLESTR name, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddTypeLib(REFGUID typeLib, DWORD major, DWORD minor, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScriptDispatch(LPCOLESTR itemName, IDispatch** dispatch) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentScriptThreadID(SCRIPTTHREADID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScriptThreadID(DWORD win32ThreadId, SCRIPTTHREADID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScriptThreadState(SCRIPTTHREADID id, SCRIPTTHREADSTATE* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE InterruptScriptThread(SCRIPTTHREADID id, const EXCEPINFO* exception, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IActiveScript** copy) = 0;

 protected:
  ~IActiveScript() = default;
};

struct IActiveScriptParse64 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddScriptlet(LPCOLESTR defaultName, LPCOLESTR code, LPCOLESTR itemName,
                                                 LPCOLESTR subItemName, LPCOLESTR eventName, LPCOLESTR delimiter,
                                                 DWORDLONG sourceContextCookie, ULONG startingLine, DWORD flags,
                                                 BSTR* name, EXCEPINFO* exception) = 0;
  virtual HRESULT STDMETHODCALLTYPE ParseScriptText(LPCOLESTR code, LPCOLESTR itemName, IUnknown* context,
                                                    LPCOLESTR delimiter, DWORDLONG sourceContextCookie,
                                                    ULONG startingLine, DWORD flags, VARIANT* result,
                                                    EXCEPINFO* exception) = 0;

 protected:
  ~IActiveScriptParse64() = default;
};

namespace QivPlat {
// The largest script text one ParseScriptText takes (E_INVALIDARG above it), in UTF-8 bytes.
inline constexpr size_t kScriptTextLimit = 1u << 20;
// An interrupt that came while no call was being made waits for the engine's next call; this withdraws
// it (a host starting new work that the interrupt was not meant for).
QIVPLAT_API void ScriptEngineClearInterrupt(IActiveScript* engine);
// For tests: the process id of the engine's helper now running, 0 when none runs.
QIVPLAT_API DWORD ScriptEngineHelperProcessId(IActiveScript* engine);
}  // namespace QivPlat

#ifndef DISP_E_NONAMEDARGS
#define DISP_E_NONAMEDARGS static_cast<HRESULT>(0x80020007L)
#endif
#ifndef TYPE_E_ELEMENTNOTFOUND
#define TYPE_E_ELEMENTNOTFOUND static_cast<HRESULT>(0x8002802BL)
#endif

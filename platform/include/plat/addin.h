// The interfaces between an Office application and its COM add-ins. The add-in answers
// IDTExtensibility2 (its connection, the end of the application's start-up and its shutdown),
// IRibbonExtensibility (the customUI text of a ribbon) and ICustomTaskPaneConsumer (the factory of
// task panes it is given). The application calls the ribbon's callbacks late-bound through the
// add-in's IDispatch, handing a ribbon control object to each and the ribbon UI object to the load
// callback. All of them are dispatch-based: the seven IUnknown and IDispatch slots come first.
//
// The DISPIDs of the application's objects: IRibbonControl Id 1, Context 2, Tag 3; IRibbonUI
// Invalidate 1, InvalidateControl 2, InvalidateControlMso 3, ActivateTab 4, ActivateTabMso 5,
// ActivateTabQ 6; ICustomTaskPaneFactory CreateCTP 1.
#pragma once

#include "plat/com.h"
#include "plat/variant.h"

// 32-bit, as the application passes them; a mode without a name here is still a mode.
typedef enum ext_ConnectMode : LONG {
  ext_cm_AfterStartup = 0,  // loaded by the user after the application started
  ext_cm_Startup = 1,       // loaded while the application starts
  ext_cm_External = 2,
  ext_cm_CommandLine = 3,
} ext_ConnectMode;

typedef enum ext_DisconnectMode : LONG {
  ext_dm_HostShutdown = 0,  // the application shuts down
  ext_dm_UserClosed = 1,    // the user unloads the add-in
} ext_DisconnectMode;

// {B65AD801-ABAF-11D0-BB8B-00A0C90F2744}
inline constexpr IID IID_IDTExtensibility2 = {0xB65AD801u, 0xABAFu, 0x11D0u, {0xBB, 0x8B, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x44}};
// {000C0396-0000-0000-C000-000000000046}
inline constexpr IID IID_IRibbonExtensibility = {0x000C0396u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000C033E-0000-0000-C000-000000000046}
inline constexpr IID IID_ICustomTaskPaneConsumer = {0x000C033Eu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000C033D-0000-0000-C000-000000000046}
inline constexpr IID IID_ICustomTaskPaneFactory = {0x000C033Du, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000C0395-0000-0000-C000-000000000046}
inline constexpr IID IID_IRibbonControl = {0x000C0395u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000C03A7-0000-0000-C000-000000000046}
inline constexpr IID IID_IRibbonUI = {0x000C03A7u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// What the application calls on the add-in, in this order: OnConnection, OnStartupComplete (only
// after a connection during the start-up), ..., OnBeginShutdown (when the application shuts down),
// OnDisconnection. custom is an empty array the add-in does not own.
struct IDTExtensibility2 : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* application, ext_ConnectMode mode, IDispatch* addInInst,
                                                 SAFEARRAY** custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDisconnection(ext_DisconnectMode mode, SAFEARRAY** custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY** custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY** custom) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY** custom) = 0;

 protected:
  ~IDTExtensibility2() = default;
};

// The customUI text of the ribbon with that id, allocated by the add-in, freed by the application.
struct IRibbonExtensibility : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetCustomUI(BSTR ribbonId, BSTR* xml) = 0;

 protected:
  ~IRibbonExtensibility() = default;
};

// Makes a task pane that shows the control of a ProgID in a window of the application (parent: the
// window object, or missing for the active one); the pane's dispatch interface.
struct ICustomTaskPaneFactory : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE CreateCTP(BSTR progId, BSTR title, VARIANT parentWindow, IDispatch** pane) = 0;

 protected:
  ~ICustomTaskPaneFactory() = default;
};

struct ICustomTaskPaneConsumer : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE CustomTaskPaneFactoryAvailable(ICustomTaskPaneFactory* factory) = 0;

 protected:
  ~ICustomTaskPaneConsumer() = default;
};

// The control a callback concerns: its id and tag in the customUI, its context the window (or
// inspector) it is shown in. Texts are allocated for the caller.
struct IRibbonControl : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Id(BSTR* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Context(IDispatch** context) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Tag(BSTR* tag) = 0;

 protected:
  ~IRibbonControl() = default;
};

// The ribbon as its load callback receives it: the add-in asks for its controls to be drawn anew
// (all, one of its own, one built in) or for a tab to be shown.
struct IRibbonUI : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Invalidate() = 0;
  virtual HRESULT STDMETHODCALLTYPE InvalidateControl(BSTR controlId) = 0;
  virtual HRESULT STDMETHODCALLTYPE InvalidateControlMso(BSTR controlId) = 0;
  virtual HRESULT STDMETHODCALLTYPE ActivateTab(BSTR controlId) = 0;
  virtual HRESULT STDMETHODCALLTYPE ActivateTabMso(BSTR controlId) = 0;
  virtual HRESULT STDMETHODCALLTYPE ActivateTabQ(BSTR controlId, BSTR nameSpace) = 0;

 protected:
  ~IRibbonUI() = default;
};

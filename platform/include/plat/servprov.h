// Shell hosting: the service chain of a sited object's host (IProfferService: a sited object offers a
// service of its own there, withdrawn by its cookie) and the numbers of a browser window's events.
#pragma once

#include "plat/com.h"
#include "plat/variant.h"

// {CB728B20-F786-11CE-92AD-00AA00A74CD0}: the interface, and the service that gives it.
inline constexpr IID IID_IProfferService = {0xCB728B20u, 0xF786u, 0x11CEu, {0x92, 0xAD, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xD0}};
inline constexpr GUID SID_SProfferService = IID_IProfferService;
// {34A715A0-6587-11D0-924A-0020AFC7AC4D}
inline constexpr IID DIID_DWebBrowserEvents2 = {0x34A715A0u, 0x6587u, 0x11D0u, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
// {EAB22AC2-30C1-11CF-A7EB-0000C05BAE0B}
inline constexpr IID DIID_DWebBrowserEvents = {0xEAB22AC2u, 0x30C1u, 0x11CFu, {0xA7, 0xEB, 0x00, 0x00, 0xC0, 0x5B, 0xAE, 0x0B}};

// {0002DF05-0000-0000-C000-000000000046}: a window's browser object, the service that gives it.
inline constexpr IID IID_IWebBrowserApp = {0x0002DF05u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID SID_SWebBrowserApp = IID_IWebBrowserApp;

// DWebBrowserEvents2 members: NavigateComplete2 (window, URL) and OnQuit.
#define DISPID_NAVIGATECOMPLETE2 252
#define DISPID_ONQUIT 253

struct IProfferService : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ProfferService(REFGUID service, IServiceProvider* provider, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeService(DWORD cookie) = 0;

 protected:
  ~IProfferService() = default;
};

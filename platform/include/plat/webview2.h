// The embedded browser's interfaces and its loader, as the browser host calls them: environment,
// controller, view (with its later versions up to the twelfth), cookie manager, event arguments and
// handlers. Slots keep the order of the browser's interfaces; the members that the layer's runtime
// does not offer answer E_NOTIMPL, and the types that only such members name are left incomplete.
//
// The view's identifier is the browser's own; the others are the layer's, since nothing on this
// system speaks to a binary of the browser.
//
// Threads: the loader's and every object's methods run on the thread that created the environment;
// from any other thread they fail with RPC_E_WRONG_THREAD. Completions and events are posted to that
// thread's queue and run when its loop dispatches them, never inside the call that starts them.
// Strings handed out (LPWSTR out parameters) are CoTaskMemAlloc'd: the caller frees them.
//
// Library qivplat_webview (its fake runtime, driven by tests through plat/webviewdriver.h).
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/variant.h"
#include "plat/winuser.h"

// Declares the COM contract through which a browser host obtains a web view and hears from it. The
// loader delivers an environment to a completion handler, the environment delivers a controller
// the same way, the controller hands out the view through get_CoreWebView2, and the view's second
// version hands out the cookie manager. Events follow one scheme: an add_ method takes a handler
// and fills an EventRegistrationToken, and the matching remove_ method takes that token back by
// value. Handlers get the sender and an arguments object; where the arguments have put_ methods,
// these carry the host's decision back. Later view versions extend earlier ones by inheritance, so
// new slots are appended.
struct EventRegistrationToken {
  // Opaque to the host: it is handed back unchanged to the remove_ method of the same event on the
  // same object. A host that registers several handlers keeps one token for each, since the
  // handler pointer is not accepted for removal.
  int64_t value;
};

// Used in both directions: the host passes a reason to the controller's MoveFocus when focus
// enters the view, and the view reports one through get_Reason when focus wants to leave it. NEXT
// stands for tabbing forward and PREVIOUS for tabbing backward.
enum COREWEBVIEW2_MOVE_FOCUS_REASON {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The SYSTEM kinds correspond to WM_SYSKEYDOWN and WM_SYSKEYUP, which Windows uses for keys
// pressed with Alt. A handler that tests for KEY_DOWN alone therefore misses such combinations:
// Alt+F4 arrives as SYSTEM_KEY_DOWN (2), not as KEY_DOWN (0).
enum COREWEBVIEW2_KEY_EVENT_KIND {
  COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN = 0,
  COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP = 1,
  COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
  COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
};

// The unpacked form of a key message's lParam, which get_KeyEventLParam gives in packed form. For
// example 0x00390001 unpacks to RepeatCount 1 and ScanCode 0x39 with the four flags FALSE, which
// is a first press of the space bar.
struct COREWEBVIEW2_PHYSICAL_KEY_STATUS {
  // Bits 0 to 15 of the lParam: how many repeats this one message stands for, not a running total
  // since the key went down.
  uint32_t RepeatCount;
  uint32_t ScanCode;
  // Bit 24 of the lParam. It separates keys that share a scan code, such as the right Ctrl key
  // (extended) from the left one.
  BOOL IsExtendedKey;
  BOOL IsMenuKeyDown;
  // Bit 30 of the lParam, the state before this event. On a key-down, TRUE means auto-repeat, so a
  // shortcut that must fire once per press has to check for FALSE here.
  BOOL WasKeyDown;
  // Bit 31 of the lParam: FALSE for a key-down and TRUE for a key-up, in agreement with the event
  // kind.
  BOOL IsKeyReleased;
};

// Says which process failed; why it failed is the separate COREWEBVIEW2_PROCESS_FAILED_REASON.
// Value 0 is the loss of the browser process itself, so a zero-initialised variable reads as that
// case: check the HRESULT of get_ProcessFailedKind before acting on the value.
enum COREWEBVIEW2_PROCESS_FAILED_KIND {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  // The one kind that is not an exit: the render process is still there but does not respond, so
  // code that treats every kind as a dead process would be wrong here.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  // Concerns the process of a frame inside the page, as opposed to RENDER_PROCESS_EXITED, which
  // concerns the main frame's process.
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// Read through ICoreWebView2ProcessFailedEventArgs2; the first version of the arguments gives the
// kind alone. UNEXPECTED is 0, so it is also what an unwritten, zeroed variable shows.
enum COREWEBVIEW2_PROCESS_FAILED_REASON {
  COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED = 0,
  COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE = 1,
  COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED = 2,
  COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED = 3,
  COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED = 4,
  COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY = 5,
  COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED = 6,
};

// The values grow with strictness: NONE sends the cookie on cross-site requests too, LAX on
// top-level navigations from other sites, and STRICT on same-site requests only. Browsers expect a
// cookie marked NONE to be marked secure as well.
enum COREWEBVIEW2_COOKIE_SAME_SITE_KIND {
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE = 0,
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX = 1,
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT = 2,
};

// Describes where the private key lives, for instance to word a selection dialog. It does not
// affect which certificates may be passed to put_SelectedCertificate.
enum COREWEBVIEW2_CLIENT_CERTIFICATE_KIND {
  COREWEBVIEW2_CLIENT_CERTIFICATE_KIND_SMART_CARD = 0,
  COREWEBVIEW2_CLIENT_CERTIFICATE_KIND_PIN = 1,
  COREWEBVIEW2_CLIENT_CERTIFICATE_KIND_OTHER = 2,
};

// Named only by members the runtime does not offer.
struct ICoreWebView2EnvironmentOptions;
// Incomplete types are enough for the signatures below, since pointers to them keep each slot's
// shape. Code cannot call methods on them, not even Release, because the compiler does not know
// that they derive from IUnknown. Offering a member that uses one therefore means defining its
// interface here, with its identifier.
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2Deferral;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2FrameInfoCollection;
struct ICoreWebView2StringCollection;
struct ICoreWebView2PrintSettings;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2PrintToPdfCompletedHandler;
struct ICoreWebView2TrySuspendCompletedHandler;
// With a handler type left incomplete, a host cannot derive from it and so has no handler to pass
// to the matching add_ method. The slots still have to be declared, or each slot after them would
// move.
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2DOMContentLoadedEventHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2IsMutedChangedEventHandler;
struct ICoreWebView2IsDocumentPlayingAudioChangedEventHandler;
struct ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler;
struct ICoreWebView2BasicAuthenticationRequestedEventHandler;
struct ICoreWebView2ContextMenuRequestedEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
// These three are enumerations in the browser's own interface. A 32-bit integer has the same
// width, so the parameters that use them keep their size, but the compiler does not check the
// values passed.
typedef int32_t COREWEBVIEW2_WEB_RESOURCE_CONTEXT;
typedef int32_t COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT;
typedef int32_t COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT;

// Declared ahead because the handlers come first in the file and name the senders and arguments
// that are defined further down; the interfaces also refer to one another.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2CookieManager;
struct ICoreWebView2Cookie;
struct ICoreWebView2CookieList;
struct ICoreWebView2MoveFocusRequestedEventArgs;
struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2ClientCertificateRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;

// {76ECEACB-0462-4D94-AC83-423A6793775E}
inline constexpr IID IID_ICoreWebView2 = {0x76ECEACBu, 0x0462u, 0x4D94u, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
// {FF521C6F-9043-4BDD-9EC8-48C90CF36C06}
inline constexpr IID IID_ICoreWebView2_2 = {0xFF521C6Fu, 0x9043u, 0x4BDDu, {0x9E, 0xC8, 0x48, 0xC9, 0x0C, 0xF3, 0x6C, 0x06}};
// {917DD732-BCA9-4123-8FF9-5F6F7E921C52}
inline constexpr IID IID_ICoreWebView2_3 = {0x917DD732u, 0xBCA9u, 0x4123u, {0x8F, 0xF9, 0x5F, 0x6F, 0x7E, 0x92, 0x1C, 0x52}};
// {93492ED3-CF6F-49D4-BE49-53992506E085}
inline constexpr IID IID_ICoreWebView2_4 = {0x93492ED3u, 0xCF6Fu, 0x49D4u, {0xBE, 0x49, 0x53, 0x99, 0x25, 0x06, 0xE0, 0x85}};
// {B44CC35A-4784-4D95-BE7F-0ED7C0E33F9F}
inline constexpr IID IID_ICoreWebView2_5 = {0xB44CC35Au, 0x4784u, 0x4D95u, {0xBE, 0x7F, 0x0E, 0xD7, 0xC0, 0xE3, 0x3F, 0x9F}};
// {72778FB6-AB9A-4829-A518-8E05615C3D43}
inline constexpr IID IID_ICoreWebView2_6 = {0x72778FB6u, 0xAB9Au, 0x4829u, {0xA5, 0x18, 0x8E, 0x05, 0x61, 0x5C, 0x3D, 0x43}};
// {ED9E18F3-81F2-49F6-99F9-A4363D753321}
inline constexpr IID IID_ICoreWebView2_7 = {0xED9E18F3u, 0x81F2u, 0x49F6u, {0x99, 0xF9, 0xA4, 0x36, 0x3D, 0x75, 0x33, 0x21}};
// {8041DBD8-2A92-48CD-A5E4-0A4BF3EDEDA1}
inline constexpr IID IID_ICoreWebView2_8 = {0x8041DBD8u, 0x2A92u, 0x48CDu, {0xA5, 0xE4, 0x0A, 0x4B, 0xF3, 0xED, 0xED, 0xA1}};
// {DECB2E07-E401-40EC-AF2A-E774C30505AA}
inline constexpr IID IID_ICoreWebView2_9 = {0xDECB2E07u, 0xE401u, 0x40ECu, {0xAF, 0x2A, 0xE7, 0x74, 0xC3, 0x05, 0x05, 0xAA}};
// {AC88E74C-7EA0-435E-9DE4-8E171959AD1E}
inline constexpr IID IID_ICoreWebView2_10 = {0xAC88E74Cu, 0x7EA0u, 0x435Eu, {0x9D, 0xE4, 0x8E, 0x17, 0x19, 0x59, 0xAD, 0x1E}};
// {0602812A-080A-4CA5-8985-AC50D441AE65}
inline constexpr IID IID_ICoreWebView2_11 = {0x0602812Au, 0x080Au, 0x4CA5u, {0x89, 0x85, 0xAC, 0x50, 0xD4, 0x41, 0xAE, 0x65}};
// {C021A1DE-F515-4487-82AD-6766F80E8D74}
inline constexpr IID IID_ICoreWebView2_12 = {0xC021A1DEu, 0xF515u, 0x4487u, {0x82, 0xAD, 0x67, 0x66, 0xF8, 0x0E, 0x8D, 0x74}};
// {A08B7C56-2413-480A-81DF-30EACC2AB0FC}
inline constexpr IID IID_ICoreWebView2Environment = {0xA08B7C56u, 0x2413u, 0x480Au, {0x81, 0xDF, 0x30, 0xEA, 0xCC, 0x2A, 0xB0, 0xFC}};
// {8A335571-234A-441B-A5A5-E2E611E73604}
inline constexpr IID IID_ICoreWebView2Controller = {0x8A335571u, 0x234Au, 0x441Bu, {0xA5, 0xA5, 0xE2, 0xE6, 0x11, 0xE7, 0x36, 0x04}};
// {D22D80E7-DEFE-41B6-934E-8CF75E9AAD43}
inline constexpr IID IID_ICoreWebView2CookieManager = {0xD22D80E7u, 0xDEFEu, 0x41B6u, {0x93, 0x4E, 0x8C, 0xF7, 0x5E, 0x9A, 0xAD, 0x43}};
// {35776D81-F473-4BFA-AC58-AF4D1604B474}
inline constexpr IID IID_ICoreWebView2Cookie = {0x35776D81u, 0xF473u, 0x4BFAu, {0xAC, 0x58, 0xAF, 0x4D, 0x16, 0x04, 0xB4, 0x74}};
// {1221B265-3CFA-4B7D-A289-679241F21D41}
inline constexpr IID IID_ICoreWebView2CookieList = {0x1221B265u, 0x3CFAu, 0x4B7Du, {0xA2, 0x89, 0x67, 0x92, 0x41, 0xF2, 0x1D, 0x41}};
// {0FB725B0-79FD-4794-BEF1-A77EB5657C93}
inline constexpr IID IID_ICoreWebView2GetCookiesCompletedHandler = {0x0FB725B0u, 0x79FDu, 0x4794u, {0xBE, 0xF1, 0xA7, 0x7E, 0xB5, 0x65, 0x7C, 0x93}};
// {E4E3110D-3A20-4ADD-9557-77E74130BBBE}
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {0xE4E3110Du, 0x3A20u, 0x4ADDu, {0x95, 0x57, 0x77, 0xE7, 0x41, 0x30, 0xBB, 0xBE}};
// {595BF2C3-2F1C-4BED-95AA-435BF096E19D}
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {0x595BF2C3u, 0x2F1Cu, 0x4BEDu, {0x95, 0xAA, 0x43, 0x5B, 0xF0, 0x96, 0xE1, 0x9D}};
// {93590F5E-2208-41FB-987A-97E9A85DC53D}
inline constexpr IID IID_ICoreWebView2NewBrowserVersionAvailableEventHandler = {0x93590F5Eu, 0x2208u, 0x41FBu, {0x98, 0x7A, 0x97, 0xE9, 0xA8, 0x5D, 0xC5, 0x3D}};
// {77FA52FF-85A9-4ECC-AD0E-C71C738FB057}
inline constexpr IID IID_ICoreWebView2FocusChangedEventHandler = {0x77FA52FFu, 0x85A9u, 0x4ECCu, {0xAD, 0x0E, 0xC7, 0x1C, 0x73, 0x8F, 0xB0, 0x57}};
// {30B55FCE-166A-4D90-9D32-9515BAE651D7}
inline constexpr IID IID_ICoreWebView2MoveFocusRequestedEventHandler = {0x30B55FCEu, 0x166Au, 0x4D90u, {0x9D, 0x32, 0x95, 0x15, 0xBA, 0xE6, 0x51, 0xD7}};
// {5F3492DB-4D9B-4A46-9B1A-873E7CA49637}
inline constexpr IID IID_ICoreWebView2AcceleratorKeyPressedEventHandler = {0x5F3492DBu, 0x4D9Bu, 0x4A46u, {0x9B, 0x1A, 0x87, 0x3E, 0x7C, 0xA4, 0x96, 0x37}};
// {E33F3FAC-24D0-4335-AFDE-923B84C487F5}
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler = {0xE33F3FACu, 0x24D0u, 0x4335u, {0xAF, 0xDE, 0x92, 0x3B, 0x84, 0xC4, 0x87, 0xF5}};
// {26E077A4-B69B-4B25-9C19-7C92022E66DF}
inline constexpr IID IID_ICoreWebView2ProcessFailedEventHandler = {0x26E077A4u, 0xB69Bu, 0x4B25u, {0x9C, 0x19, 0x7C, 0x92, 0x02, 0x2E, 0x66, 0xDF}};
// {30E20D75-EB32-449E-B98B-278B06BFF2AA}
inline constexpr IID IID_ICoreWebView2WindowCloseRequestedEventHandler = {0x30E20D75u, 0xEB32u, 0x449Eu, {0xB9, 0x8B, 0x27, 0x8B, 0x06, 0xBF, 0xF2, 0xAA}};
// {3A6F9DDF-3B7B-4440-BD9B-059FEB07D350}
inline constexpr IID IID_ICoreWebView2DocumentTitleChangedEventHandler = {0x3A6F9DDFu, 0x3B7Bu, 0x4440u, {0xBD, 0x9B, 0x05, 0x9F, 0xEB, 0x07, 0xD3, 0x50}};
// {D3BCF543-2536-4DED-BF23-EEAB503AF6F0}
inline constexpr IID IID_ICoreWebView2StatusBarTextChangedEventHandler = {0xD3BCF543u, 0x2536u, 0x4DEDu, {0xBF, 0x23, 0xEE, 0xAB, 0x50, 0x3A, 0xF6, 0xF0}};
// {B93BB9CE-A5BC-40AB-A879-283946891728}
inline constexpr IID IID_ICoreWebView2ClientCertificateRequestedEventHandler = {0xB93BB9CEu, 0xA5BCu, 0x40ABu, {0xA8, 0x79, 0x28, 0x39, 0x46, 0x89, 0x17, 0x28}};
// {8AE77066-31E0-4A0A-801D-69F2C4154808}
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {0x8AE77066u, 0x31E0u, 0x4A0Au, {0x80, 0x1D, 0x69, 0xF2, 0xC4, 0x15, 0x48, 0x08}};
// {07AF32D7-30F4-4575-8CF4-FF3C222C68D7}
inline constexpr IID IID_ICoreWebView2MoveFocusRequestedEventArgs = {0x07AF32D7u, 0x30F4u, 0x4575u, {0x8C, 0xF4, 0xFF, 0x3C, 0x22, 0x2C, 0x68, 0xD7}};
// {695C2F45-8EEB-46B1-B1A5-52EB8C485159}
inline constexpr IID IID_ICoreWebView2AcceleratorKeyPressedEventArgs = {0x695C2F45u, 0x8EEBu, 0x46B1u, {0xB1, 0xA5, 0x52, 0xEB, 0x8C, 0x48, 0x51, 0x59}};
// {F91A104F-BD16-4B5B-B28E-F2BAE9C7D6D0}
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventArgs = {0xF91A104Fu, 0xBD16u, 0x4B5Bu, {0xB2, 0x8E, 0xF2, 0xBA, 0xE9, 0xC7, 0xD6, 0xD0}};
// {D55D7ED2-23E7-42CF-BBEB-901947C8D087}
inline constexpr IID IID_ICoreWebView2ProcessFailedEventArgs = {0xD55D7ED2u, 0x23E7u, 0x42CFu, {0xBB, 0xEB, 0x90, 0x19, 0x47, 0xC8, 0xD0, 0x87}};
// {5F8E7BA2-97D3-46C8-95DA-DD1222400904}
inline constexpr IID IID_ICoreWebView2ProcessFailedEventArgs2 = {0x5F8E7BA2u, 0x97D3u, 0x46C8u, {0x95, 0xDA, 0xDD, 0x12, 0x22, 0x40, 0x09, 0x04}};
// {97A27A52-3BFB-4322-9A17-C35574534DDD}
inline constexpr IID IID_ICoreWebView2ClientCertificate = {0x97A27A52u, 0x3BFBu, 0x4322u, {0x9A, 0x17, 0xC3, 0x55, 0x74, 0x53, 0x4D, 0xDD}};
// {DD6AE670-A3EF-42AE-A85B-5364FA733DA3}
inline constexpr IID IID_ICoreWebView2ClientCertificateCollection = {0xDD6AE670u, 0xA3EFu, 0x42AEu, {0xA8, 0x5B, 0x53, 0x64, 0xFA, 0x73, 0x3D, 0xA3}};
// {77162326-B742-4F0D-8E30-D4CA9826BFD6}
inline constexpr IID IID_ICoreWebView2ClientCertificateRequestedEventArgs = {0x77162326u, 0xB742u, 0x4F0Du, {0x8E, 0x30, 0xD4, 0xCA, 0x98, 0x26, 0xBF, 0xD6}};
// {BAC85975-AEFA-401C-8E65-5E745BADC9A2}
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs = {0xBAC85975u, 0xAEFAu, 0x401Cu, {0x8E, 0x65, 0x5E, 0x74, 0x5B, 0xAD, 0xC9, 0xA2}};

// ---- handlers: each the single method Invoke after IUnknown ----

#define QIVPLAT_WEBVIEW2_HANDLER(Name, ...)                          \
  struct Name : public IUnknown {                                    \
    virtual HRESULT STDMETHODCALLTYPE Invoke(__VA_ARGS__) = 0;       \
                                                                     \
   protected:                                                        \
    ~Name() = default;                                               \
  }

// First step of the start-up chain. createdEnvironment is meaningful only when errorCode is a
// success code. By the COM rule for input pointers, the handler must call AddRef on it to keep it
// after Invoke returns; without that the environment may be gone before a controller is requested.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT errorCode,
                         ICoreWebView2Environment* createdEnvironment);
// Second step of the chain: on success the handler keeps the controller with AddRef, takes the
// view from get_CoreWebView2, and sets bounds and events. The host may have destroyed its window
// between the request and this call, so its state has to be checked again here.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT errorCode,
                         ICoreWebView2Controller* createdController);
// The arguments carry no data and are typed as plain IUnknown; what the host wants to know is read
// from the sender.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2NewBrowserVersionAvailableEventHandler, ICoreWebView2Environment* sender,
                         IUnknown* args);
// Serves both add_GotFocus and add_LostFocus. Neither the sender nor the untyped arguments say
// which of the two happened, so a host needs a separate handler object for each event, or one that
// is told its role when it is made.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2FocusChangedEventHandler, ICoreWebView2Controller* sender, IUnknown* args);
// The view asks the host to take the focus over; the arguments give the direction and take the
// answer through put_Handled.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2MoveFocusRequestedEventHandler, ICoreWebView2Controller* sender,
                         ICoreWebView2MoveFocusRequestedEventArgs* args);
// The sender is the controller and not the view, as for the other focus and keyboard events. A
// handler that needs the view calls get_CoreWebView2 on the sender.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller* sender,
                         ICoreWebView2AcceleratorKeyPressedEventArgs* args);
// The sender is the view whose page asked for the window, not the new one. The new view, if the
// host supplies one, goes back through put_NewWindow on the arguments.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2* sender,
                         ICoreWebView2NewWindowRequestedEventArgs* args);
// The arguments are typed as the first version. To learn the reason or exit code, the handler
// queries them for IID_ICoreWebView2ProcessFailedEventArgs2 and has to cope with a failed query.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2ProcessFailedEventHandler, ICoreWebView2* sender,
                         ICoreWebView2ProcessFailedEventArgs* args);
// A request from the page's script to close its window. The view does not own the host's window,
// so it is up to the handler to close it.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2* sender, IUnknown* args);
// Announces the change without carrying the new title; the handler reads it from the sender with
// get_DocumentTitle and frees the string it gets.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2* sender, IUnknown* args);
// The new text is not in the arguments either. The sender is typed as ICoreWebView2, while
// get_StatusBarText belongs to ICoreWebView2_12, so the handler has to query the sender for that
// version or keep such a pointer.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2StatusBarTextChangedEventHandler, ICoreWebView2* sender, IUnknown* args);
// Raised when a server or proxy asks for a client certificate. The handler answers through the
// arguments: a chosen certificate, a cancellation, or nothing, which leaves the request to the
// view's own treatment.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2ClientCertificateRequestedEventHandler, ICoreWebView2* sender,
                         ICoreWebView2ClientCertificateRequestedEventArgs* args);
// Carries messages from the page to the host; the opposite direction is PostWebMessageAsJson and
// PostWebMessageAsString on the view.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2* sender,
                         ICoreWebView2WebMessageReceivedEventArgs* args);
// Ends a GetCookies call. The list is to be read only when result is a success code, and needs
// AddRef to outlive Invoke. A success with a count of 0 is the ordinary answer when no cookie
// matches.
QIVPLAT_WEBVIEW2_HANDLER(ICoreWebView2GetCookiesCompletedHandler, HRESULT result, ICoreWebView2CookieList* cookieList);

#undef QIVPLAT_WEBVIEW2_HANDLER

// ---- event arguments ----

struct ICoreWebView2MoveFocusRequestedEventArgs : public IUnknown {
  // Gives the direction for the host's own tab order: NEXT means the control after the view,
  // PREVIOUS the one before it.
  virtual HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
  // Set to TRUE once the host has moved the focus itself. Left FALSE, the request counts as
  // unanswered and the default move applies, which could override a focus change the handler had
  // made.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;

 protected:
  // Protected, so that deleting through an interface pointer does not compile: objects end through
  // Release. It is deliberately not virtual either, since a virtual destructor would take slots in
  // the method table and shift the members of derived interfaces. The other interfaces here follow
  // the same pattern.
  ~ICoreWebView2MoveFocusRequestedEventArgs() = default;
};

// Describes one key event that the view saw while it had the focus, so that the host can run its
// own shortcuts. The handler reads kind and key, then claims the key with put_Handled if it is one
// of its own.
struct ICoreWebView2AcceleratorKeyPressedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* keyEventKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* virtualKey) = 0;
  // The packed value, signed here. On a key-up bit 31 is set, so the number is negative: convert
  // it to unsigned before shifting, or use get_PhysicalKeyStatus for the separate fields.
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* physicalKeyStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // TRUE keeps the key from the page and the browser. Claim only keys the host acts on, and claim
  // the key-down, since that is where most shortcuts take effect.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;

 protected:
  ~ICoreWebView2AcceleratorKeyPressedEventArgs() = default;
};

// Lets the host decide what becomes of a window that a page wants to open: supply a view for it,
// suppress it, or leave it to the default. The last happens when neither put_NewWindow nor
// put_Handled is called.
struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // The view given here becomes the target of the page's request, so the host does not navigate it
  // to get_Uri itself.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;
  // In this interface the put_ slot comes before the get_ slot, for NewWindow as well as Handled,
  // unlike in the other arguments. Reordering the pairs to match the others would make callers
  // reach the wrong method.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  // Distinguishes a window that follows from a user's action, such as a click on a link, from one
  // opened by script alone; a host can build its popup blocking on it.
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  // A deferral would let the host answer after Invoke has returned. Its type is incomplete here
  // and the call is not offered, so the decision has to be made inside Invoke. As a controller is
  // created asynchronously, a view meant for put_NewWindow has to be ready beforehand.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) = 0;

 protected:
  ~ICoreWebView2NewWindowRequestedEventArgs() = default;
};

struct ICoreWebView2ProcessFailedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* processFailedKind) = 0;

 protected:
  ~ICoreWebView2ProcessFailedEventArgs() = default;
};

// Adds members after those of the first version. With the three of IUnknown in slots 0 to 2,
// get_ProcessFailedKind stays in slot 3 and get_Reason begins the additions in slot 4, so code
// that knows the first version alone can use the same pointer.
struct ICoreWebView2ProcessFailedEventArgs2 : public ICoreWebView2ProcessFailedEventArgs {
  virtual HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) = 0;
  // The failed process's exit code. For an unresponsive process there has been no exit, so the
  // kind should be looked at before the code is interpreted.
  virtual HRESULT STDMETHODCALLTYPE get_ExitCode(int* exitCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* processDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** frames) = 0;

 protected:
  ~ICoreWebView2ProcessFailedEventArgs2() = default;
};

// A read-only description of one certificate, for display and for choosing among several. The
// object itself, not its text, goes to put_SelectedCertificate.
struct ICoreWebView2ClientCertificate : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Subject(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Issuer(LPWSTR* value) = 0;
  // In the browser's interface this counts seconds since 1970, as a cookie's expiry does. DATE is
  // a double too but counts days since 1899-12-30, so the compiler does not notice when the two
  // are mixed up: 86400.0 means 1970-01-02 here.
  virtual HRESULT STDMETHODCALLTYPE get_ValidFrom(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ValidTo(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DerEncodedSerialNumber(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* pemEncodedData) = 0;
  // Returns an incomplete collection type, so the issuer chain is not available; ToPemEncoding
  // gives the certificate itself.
  virtual HRESULT STDMETHODCALLTYPE get_PemEncodedIssuerCertificateChain(ICoreWebView2StringCollection** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CLIENT_CERTIFICATE_KIND* value) = 0;

 protected:
  ~ICoreWebView2ClientCertificate() = default;
};

// Indices run from 0 to the count less one. Each object obtained is a reference that the caller
// releases.
struct ICoreWebView2ClientCertificateCollection : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2ClientCertificate** certificate) = 0;

 protected:
  ~ICoreWebView2ClientCertificateCollection() = default;
};

// The question and its answer in one object: the first getters say who asks and what is on offer,
// the put_ methods take the decision. Selecting a certificate does not complete the answer by
// itself: put_Handled has to say that the host has decided.
struct ICoreWebView2ClientCertificateRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Host(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Port(int* value) = 0;
  // TRUE when host and port name a proxy instead of the web server, which matters for a host that
  // remembers a choice per server.
  virtual HRESULT STDMETHODCALLTYPE get_IsProxy(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowedCertificateAuthorities(ICoreWebView2StringCollection** value) = 0;
  // The certificates among which the host picks. It may hold none, so a handler that takes the
  // first entry must look at get_Count before asking for index 0.
  virtual HRESULT STDMETHODCALLTYPE get_MutuallyTrustedCertificates(ICoreWebView2ClientCertificateCollection** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SelectedCertificate(ICoreWebView2ClientCertificate** value) = 0;
  // Expects one of the objects from the collection above. The handler may release its own
  // reference after the call, as usual for COM input pointers that the callee wants to keep.
  virtual HRESULT STDMETHODCALLTYPE put_SelectedCertificate(ICoreWebView2ClientCertificate* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) = 0;
  // Abandons the request altogether. This differs from put_Handled with no certificate selected,
  // which lets the request go on without one.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
  // TRUE makes the host's choice final; FALSE leaves it to the view to deal with the request, so a
  // selected certificate alone may have no effect.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;

 protected:
  ~ICoreWebView2ClientCertificateRequestedEventArgs() = default;
};

struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
  // The address of the document that posted the message. Since a view can be navigated to other
  // sites, a handler that acts on messages should compare this with the addresses it expects.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // Works for every message, because it gives the JSON form. If the page posts the string abc, the
  // result is "abc" with its quotation marks; if it posts an object, the result is the object's
  // JSON text.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;
  // Gives the bare text, abc in the same example, but only when the page posted a string. It fails
  // for objects and numbers, which is why it is a Try method: fall back to get_WebMessageAsJson
  // then.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;

 protected:
  ~ICoreWebView2WebMessageReceivedEventArgs() = default;
};

// ---- cookies ----

struct ICoreWebView2Cookie : public IUnknown {
  // Name, domain and path have no put_ method: together they identify a cookie and are fixed when
  // it is created. Changing one of them means creating a new cookie and deleting the old.
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* value) = 0;
  // Changes this object alone. The browser's store takes the new value when the object is passed
  // to AddOrUpdateCookie; the same holds for the other put_ methods.
  virtual HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* domain) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Expires(double* expires) = 0;  // seconds since 1970; -1 for a session cookie
  // Takes the same scale as the getter: 86400.0 is the start of 1970-01-02, and -1 turns the
  // cookie into a session cookie.
  virtual HRESULT STDMETHODCALLTYPE put_Expires(double expires) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* isHttpOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL isHttpOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* sameSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* isSecure) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL isSecure) = 0;
  // Has no put_ counterpart because it follows from the expiry: it is changed through put_Expires.
  virtual HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* isSession) = 0;

 protected:
  ~ICoreWebView2Cookie() = default;
};

struct ICoreWebView2CookieList : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie** cookie) = 0;

 protected:
  ~ICoreWebView2CookieList() = default;
};

// Reached from the view through ICoreWebView2_2. CreateCookie and CopyCookie make loose objects,
// AddOrUpdateCookie stores them, GetCookies reads back asynchronously, and the delete methods
// range from one cookie to all.
struct ICoreWebView2CookieManager : public IUnknown {
  // Makes the object without storing it. The usual order is to create, set expiry and flags, then
  // call AddOrUpdateCookie; stopping before the last step leaves the browser without the cookie.
  virtual HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                                 ICoreWebView2Cookie** cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie* cookieParam, ICoreWebView2Cookie** cookie) = 0;
  // The return value says whether the query started; the cookies come later through the handler.
  // Code that needs them has to continue in the handler, not after this call, and waiting without
  // dispatching messages would block the completion.
  virtual HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) = 0;
  // A cookie with the same name, domain and path is replaced; with one of the three different, a
  // second cookie is stored beside the first.
  virtual HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) = 0;
  // Selects by name and by the address the cookies would apply to, whereas the next method names
  // domain and path directly. The latter fits when the cookie's own attributes are known, the
  // former when only a page's address is.
  virtual HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR name, LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain, LPCWSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllCookies() = 0;

 protected:
  ~ICoreWebView2CookieManager() = default;
};

// ---- environment, controller, view ----

struct ICoreWebView2Environment : public IUnknown {
  // Starts the creation of a view inside parentWindow. Two results have to be checked: the
  // returned HRESULT tells whether the creation started, and errorCode in the handler tells
  // whether it succeeded.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;
  // Reports that a newer runtime has been installed. An environment stays with the version it
  // started with, so the host has to let go of its views and environment and create a new one to
  // move to it.
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;

 protected:
  ~ICoreWebView2Environment() = default;
};

// The window side of a browser: place, visibility, zoom, focus, keyboard and lifetime. Content,
// scripts and navigation belong to the view that get_CoreWebView2 returns. Hosts usually keep both
// pointers and release both after Close.
struct ICoreWebView2Controller : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is relative to the parent's client area, not to the screen. To fill the parent,
  // a host passes its client rectangle, for example {0, 0, 800, 600}, and repeats this when the
  // parent is resized, since the view does not follow by itself.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;
  // The handler type is incomplete, so a change of zoom is not announced; a host that needs the
  // factor reads get_ZoomFactor.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
                                                          EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  // Sets both values in one step, which avoids laying the page out once with the new size and the
  // old zoom and then again.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;
  // Brings the focus into the view. With NEXT it goes to the page's first focusable element and
  // with PREVIOUS to its last, so tabbing through the host's controls continues naturally;
  // PROGRAMMATIC does not imply a direction.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;
  // Windows sends a move message to the window that moved, not to its children. The host therefore
  // calls this when its top-level window moves, so that things the browser places in screen
  // coordinates, such as dropdowns, stay where they belong.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Ends the browser side explicitly. Releasing pointers alone depends on every holder letting go,
  // so the host calls this before its window is destroyed and does not use the controller or view
  // for further work afterwards.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Hands out a reference that the caller releases, typed as the first version; later versions are
  // obtained by querying that pointer.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;

 protected:
  ~ICoreWebView2Controller() = default;
};

// The first version of the view and the base of the others: its 58 members fill slots 3 to 60
// after IUnknown's three. New members may not be put in here, since that would move the slots of
// all later versions.
struct ICoreWebView2 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Returns once the navigation is requested, not when the page has loaded, so get_Source or
  // get_DocumentTitle read straight after it may still describe the previous page.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  // Takes an incomplete handler type, so the end of a navigation cannot be observed this way. The
  // title event or a message posted by the page are the signals available through complete handler
  // types.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // The handler would receive the identifier that RemoveScriptToExecuteOnDocumentCreated expects,
  // which is why adding is asynchronous while removing takes plain text.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat,
                                                   IStream* imageStream,
                                                   ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // The text must itself be valid JSON: a plain word needs its own quotation marks, so abc is
  // refused while "abc" is accepted. PostWebMessageAsString takes the bare word and delivers it as
  // a string.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
  // The receiving half of the message channel. Register before navigating, since a message posted
  // by a page that loads earlier would find no handler.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR methodName, LPCWSTR parametersAsJson, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(uint32_t* value) = 0;
  // Describes the history at this moment. It may change with each navigation, so it is better read
  // when needed than kept.
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  // The object travels in a VARIANT, normally as VT_DISPATCH, so scripts reach its members through
  // IDispatch under the given name. The name is also the key for removing it.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* containsFullScreenElement) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // Works together with add_WebResourceRequested in the browser's interface: a filter selects the
  // addresses and the event reports them. Neither half is useful without the other, and the
  // event's handler type is incomplete here.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;

 protected:
  ~ICoreWebView2() = default;
};

// Obtained with QueryInterface from an ICoreWebView2 pointer. The additions start at slot 61,
// right after the 58 members of the base, and each later version goes on from there in the same
// way.
struct ICoreWebView2_2 : public ICoreWebView2 {
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
      ICoreWebView2WebResourceResponseReceivedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* eventHandler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
  // The one way from a view to its cookies in this contract. A host holding only the first version
  // has to query for IID_ICoreWebView2_2 before it can call this.
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** cookieManager) = 0;
  // Returns the environment the view came from, so code that holds a view alone can still create
  // further controllers over the same runtime and user data.
  virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;

 protected:
  ~ICoreWebView2_2() = default;
};

// Its five members occupy slots 68 to 72. ICoreWebView2_4 begins at 73, so even members that
// answer E_NOTIMPL have to stay.
struct ICoreWebView2_3 : public ICoreWebView2_2 {
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* isSuspended) = 0;
  // accessKind is an enumeration in the browser's interface and a plain integer of the same width
  // here, so a value outside the enumeration is not noticed at compile time.
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR hostName, LPCWSTR folderPath,
                                                                      int32_t accessKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) = 0;

 protected:
  ~ICoreWebView2_3() = default;
};

struct ICoreWebView2_4 : public ICoreWebView2_3 {
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* eventHandler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* eventHandler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;

 protected:
  ~ICoreWebView2_4() = default;
};

// The version a host must query for to answer certificate requests. If the query fails, the host
// can carry on without this event, but not by calling through an older pointer, whose method table
// need not reach slot 77.
struct ICoreWebView2_5 : public ICoreWebView2_4 {
  virtual HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(
      ICoreWebView2ClientCertificateRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken token) = 0;

 protected:
  ~ICoreWebView2_5() = default;
};

struct ICoreWebView2_6 : public ICoreWebView2_5 {
  virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;

 protected:
  ~ICoreWebView2_6() = default;
};

struct ICoreWebView2_7 : public ICoreWebView2_6 {
  virtual HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR resultFilePath, ICoreWebView2PrintSettings* printSettings,
                                               ICoreWebView2PrintToPdfCompletedHandler* handler) = 0;

 protected:
  ~ICoreWebView2_7() = default;
};

// Sound has two separate states: get_IsMuted is what the host has set, get_IsDocumentPlayingAudio
// is what the page does. A muted page can still be playing.
struct ICoreWebView2_8 : public ICoreWebView2_7 {
  virtual HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(
      ICoreWebView2IsDocumentPlayingAudioChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL* value) = 0;

 protected:
  ~ICoreWebView2_8() = default;
};

struct ICoreWebView2_9 : public ICoreWebView2_8 {
  virtual HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(
      ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value) = 0;
  // A POINT used as a pair of distances, not as a position: x and y are the margins from the
  // corner that the alignment selects.
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT value) = 0;

 protected:
  ~ICoreWebView2_9() = default;
};

// Both members depend on an incomplete handler type, so their purpose here is to keep slots 97 and
// 98 filled for the versions that follow.
struct ICoreWebView2_10 : public ICoreWebView2_9 {
  virtual HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(
      ICoreWebView2BasicAuthenticationRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken token) = 0;

 protected:
  ~ICoreWebView2_10() = default;
};

struct ICoreWebView2_11 : public ICoreWebView2_10 {
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(
      LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* eventHandler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) = 0;

 protected:
  ~ICoreWebView2_11() = default;
};

// Last in the chain, so a single pointer of this type reaches the members of every earlier
// version; its own three take slots 102 to 104. A further version would derive from this one
// instead of adding to it.
struct ICoreWebView2_12 : public ICoreWebView2_11 {
  virtual HRESULT STDMETHODCALLTYPE add_StatusBarTextChanged(
      ICoreWebView2StatusBarTextChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_StatusBarTextChanged(EventRegistrationToken token) = 0;
  // The text shown for, say, a link under the mouse. It is read on demand, usually from the
  // handler of the change event, and the string is the caller's to free each time.
  virtual HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR* value) = 0;

 protected:
  ~ICoreWebView2_12() = default;
};

// ---- the loader ----

extern "C" {
// The version of the runtime in browserExecutableFolder (null or empty: the installed runtime). A
// folder counts as a runtime when it holds the runtime's version file; then *versionInfo is its
// version text. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) and a null text when there is none.
QIVPLAT_API HRESULT WINAPI GetAvailableCoreWebView2BrowserVersionString(LPCWSTR browserExecutableFolder,
                                                                         LPWSTR* versionInfo);
// Starts an environment over that runtime and the user data folder (made when the environment
// completes; null or empty: the runtime's default folder under the layer's home). The handler is
// called later, on this thread, from its message loop; a failure returned here means it never is.
QIVPLAT_API HRESULT WINAPI CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
}

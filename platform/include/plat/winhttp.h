// WinHTTP's C interface, which the layer provides itself as the module "winhttp.dll" (bound by name
// with LoadLibrary and GetProcAddress; QIVPLAT_HIDDEN_MODULES=winhttp.dll in the environment hides it,
// as a system without WinHTTP would). Requests are synchronous and performed over libcurl with the
// layer's rules: http and https only, also on redirects, at most 10 redirects; server credentials
// only for a scheme the server offered and Basic only over https; proxy credentials only to the
// proxy. Web sockets speak RFC 6455 over the upgraded connection. Failures leave the last error, a
// 12xxx code (ERROR_WINHTTP_*), whose text FormatMessage gives.
//
// The module is synchronous (no status callbacks) and follows redirects always. A web socket
// upgrade goes directly to the server, not through a proxy, and answers Basic challenges only, over
// https; the socket answers pings by itself and takes no extensions or subprotocols.
#pragma once

#include "plat/types.h"

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0u
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1u
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3u
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr

#define INTERNET_SCHEME_HTTP 1
#define INTERNET_SCHEME_HTTPS 2
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define WINHTTP_FLAG_SECURE 0x00800000u
#define WINHTTP_FLAG_ESCAPE_DISABLE 0x00000040u
#define WINHTTP_FLAG_ESCAPE_DISABLE_QUERY 0x00000080u

#define WINHTTP_ADDREQ_FLAG_ADD_IF_NEW 0x10000000u
#define WINHTTP_ADDREQ_FLAG_ADD 0x20000000u
#define WINHTTP_ADDREQ_FLAG_REPLACE 0x80000000u

#define WINHTTP_OPTION_SECURITY_FLAGS 31u
#define WINHTTP_OPTION_AUTOLOGON_POLICY 77u
#define WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET 114u
#define WINHTTP_AUTOLOGON_SECURITY_LEVEL_MEDIUM 0u
#define WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW 1u
#define WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH 2u
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100u
#define SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE 0x00000200u
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000u
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000u

#define WINHTTP_AUTH_TARGET_SERVER 0u
#define WINHTTP_AUTH_TARGET_PROXY 1u
#define WINHTTP_AUTH_SCHEME_BASIC 0x1u
#define WINHTTP_AUTH_SCHEME_NTLM 0x2u
#define WINHTTP_AUTH_SCHEME_PASSPORT 0x4u
#define WINHTTP_AUTH_SCHEME_DIGEST 0x8u
#define WINHTTP_AUTH_SCHEME_NEGOTIATE 0x10u

#define WINHTTP_QUERY_STATUS_CODE 19u
#define WINHTTP_QUERY_STATUS_TEXT 20u
#define WINHTTP_QUERY_RAW_HEADERS_CRLF 22u
#define WINHTTP_QUERY_CUSTOM 65535u
#define WINHTTP_QUERY_FLAG_NUMBER 0x20000000u
#define WINHTTP_HEADER_NAME_BY_INDEX nullptr
#define WINHTTP_NO_HEADER_INDEX nullptr
#define WINHTTP_NO_ADDITIONAL_HEADERS nullptr
#define WINHTTP_NO_REQUEST_DATA nullptr

#define ERROR_WINHTTP_TIMEOUT 12002L
#define ERROR_WINHTTP_INTERNAL_ERROR 12004L
#define ERROR_WINHTTP_INVALID_URL 12005L
#define ERROR_WINHTTP_UNRECOGNIZED_SCHEME 12006L
#define ERROR_WINHTTP_NAME_NOT_RESOLVED 12007L
#define ERROR_WINHTTP_INVALID_OPTION 12009L
#define ERROR_WINHTTP_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_WINHTTP_INCORRECT_HANDLE_STATE 12019L
#define ERROR_WINHTTP_CANNOT_CONNECT 12029L
#define ERROR_WINHTTP_CONNECTION_ERROR 12030L
#define ERROR_WINHTTP_RESEND_REQUEST 12032L
#define ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND 12101L
#define ERROR_WINHTTP_HEADER_NOT_FOUND 12150L
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_WINHTTP_INVALID_HEADER 12153L

typedef struct {
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  int nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPWSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
} URL_COMPONENTS;

typedef struct {
  BOOL fAutoDetect;
  LPWSTR lpszAutoConfigUrl;
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;
} WINHTTP_CURRENT_USER_IE_PROXY_CONFIG;

typedef enum {
  WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE = 0,
  WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE = 1,
  WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE = 2,
  WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE = 3,
  WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE = 4,
} WINHTTP_WEB_SOCKET_BUFFER_TYPE;

#define WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS 1000
#define WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH 123

extern "C" {
QIVPLAT_API HINTERNET WINAPI WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags);
// Fills the components the caller asked for (a length other than 0) with pointers into url; a
// component of length 0 is left out. Only http and https URLs (ERROR_WINHTTP_UNRECOGNIZED_SCHEME).
QIVPLAT_API BOOL WINAPI WinHttpCrackUrl(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTS* components);
QIVPLAT_API HINTERNET WINAPI WinHttpConnect(HINTERNET session, LPCWSTR server, INTERNET_PORT port, DWORD reserved);
QIVPLAT_API HINTERNET WINAPI WinHttpOpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                                LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags);
QIVPLAT_API BOOL WINAPI WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers);
QIVPLAT_API BOOL WINAPI WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
QIVPLAT_API BOOL WINAPI WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive);
QIVPLAT_API BOOL WINAPI WinHttpSetCredentials(HINTERNET request, DWORD target, DWORD scheme, LPCWSTR user,
                                              LPCWSTR password, LPVOID params);
// The body is optional (optionalLength bytes) and then totalLength - optionalLength bytes of
// WinHttpWriteData; the exchange itself happens in WinHttpReceiveResponse.
QIVPLAT_API BOOL WINAPI WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                                           DWORD optionalLength, DWORD totalLength, DWORD_PTR context);
QIVPLAT_API BOOL WINAPI WinHttpWriteData(HINTERNET request, LPCVOID buffer, DWORD toWrite, LPDWORD written);
QIVPLAT_API BOOL WINAPI WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
QIVPLAT_API BOOL WINAPI WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer,
                                            LPDWORD bufferLength, LPDWORD index);
QIVPLAT_API BOOL WINAPI WinHttpQueryAuthSchemes(HINTERNET request, LPDWORD supported, LPDWORD first, LPDWORD target);
QIVPLAT_API BOOL WINAPI WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available);
QIVPLAT_API BOOL WINAPI WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
QIVPLAT_API BOOL WINAPI WinHttpCloseHandle(HINTERNET handle);
// The user's proxy settings (Internet Settings of HKEY_CURRENT_USER); texts for GlobalFree.
QIVPLAT_API BOOL WINAPI WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);

QIVPLAT_API HINTERNET WINAPI WinHttpWebSocketCompleteUpgrade(HINTERNET request, DWORD_PTR context);
QIVPLAT_API DWORD WINAPI WinHttpWebSocketSend(HINTERNET socket, WINHTTP_WEB_SOCKET_BUFFER_TYPE type, PVOID buffer, DWORD length);
QIVPLAT_API DWORD WINAPI WinHttpWebSocketReceive(HINTERNET socket, PVOID buffer, DWORD length, DWORD* read,
                                                 WINHTTP_WEB_SOCKET_BUFFER_TYPE* type);
QIVPLAT_API DWORD WINAPI WinHttpWebSocketClose(HINTERNET socket, USHORT status, PVOID reason, DWORD length);
QIVPLAT_API DWORD WINAPI WinHttpWebSocketQueryCloseStatus(HINTERNET socket, USHORT* status, PVOID reason, DWORD length,
                                                          DWORD* consumed);
QIVPLAT_API DWORD WINAPI WinHttpWebSocketShutdown(HINTERNET socket, USHORT status, PVOID reason, DWORD length);
}

// Network drives over WebDAV: the WNet calls of the WebClient redirector, on the drive table of
// plat/path.h. A connection to an http or https URL mounts the WebDAV folder and enters its letter in
// the drive table as a remote drive whose host directory is the mounted folder; WNetGetConnectionW
// (plat/path.h) and the calls here report it, and paths through the letter reach the server's files.
//
// Mounters: "gio mount" of GVfs (its dav backend and its FUSE folder, on the session bus of
// DBUS_SESSION_BUS_ADDRESS), used while it is installed. The service "WebClient" of plat/service.h
// exists (running) only when a mounter is installed; otherwise OpenServiceW answers
// ERROR_SERVICE_DOES_NOT_EXIST, as on a system without the redirector. Credentials go to the mounter
// only over https: a user or password given for a plain http URL fails the connection with
// ERROR_NOT_AUTHENTICATED before the server is contacted, so that a password never travels in clear.
// The password reaches the mounter over a pipe, never on a command line.
//
// Names. The network name of a WebDAV URL http[s]://host[:port]/path/ is the text
// \\host[:port]\DavWWWRoot\path (the host with its port, as the URL writes them); its universal
// name, asked through a letter, is that text with a backslash. Remembered connections: a connection
// made with CONNECT_UPDATE_PROFILE is remembered under HKEY_CURRENT_USER\Network\<letter> (value
// "RemotePath" = the URL); a letter that is remembered but not connected refuses a new connection
// with ERROR_DEVICE_ALREADY_REMEMBERED until the remembered one is cancelled.
//
// Tests: UseRecordingNetProvider puts a recording provider in place of the mounters. It records every
// call, answers the errors a test scripted (in order, once each) and otherwise connects the letter to
// a folder of its own below the runtime directory (QIVPLAT_RUNTIME/netdrives/<letter>).
#pragma once

#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/types.h"

#define RESOURCE_CONNECTED 0x00000001u
#define RESOURCE_GLOBALNET 0x00000002u
#define RESOURCE_REMEMBERED 0x00000003u
#define RESOURCETYPE_ANY 0x00000000u
#define RESOURCETYPE_DISK 0x00000001u
#define RESOURCEDISPLAYTYPE_GENERIC 0x00000000u
#define RESOURCEDISPLAYTYPE_SHARE 0x00000003u
#define RESOURCEUSAGE_CONNECTABLE 0x00000001u
#define RESOURCEUSAGE_CONTAINER 0x00000002u

#define CONNECT_UPDATE_PROFILE 0x00000001u
#define CONNECT_INTERACTIVE 0x00000008u
#define CONNECT_REDIRECT 0x00000080u

#define WNNC_NET_DAV 0x002E0000u

#define UNIVERSAL_NAME_INFO_LEVEL 0x00000001u
#define REMOTE_NAME_INFO_LEVEL 0x00000002u

#ifndef ERROR_ALREADY_ASSIGNED
#define ERROR_ALREADY_ASSIGNED 85L
#endif
#ifndef ERROR_BAD_NET_NAME
#define ERROR_BAD_NET_NAME 67L
#endif
#ifndef ERROR_BAD_DEVICE
#define ERROR_BAD_DEVICE 1200L
#endif
#ifndef ERROR_DEVICE_ALREADY_REMEMBERED
#define ERROR_DEVICE_ALREADY_REMEMBERED 1202L
#endif
#ifndef ERROR_NO_NET_OR_BAD_PATH
#define ERROR_NO_NET_OR_BAD_PATH 1203L
#endif
#ifndef ERROR_BAD_PROVIDER
#define ERROR_BAD_PROVIDER 1204L
#endif
#ifndef ERROR_NOT_AUTHENTICATED
#define ERROR_NOT_AUTHENTICATED 1244L
#endif
#ifndef ERROR_NOT_CONNECTED
#define ERROR_NOT_CONNECTED 2250L
#endif

typedef struct _NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
} NETRESOURCEW, *LPNETRESOURCEW;

typedef struct _UNIVERSAL_NAME_INFOA {
  LPSTR lpUniversalName;
} UNIVERSAL_NAME_INFOA, *LPUNIVERSAL_NAME_INFOA;

typedef struct _REMOTE_NAME_INFOA {
  LPSTR lpUniversalName;
  LPSTR lpConnectionName;
  LPSTR lpRemainingPath;
} REMOTE_NAME_INFOA, *LPREMOTE_NAME_INFOA;

extern "C" {

// The resource's lpLocalName is the letter and a colon ("Z:"); its lpRemoteName an http or https URL
// (anything else: ERROR_BAD_NET_NAME). A letter in use: ERROR_ALREADY_ASSIGNED; remembered but not
// connected: ERROR_DEVICE_ALREADY_REMEMBERED; a server that cannot be reached or has no WebDAV folder
// there: ERROR_BAD_NETPATH; credentials refused or needed: ERROR_NOT_AUTHENTICATED; no mounter:
// ERROR_NO_NETWORK. CONNECT_INTERACTIVE asks no one here: no user is at hand to ask.
QIVPLAT_API DWORD WINAPI WNetAddConnection2W(LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user, DWORD flags);
// The connection of a letter ("Z:") is ended and forgotten (also a remembered one that is not
// connected). ERROR_NOT_CONNECTED when the letter has neither; a drive of the drive setting is not
// the provider's: ERROR_NOT_CONNECTED too.
QIVPLAT_API DWORD WINAPI WNetCancelConnectionW(LPCWSTR name, BOOL force);
// For a WebDAV URL: a NETRESOURCEW whose lpRemoteName is \\host[:port]\DavWWWRoot, with *system the
// rest of the network name ("\path", empty for the server's root); texts inside buffer.
// ERROR_MORE_DATA with *size the bytes needed; ERROR_BAD_NET_NAME for another name.
QIVPLAT_API DWORD WINAPI WNetGetResourceInformationW(LPNETRESOURCEW resource, LPVOID buffer, LPDWORD size,
                                                    LPWSTR* system);
// The network name behind a path through a connected letter ("Z:\", "Z:\dir\file"): the universal
// name (the network name, a backslash and the rest of the path), and at REMOTE_NAME_INFO_LEVEL also
// the connection's name and the rest. ERROR_NOT_CONNECTED for a local drive, ERROR_BAD_DEVICE for a
// letter without a drive, ERROR_MORE_DATA with *size the bytes needed.
QIVPLAT_API DWORD WINAPI WNetGetUniversalNameA(LPCSTR localPath, DWORD level, LPVOID buffer, LPDWORD size);
// "Web Client Network" for WNNC_NET_DAV; ERROR_BAD_PROVIDER for any other network. *size in
// characters with the terminator; ERROR_MORE_DATA with *size the size needed.
QIVPLAT_API DWORD WINAPI WNetGetProviderNameW(DWORD netType, LPWSTR providerName, LPDWORD size);

// For a drive "X:" in the drive table: one target text ("\??\<host directory>" for a local drive,
// "\Device\WebDavRedirector\;X:<network name>" for a WebDAV connection, "\Device\LanmanRedirector\;X:"
// and the share for a share drive) with two terminators; the characters stored. A letter without a
// drive: 0 with ERROR_FILE_NOT_FOUND; a null name (all devices) lists "A:" ... "Z:" of the table. Too
// small a buffer: 0 with ERROR_INSUFFICIENT_BUFFER.
QIVPLAT_API DWORD WINAPI QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max);
}

namespace QivPlat {

// Test switch: on, the recording provider answers the connection calls (the mounters are not used)
// and the service "WebClient" exists when webClient is set; off, the mounters and the service as the
// machine has them. Each switch ends every connection the provider made and forgets its script and
// record.
QIVPLAT_API void UseRecordingNetProvider(bool on, bool webClient = true);
// The next WNetAddConnection2W of that letter ('*' for any letter) answers error instead of
// connecting; several scripted errors answer in order.
QIVPLAT_API void ScriptNetError(char letter, DWORD error);
// One line per call: "add Z: <url> user=<user> password=<yes|no> flags=<hex> -> <error>",
// "cancel Z: force=<0|1> -> <error>".
QIVPLAT_API std::vector<std::string> RecordedNetCalls();

}  // namespace QivPlat

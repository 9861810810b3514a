// Version resources of program files, read by the layer's own parser of PE images (no program is
// loaded); files of any other kind have none. Only the root block ("\") is answered by
// VerQueryValueW.
#pragma once

#include "plat/types.h"

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

extern "C" {
// The size of the file's version block; 0 with ERROR_RESOURCE_DATA_NOT_FOUND for a file that is no
// PE image, ERROR_RESOURCE_TYPE_NOT_FOUND for one without a version resource. handle may be null
// and is set to 0.
QIVPLAT_API DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle);
// Copies the block, cut to size bytes.
QIVPLAT_API BOOL WINAPI GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
// "\" gives the fixed file information inside the block; any other sub-block fails with
// ERROR_RESOURCE_TYPE_NOT_FOUND.
QIVPLAT_API BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);
// Whether the system's file protection guards the file: the host has none, so always FALSE.
QIVPLAT_API BOOL WINAPI SfcIsFileProtected(HANDLE rpcHandle, LPCWSTR path);
}

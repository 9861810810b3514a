// Activation contexts: a module's assembly manifest (its RT_MANIFEST resource, or a manifest file)
// made into a context that a thread activates around the calls that should run in it.
//
// CreateActCtxW reads the manifest named by the description: with ACTCTX_FLAG_HMODULE_VALID the
// resource lpResourceName (a number; ACTCTX_FLAG_RESOURCE_NAME_VALID) of type RT_MANIFEST in hModule,
// else the file lpSource. A manifest is UTF-8 text of at most 64 KiB whose first element is an
// "assembly" with manifestVersion="1.0"; anything else is ERROR_SXS_CANT_GEN_ACTCTX, a missing
// resource or file its own error. The answer is INVALID_HANDLE_VALUE on failure.
//
// Each thread has a stack of activations: ActivateActCtx pushes the context (null: the process's
// default, no context) and gives a cookie; DeactivateActCtx pops it again, and only the top one
// (ERROR_SXS_EARLY_DEACTIVATION for one further down, unless DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION
// pops the ones above it too; ERROR_SXS_INVALID_DEACTIVATION for a cookie this thread did not get).
// GetCurrentActCtx answers the top context with a reference (null when none is active). Contexts
// are counted: an active one holds a reference, ReleaseActCtx frees it at the last.
//
// QueryActCtxSettingsW reads a setting of the manifest's windowsSettings (namespace null: the
// settings of 2005, "dpiAware" among them) as the element's text, trimmed: written gets the length
// with the terminator; ERROR_SXS_KEY_NOT_FOUND when the manifest has no such element,
// ERROR_INSUFFICIENT_BUFFER when it does not fit. The layer itself gives windows no other behaviour
// in a context; the settings are what a caller asks of it.
#pragma once

#include "plat/resource.h"
#include "plat/types.h"

#define RT_MANIFEST MAKEINTRESOURCE(24)
#define CREATEPROCESS_MANIFEST_RESOURCE_ID 1
#define ISOLATIONAWARE_MANIFEST_RESOURCE_ID 2
#define ISOLATIONAWARE_NOSTATICIMPORT_MANIFEST_RESOURCE_ID 3

#define ACTCTX_FLAG_PROCESSOR_ARCHITECTURE_VALID 0x001u
#define ACTCTX_FLAG_LANGID_VALID 0x002u
#define ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID 0x004u
#define ACTCTX_FLAG_RESOURCE_NAME_VALID 0x008u
#define ACTCTX_FLAG_SET_PROCESS_DEFAULT 0x010u
#define ACTCTX_FLAG_APPLICATION_NAME_VALID 0x020u
#define ACTCTX_FLAG_HMODULE_VALID 0x080u

#define DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION 0x1u

#ifndef ERROR_SXS_CANT_GEN_ACTCTX
#define ERROR_SXS_CANT_GEN_ACTCTX 14001L
#endif
#ifndef ERROR_SXS_KEY_NOT_FOUND
#define ERROR_SXS_KEY_NOT_FOUND 14007L
#endif
#ifndef ERROR_SXS_EARLY_DEACTIVATION
#define ERROR_SXS_EARLY_DEACTIVATION 14084L
#endif
#ifndef ERROR_SXS_INVALID_DEACTIVATION
#define ERROR_SXS_INVALID_DEACTIVATION 14085L
#endif

typedef struct tagACTCTXW {
  ULONG cbSize;
  DWORD dwFlags;
  LPCWSTR lpSource;
  USHORT wProcessorArchitecture;
  WORD wLangId;
  LPCWSTR lpAssemblyDirectory;
  LPCWSTR lpResourceName;
  LPCWSTR lpApplicationName;
  HMODULE hModule;
} ACTCTXW, *PACTCTXW;
typedef const ACTCTXW* PCACTCTXW;

extern "C" {
QIVPLAT_API HANDLE WINAPI CreateActCtxW(PCACTCTXW description);
QIVPLAT_API void WINAPI AddRefActCtx(HANDLE context);
QIVPLAT_API void WINAPI ReleaseActCtx(HANDLE context);
QIVPLAT_API BOOL WINAPI ActivateActCtx(HANDLE context, ULONG_PTR* cookie);
QIVPLAT_API BOOL WINAPI DeactivateActCtx(DWORD flags, ULONG_PTR cookie);
QIVPLAT_API BOOL WINAPI GetCurrentActCtx(HANDLE* context);
QIVPLAT_API BOOL WINAPI QueryActCtxSettingsW(DWORD flags, HANDLE context, LPCWSTR settingsNamespace, LPCWSTR name,
                                             LPWSTR buffer, SIZE_T size, SIZE_T* written);
}

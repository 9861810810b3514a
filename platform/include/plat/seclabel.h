// Security descriptors as far as the suite's mandatory integrity labels need them: a descriptor
// written in the security-descriptor language whose system ACL holds mandatory-label entries, and
// setting that label on a file or directory.
//
// The host has no integrity levels: a label is kept in the extended attribute
// "user.qivplat.integrity" (the level's relative id and the policy bits as "RID;MASK"), and nothing
// enforces it. Only the five levels low, medium, medium-plus, high and system are accepted; any other
// label fails with ERROR_INVALID_PARAMETER, and a file system without user extended attributes with
// ERROR_NOT_SUPPORTED. Descriptor texts with owner, group or DACL parts are not read
// (ERROR_NOT_SUPPORTED).
#pragma once

#include "plat/security.h"
#include "plat/types.h"

typedef void* PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION;
typedef DWORD ACCESS_MASK;

typedef struct _ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
} ACE_HEADER, *PACE_HEADER;

typedef enum _SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 } SE_OBJECT_TYPE;

#define SDDL_REVISION_1 1
#define ACL_REVISION 2
#define SYSTEM_MANDATORY_LABEL_ACE_TYPE 0x11
#define SYSTEM_MANDATORY_LABEL_NO_WRITE_UP 0x1u
#define SYSTEM_MANDATORY_LABEL_NO_READ_UP 0x2u
#define SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP 0x4u
#define LABEL_SECURITY_INFORMATION 0x00000010u

#define SECURITY_MANDATORY_LOW_RID 0x1000u
#define SECURITY_MANDATORY_MEDIUM_RID 0x2000u
#define SECURITY_MANDATORY_MEDIUM_PLUS_RID 0x2100u
#define SECURITY_MANDATORY_HIGH_RID 0x3000u
#define SECURITY_MANDATORY_SYSTEM_RID 0x4000u

extern "C" {
// "S:" followed by entries "(ML;flags;NW|NR|NX;;;level)", the level as LW, ME, MP, HI, SI or
// S-1-16-<rid>. The descriptor is freed with LocalFree.
QIVPLAT_API BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                            PSECURITY_DESCRIPTOR* descriptor,
                                                                            PULONG size);
QIVPLAT_API BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* sacl,
                                                 LPBOOL defaulted);
// LABEL_SECURITY_INFORMATION only; an ACL without entries removes the label. The result is the error
// code (ERROR_SUCCESS on success), as on Windows.
QIVPLAT_API DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                                         PSID group, PACL dacl, PACL sacl);
QIVPLAT_API DWORD WINAPI SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                               PSID owner, PSID group, PACL dacl, PACL sacl);
}

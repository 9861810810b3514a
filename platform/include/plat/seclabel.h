// Security descriptors as far as the suite's mandatory integrity labels need them: a descriptor
// written in the security-descriptor language whose system ACL holds mandatory-label entries, and
// setting that label on a file or directory. Reading the owner, group and DACL of a file or
// directory: see GetNamedSecurityInfoW.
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
#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u

#define ACCESS_ALLOWED_ACE_TYPE 0x0
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000u
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000u
#endif

// The SID follows the mask, from SidStart on.
typedef struct _ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;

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

// The owner, group and DACL of a file or directory (links followed), from its host entry: the owner
// and group are the SIDs of its uid and gid as plat/security.h forms them (root is the local account
// of uid 0, not SYSTEM); the DACL holds ACCESS_ALLOWED entries made from the mode bits: the owner's
// (read, write and execute as FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, always
// with READ_CONTROL and WRITE_DAC, since an owner may change the mode), then the group's and
// Everyone's (S-1-1-0), each only when it grants something. Only OWNER, GROUP and DACL information
// may be asked (ERROR_NOT_SUPPORTED otherwise); the pointers asked for point into *descriptor,
// which is required and freed with LocalFree. The result is the error code, as on Windows.
QIVPLAT_API DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                               PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                               PSECURITY_DESCRIPTOR* descriptor);
// The entry at index of the ACL; FALSE with ERROR_INVALID_PARAMETER beyond its count.
QIVPLAT_API BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace);
}

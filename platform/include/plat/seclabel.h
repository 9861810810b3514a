// Security descriptors: mandatory integrity labels written in the security-descriptor language and
// set on files and directories; access lists and descriptors built in memory (absolute ones, and
// the self-relative ones the layer hands out) and written on files, directories and kernel objects.
//
// Owner, group and DACL written with SetFileSecurityW or SetKernelObjectSecurity are kept as written
// in the extended attribute "user.qivplat.security" of the file (a self-relative descriptor), which
// GetNamedSecurityInfoW and the Get forms then answer, and applied to the host entry:
// - the owner: a user's SID as its uid, local system and the administrators as root; the file is
//   given that owner where the process may (CAP_CHOWN), else it keeps its uid and the owner is only
//   recorded. A group SID as primary group gives the file that group (where the process may); any
//   other primary group is only recorded;
// - the DACL's access-allowed entries as mode bits and a POSIX access ACL: a user's SID as that uid
//   (the owner class for the file's owner), a group's S-1-22-2-GID as that group, Everyone as the
//   other class, local system and the administrators as root; read from FILE_READ_DATA or
//   GENERIC_READ, write from FILE_WRITE_DATA or GENERIC_WRITE, execute from FILE_EXECUTE or
//   GENERIC_EXECUTE (GENERIC_ALL all three). Other SIDs and entry types are kept but give nothing.
//   On a directory, the entries with OBJECT_INHERIT_ACE or CONTAINER_INHERIT_ACE also form its
//   default ACL, which the host applies to what is created in it; without any the default ACL is
//   removed. A null DACL gives everyone everything.
// Inheritance: an entry without a descriptor of its own whose directory has one with inheritable
// entries answers the host's owner and group with those entries, marked INHERITED_ACE (a file takes
// the OBJECT_INHERIT_ACE ones, a directory the CONTAINER_INHERIT_ACE ones, kept inheritable unless
// NO_PROPAGATE_INHERIT_ACE), as the host's default ACL gave them to it. A DACL written with
// SE_DACL_AUTO_INHERITED set and SE_DACL_PROTECTED clear keeps its explicit entries and takes the
// directory's inheritable ones anew; with none of either it returns to what the host gives a new
// entry there (mode bits under the file-creation mask). The other control bits are not kept.
// Kernel objects other than files (sections, events, mutexes, pipes) live in the user's own runtime
// directory or in the process, which no other account reaches: a descriptor written on them is
// accepted and changes nothing.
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
#define ACCESS_DENIED_ACE_TYPE 0x1
#define ACL_REVISION_DS 4
#define ERROR_ALLOTTED_SPACE_EXCEEDED 1344L
#define ERROR_UNKNOWN_REVISION 1305L
#define ERROR_REVISION_MISMATCH 1306L
#define ERROR_INVALID_OWNER 1307L
#define ERROR_INVALID_PRIMARY_GROUP 1308L
#define ERROR_INVALID_ACL 1336L
#define ERROR_INVALID_SECURITY_DESCR 1338L
#define SECURITY_DESCRIPTOR_REVISION 1

#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define INHERITED_ACE 0x10

#define SE_OWNER_DEFAULTED 0x0001
#define SE_GROUP_DEFAULTED 0x0002
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_DACL_AUTO_INHERIT_REQ 0x0100
#define SE_DACL_AUTO_INHERITED 0x0400
#define SE_DACL_PROTECTED 0x1000
#define SE_SELF_RELATIVE 0x8000

#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#endif
#ifndef SPECIFIC_RIGHTS_ALL
#define SPECIFIC_RIGHTS_ALL 0x0000FFFFu
#endif

typedef WORD SECURITY_DESCRIPTOR_CONTROL;

// The absolute form: the parts are pointers.
typedef struct _SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

// The self-relative form: the parts follow, at offsets from the start (0: absent).
typedef struct _SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
} SECURITY_DESCRIPTOR_RELATIVE;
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

// The owner, group and DACL of a file or directory (links followed): as written when a descriptor
// was written on it (see above), else from its host entry: the owner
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
// The same by an open handle of a file or directory (any access; READ_CONTROL is what Windows asks).
QIVPLAT_API DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                                         PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// The entry at index of the ACL; FALSE with ERROR_INVALID_PARAMETER beyond its count.
QIVPLAT_API BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace);
// Removes the entry at index, moving the later ones up; the list keeps its size.
QIVPLAT_API BOOL WINAPI DeleteAce(PACL acl, DWORD index);

// Access lists in a caller's buffer: ACL_REVISION or ACL_REVISION_DS, a size of at least the header,
// a multiple of 4 and at most 65532 bytes. Adding an entry that does not fit fails with
// ERROR_ALLOTTED_SPACE_EXCEEDED; an invalid SID with ERROR_INVALID_SID.
QIVPLAT_API BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision);
QIVPLAT_API BOOL WINAPI AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
QIVPLAT_API BOOL WINAPI AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
// Whether the header, the entries' sizes and their SIDs hold together within the list's size.
QIVPLAT_API BOOL WINAPI IsValidAcl(PACL acl);

// Absolute descriptors in a caller's SECURITY_DESCRIPTOR; the Get forms read absolute and
// self-relative ones.
QIVPLAT_API BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
QIVPLAT_API BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted);
QIVPLAT_API BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted);
QIVPLAT_API BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                                                 BOOL defaulted);
QIVPLAT_API BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted);
QIVPLAT_API BOOL WINAPI GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, LPBOOL defaulted);
QIVPLAT_API BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl,
                                                 LPBOOL defaulted);
QIVPLAT_API BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
// The control bits of an absolute or self-relative descriptor; only SE_DACL_AUTO_INHERIT_REQ,
// SE_DACL_AUTO_INHERITED and SE_DACL_PROTECTED may be set (ERROR_INVALID_PARAMETER otherwise).
QIVPLAT_API BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                                    SECURITY_DESCRIPTOR_CONTROL interest,
                                                    SECURITY_DESCRIPTOR_CONTROL set);
QIVPLAT_API BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                                    SECURITY_DESCRIPTOR_CONTROL* control, LPDWORD revision);

// Owner, group and DACL information only (ERROR_NOT_SUPPORTED for anything else); see the top of
// this header for what is kept and applied. The Get forms write a self-relative descriptor into the
// caller's buffer: too small, FALSE with ERROR_INSUFFICIENT_BUFFER and the size in *needed. For a
// kernel object other than a file, GetKernelObjectSecurity fails with ERROR_NOT_SUPPORTED.
QIVPLAT_API BOOL WINAPI SetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
QIVPLAT_API BOOL WINAPI GetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor,
                                        DWORD length, LPDWORD needed);
QIVPLAT_API BOOL WINAPI SetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION what,
                                               PSECURITY_DESCRIPTOR descriptor);
QIVPLAT_API BOOL WINAPI GetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION what,
                                               PSECURITY_DESCRIPTOR descriptor, DWORD length, LPDWORD needed);
}

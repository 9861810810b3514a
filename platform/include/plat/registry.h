// The registry: keys holding named values, under predefined roots.
//
// Each hive is one SQLite database under QIVPLAT_HOME/registry (HKCU.db, HKLM.db, DEFAULT.db,
// HKCC.db), shared by every process of the user; each call is one transaction, so a write is seen
// whole or not at all, also after a crash. The files are mode 0600 in a 0700 directory.
// A new hive holds the keys a Windows installation always has: the "Internet Settings" keys and,
// in the machine's hive, the MIME database's charsets (Software\Classes\MIME\Database\Charset: each
// name's "InternetEncoding" code page or the "AliasForCharset" it stands for).
//
// Roots:
// - HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CURRENT_CONFIG: one hive each.
// - HKEY_CLASSES_ROOT: the merged view of HKCU\Software\Classes over HKLM\Software\Classes. Reads and
//   enumerations see both, the user's key, value or name first (the user's spelling wins). A value
//   is written to the user's key when it exists; otherwise to the machine's key when the machine's
//   hive may be written, else to a copy of the key made in the user's hive. A new key is created
//   beside the user's part of the path when the user's hive holds at least as much of it as the
//   machine's (and some), otherwise in the machine's hive when it may be written, else in the
//   user's. Deleting a key or value through it removes the user's copy when there is one, else the
//   machine's.
// - HKEY_USERS: two subkeys, ".DEFAULT" (a hive of its own) and the current user's name, which is
//   the same hive as HKEY_CURRENT_USER. The user's name is "S-1-5-21-A-B-C-UID": A, B, C the first
//   three 32-bit words of /etc/machine-id in decimal (0 when it cannot be read), UID the Linux user
//   id. Nothing can be created or set at the HKEY_USERS level itself (ERROR_ACCESS_DENIED).
// - HKEY_PERFORMANCE_DATA and HKEY_DYN_DATA hold nothing: every call fails with ERROR_INVALID_HANDLE.
//
// Names of keys and values ignore case and keep it: "ClsID" is found as "CLSID" and enumerates as
// "ClsID". Enumeration is sorted by the upper-case form of the names, in UTF-16 code-unit order, so
// an index names the same entry until the key changes. A key name component is at most 255 UTF-16
// units and may not be empty; a value name at most 16383 (ERROR_INVALID_PARAMETER beyond). Values
// keep the exact bytes and type number given; sizes are byte sizes as stored (a string's NUL counts
// when it was stored).
//
// Views: the 32-bit view (KEY_WOW64_32KEY) sees the keys below HKLM\Software in
// HKLM\Software\WOW6432Node, and every class key below Software\Classes (of either hive, and so below
// HKEY_CLASSES_ROOT) in Software\Classes\WOW6432Node. A path that names WOW6432Node itself is not
// redirected again, and a handle already below the redirection point stays where it is. Without a
// flag a call takes the view of the handle it starts from; the predefined roots are in the native view.
//
// Access: a handle keeps the rights it was opened with; a call that needs a right the handle lacks
// fails with ERROR_ACCESS_DENIED (setting or deleting a value needs KEY_SET_VALUE, creating a subkey
// KEY_CREATE_SUB_KEY, enumerating KEY_ENUMERATE_SUB_KEYS, reading KEY_QUERY_VALUE, notification
// KEY_NOTIFY). When QIVPLAT_HKLM_READONLY=1 is set, HKEY_LOCAL_MACHINE may only be read: opening it
// with any write right and every change fail with ERROR_ACCESS_DENIED; MAXIMUM_ALLOWED then opens its
// keys with the reading rights only. A test switch stands in for keys whose ACL denies the caller:
// QIVPLAT_REG_DENY holds full key paths with real root names ("HKEY_CURRENT_USER\Software\X"),
// ";" between them, and opening or creating such a key (not its parent, not by enumeration) fails
// with ERROR_ACCESS_DENIED.
//
// A handle whose key was deleted fails with ERROR_KEY_DELETED. REG_OPTION_VOLATILE keys are kept like
// any other key. RegConnectRegistryW knows only the local computer (no name, ".", or this host's
// name) and fails with ERROR_BAD_NETPATH for any other.
#pragma once

#include "plat/sync.h"
#include "plat/types.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;


#define QIVPLAT_PREDEFINED_KEY(n) (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(n)))))
#define HKEY_CLASSES_ROOT QIVPLAT_PREDEFINED_KEY(0x80000000u)
#define HKEY_CURRENT_USER QIVPLAT_PREDEFINED_KEY(0x80000001u)
#define HKEY_LOCAL_MACHINE QIVPLAT_PREDEFINED_KEY(0x80000002u)
#define HKEY_USERS QIVPLAT_PREDEFINED_KEY(0x80000003u)
#define HKEY_PERFORMANCE_DATA QIVPLAT_PREDEFINED_KEY(0x80000004u)
#define HKEY_CURRENT_CONFIG QIVPLAT_PREDEFINED_KEY(0x80000005u)
#define HKEY_DYN_DATA QIVPLAT_PREDEFINED_KEY(0x80000006u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000u
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_WOW64_RES 0x0300u
#define KEY_READ 0x20019u
#define KEY_EXECUTE 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_OPTION_CREATE_LINK 0x2u
#define REG_OPTION_BACKUP_RESTORE 0x4u
#define REG_OPTION_OPEN_LINK 0x8u

#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

#define REG_NOTIFY_CHANGE_NAME 0x1u
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x2u
#define REG_NOTIFY_CHANGE_LAST_SET 0x4u
#define REG_NOTIFY_CHANGE_SECURITY 0x8u
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000u

#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif
#ifndef ERROR_REGISTRY_IO_FAILED
#define ERROR_REGISTRY_IO_FAILED 1016L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#define ERROR_UNSUPPORTED_TYPE 1630L
#endif

extern "C" {
// The registry functions return their error code (ERROR_SUCCESS on success) and leave the thread's
// last error alone.
QIVPLAT_API LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// The subkey in the ANSI code page.
QIVPLAT_API LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Creates the missing keys of the path one by one; `disposition` tells whether the last one was new.
// The class text is kept and given back by RegQueryInfoKeyW and RegEnumKeyExW.
QIVPLAT_API LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                           REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                                           LPDWORD disposition);
// The older form: RegOpenKeyExW with MAXIMUM_ALLOWED. A null or empty subkey opens a new handle to the
// key itself (never the same handle, so each one is closed once).
QIVPLAT_API LSTATUS WINAPI RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
// Closing a predefined root succeeds and does nothing. Closing a handle signals the change
// notifications that were asked for on it.
QIVPLAT_API LSTATUS WINAPI RegCloseKey(HKEY key);
// Everything is written when each call returns; this also moves the hive's journal into its file.
QIVPLAT_API LSTATUS WINAPI RegFlushKey(HKEY key);

// A null or empty name is the key's unnamed value (missing until it is set). Without `data` the size
// is given; with a buffer too small, ERROR_MORE_DATA and the size needed.
QIVPLAT_API LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                            LPDWORD size);
QIVPLAT_API LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                          DWORD size);
QIVPLAT_API LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR name);

// The value of the key subKey below key (null or empty: key itself) without a handle of the caller's:
// RegOpenKeyExW with KEY_QUERY_VALUE, RegQueryValueExW and RegCloseKey in one call, which for a key
// of a hive is one look-up. `flags` allows the types (RRF_RT_*, at least one); another type fails with
// ERROR_UNSUPPORTED_TYPE. RRF_NOEXPAND gives REG_EXPAND_SZ data as stored; without it the data is
// expanded and reported as REG_SZ. A string (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) comes in whole
// code units, with an odd last byte dropped, and ends with its zero (two for REG_MULTI_SZ), added
// when the stored data lacks it; the size counts what is given. RRF_ZEROONFAILURE zeroes the buffer
// on a failure.
#define RRF_RT_REG_NONE 0x00000001u
#define RRF_RT_REG_SZ 0x00000002u
#define RRF_RT_REG_EXPAND_SZ 0x00000004u
#define RRF_RT_REG_BINARY 0x00000008u
#define RRF_RT_REG_DWORD 0x00000010u
#define RRF_RT_REG_MULTI_SZ 0x00000020u
#define RRF_RT_REG_QWORD 0x00000040u
#define RRF_RT_DWORD (RRF_RT_REG_BINARY | RRF_RT_REG_DWORD)
#define RRF_RT_QWORD (RRF_RT_REG_BINARY | RRF_RT_REG_QWORD)
#define RRF_RT_ANY 0x0000FFFFu
#define RRF_NOEXPAND 0x10000000u
#define RRF_ZEROONFAILURE 0x20000000u
QIVPLAT_API LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR name, DWORD flags, LPDWORD type, PVOID data,
                                        LPDWORD size);
// Sets the value of the key subKey below key, creating the key with its missing parents as
// RegCreateKeyExW does: RegCreateKeyExW with KEY_SET_VALUE, RegSetValueExW and RegCloseKey in one
// call, which for a key of a hive is one transaction.
QIVPLAT_API LSTATUS WINAPI RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR name, DWORD type, LPCVOID data,
                                           DWORD size);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some, or for a root).
QIVPLAT_API LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// The same; `access` may choose the view (KEY_WOW64_32KEY or KEY_WOW64_64KEY).
QIVPLAT_API LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved);
// Deletes the subkey with everything below it; without a subkey, the key's values and subkeys go and
// the key itself stays.
QIVPLAT_API LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey);

// `nameLength` gives the buffer's size in characters with room for the NUL and receives the name's
// length without it. ERROR_NO_MORE_ITEMS at the end; ERROR_MORE_DATA when the name does not fit.
QIVPLAT_API LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                         LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
// The older form: `length` is the buffer's size in characters with room for the NUL.
QIVPLAT_API LSTATUS WINAPI RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD length);
QIVPLAT_API LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                         LPDWORD type, LPBYTE data, LPDWORD size);
// Name lengths in characters without the NUL, the longest data in bytes; no security descriptors
// (size 0).
QIVPLAT_API LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved,
                                            LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                            LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                            LPDWORD securityDescriptorSize, PFILETIME lastWriteTime);

// Signals `event` once, at the first change of the key (or of its subtree) of a kind the filter
// names after the call, made by any process: REG_NOTIFY_CHANGE_NAME for subkeys created or deleted,
// REG_NOTIFY_CHANGE_LAST_SET for values set or deleted. Deleting the key, or closing the handle,
// signals as well. Without `asynchronous` the call waits for that change and needs no event. The
// event is signalled through its handle, which must stay open until then.
QIVPLAT_API LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                                                   BOOL asynchronous);

QIVPLAT_API LSTATUS WINAPI RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result);
}

namespace QivPlat {
// A batch of this thread's registry changes. From the first change made inside it, this thread's
// calls on that hive join one transaction, which the end of the outermost batch commits: other
// processes see the batch's changes together, the process's other threads wait for the hive until
// then, and notifications come after the commit. Each call keeps its own result: a failed call
// leaves no trace and the calls before it stand. Changes of another hive are their own
// transactions, as outside a batch. While a batch holds a hive its thread must wait for no other
// thread. The end answers ERROR_SUCCESS, or the commit's error, when none of the batch's changes
// were made; ERROR_INVALID_FUNCTION without a batch to end.
QIVPLAT_API void BeginRegistryBatch();
QIVPLAT_API LONG EndRegistryBatch();
// The batch of a scope.
class RegistryBatch {
 public:
  RegistryBatch() { BeginRegistryBatch(); }
  ~RegistryBatch() { EndRegistryBatch(); }
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
};

// How many key handles the process has been given so far (predefined roots not counted) and how many
// of them are open, for tests that a function opens no key or closes what it opened.
QIVPLAT_API unsigned long long RegistryKeysOpened();
QIVPLAT_API unsigned long long RegistryKeysOpen();
}  // namespace QivPlat

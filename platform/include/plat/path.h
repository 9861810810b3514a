// Windows path text on a Linux host. The suite keeps Windows paths (C:\dir\file.txt, \\srv\shr\x);
// every call here, and every other path-taking call of the layer, maps them to host paths in one
// place, and host paths back to Windows text.
//
// Drives. A table maps letters to host directories. By default it holds only C:, the host root "/".
// The setting QIVPLAT_DRIVES, read once at first use, adds or moves drives:
//     QIVPLAT_DRIVES="C=/,D=/mnt/data;type=removable;label=DATA;serial=1234ABCD,Z=\\srv\shr"
//   - entries are separated by ",", an entry is LETTER=TARGET followed by ";key=value" options;
//   - TARGET is an absolute host directory, or \\server\share naming a share (looked up in the share
//     table below; the drive is then a network connection that WNetGetConnectionW reports);
//   - type = unknown | removable | fixed | remote | cdrom | ramdisk; default fixed, remote for a share;
//   - label = the volume label; default empty;
//   - serial = eight hexadecimal digits at most; default a 32-bit fold of the host file system's id;
//   - fs = the file-system name; default the host's mount table (vfat reads as FAT32, msdos as FAT,
//     ntfs and ntfs3 as NTFS, exfat as exFAT, iso9660 as CDFS, udf as UDF, cifs and smb3 as SMBFS,
//     hfs and hfsplus as HFS, others as the kernel names them).
//   Letters may be either case. Host directories cannot contain "," or ";". An entry that cannot be
//   read is skipped with a line on the debugger output; the others still apply.
//
// Shares. UNC paths (\\srv\shr\...) map through a share table, empty by default, so they fail with
// ERROR_BAD_NETPATH. QIVPLAT_SHARES="\\srv\shr=/host/dir,\\srv2\other=/x" fills it; server and share
// names ignore case, as on Windows.
//
// Forms: "\\?\" and "\\?\UNC\" prefixes are stripped, "\\.\X:" is the drive X:; slashes separate like
// backslashes; "." and ".." resolve lexically and never climb above a root. Names keep their case
// (host names are compared with case). A component with a character Windows forbids in names
// (< > : " | ? * or a control character) fails with ERROR_INVALID_NAME; UTF-16 text that is not
// well-formed (an unpaired surrogate) fails with ERROR_NO_UNICODE_TRANSLATION.
//
// Going back, a host path becomes the text of the drive whose directory is its longest prefix.
//
// Current directories: the process's current directory is the host's, mapped back (the Windows text
// set last is kept while it still names the host's directory, so a directory reachable through two
// drives keeps the drive it was set through). Each other drive keeps its own current directory, as
// Windows keeps "=D:"; a drive never visited has its root.
//
// Short names: the host has no 8.3 names; GetShortPathNameW gives the long form, unless a test gave the
// path a short alias (QivPlat::SetShortPathAlias).
//
// A path found by the program search may be longer than MAX_PATH (260): it is still found.
#pragma once

#include "plat/error.h"
#include "plat/file.h"
#include "plat/types.h"

#ifndef ERROR_INVALID_DRIVE
#define ERROR_INVALID_DRIVE 15L
#endif
#ifndef ERROR_NOT_READY
#define ERROR_NOT_READY 21L
#endif
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
#ifndef ERROR_BAD_DEVICE
#define ERROR_BAD_DEVICE 1200L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_BAD_NET_NAME
#define ERROR_BAD_NET_NAME 67L
#endif
#ifndef ERROR_NOT_CONNECTED
#define ERROR_NOT_CONNECTED 2250L
#endif
#ifndef NO_ERROR
#define NO_ERROR 0L
#endif

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u


// File-system flags of GetVolumeInformationW.
#define FILE_CASE_SENSITIVE_SEARCH 0x00000001u
#define FILE_CASE_PRESERVED_NAMES 0x00000002u
#define FILE_UNICODE_ON_DISK 0x00000004u
#define FILE_READ_ONLY_VOLUME 0x00080000u

// Error modes. The host shows no dialogs; the modes are kept so that callers can set and restore them.
#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004u
#define SEM_NOOPENFILEERRORBOX 0x8000u

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

extern "C" {

// Buffer-size convention of these calls: with room, the length written without the terminator; without
// room, the size needed including the terminator (nothing written); 0 with the last error on failure.
QIVPLAT_API DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
QIVPLAT_API DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart);
QIVPLAT_API DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
QIVPLAT_API DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);
QIVPLAT_API BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path);
QIVPLAT_API BOOL WINAPI SetCurrentDirectoryA(LPCSTR path);
// The path as given when it exists (no 8.3 names to expand), with an aliased short form of a folder or
// file in it turned into its long form (GetLongPathNameW) or the long form into the short one
// (GetShortPathNameW); ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it does not exist.
QIVPLAT_API DWORD WINAPI GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size);
QIVPLAT_API DWORD WINAPI GetShortPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size);

// The kind of the drive or share whose root is given ("C:\", "C:", "\\srv\shr\"; null for the current
// directory's root): the table's type, DRIVE_REMOTE for a share in the share table, DRIVE_NO_ROOT_DIR
// for anything else.
QIVPLAT_API UINT WINAPI GetDriveTypeW(LPCWSTR root);
// Bit 0 for A: to bit 25 for Z:, one for each drive in the table.
QIVPLAT_API DWORD WINAPI GetLogicalDrives();
// "C:\" "D:\" ... each terminated, with a final terminator.
QIVPLAT_API DWORD WINAPI GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
// The root must end in a backslash (ERROR_INVALID_NAME otherwise); ERROR_NOT_READY when the drive's
// host directory is missing. Any output may be null. Too small a text buffer fails with
// ERROR_BAD_LENGTH (24).
QIVPLAT_API BOOL WINAPI GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize,
                                              LPDWORD serialNumber, LPDWORD maximumComponentLength,
                                              LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                              DWORD fileSystemNameSize);
// The root of the volume that holds a path, with a trailing backslash: the deepest mount point of the
// host's mount table (/proc/self/mountinfo) that holds it and lies below its drive's (or share's)
// directory, else the drive or share root ("C:\", "\\srv\shr\"). A path that does not exist lies on
// the volume of its nearest existing ancestor. Too small a buffer fails with
// ERROR_FILENAME_EXCED_RANGE; a path equal to its answer (less the backslash) is a mount point.
QIVPLAT_API BOOL WINAPI GetVolumePathNameW(LPCWSTR fileName, LPWSTR volumePathName, DWORD bufferLength);
// Of any directory (null: the current one): bytes free to the caller, total bytes, bytes free. A
// directory at or below one a test gave its free space (QivPlat::SetTestFreeSpace) answers that
// space, free to the caller and free in all, with at least as many bytes in total.
QIVPLAT_API BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeToCaller,
                                            PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFree);
// Makes an existing folder a system folder, the mark that lets the folder's desktop.ini customize
// it: the system attribute is added to its others (SetFileAttributesW). FALSE with ERROR_DIRECTORY
// for an entry that is no folder.
QIVPLAT_API BOOL WINAPI PathMakeSystemFolderW(LPCWSTR path);

// A directory private to the user, with a trailing backslash: "tmp" in the layer's runtime directory
// (QIVPLAT_RUNTIME, see location), created mode 0700 on demand, and refused (0, ERROR_ACCESS_DENIED)
// when it is a link, is not owned by the user, or cannot be narrowed to 0700.
QIVPLAT_API DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer);
// With unique 0, creates a new empty file <path>\<prefix up to 3 characters><hex>.tmp and returns the
// number used; otherwise only builds the name with that number. buffer needs MAX_PATH characters.
QIVPLAT_API UINT WINAPI GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR buffer);

// The first existing entry of that name: in the ';'-separated directories of pathList (Windows path
// text), or, when it is null, in the program's directory, the system directory, the Windows directory
// and the directories of PATH. PATH is read in the same form; a value without ';' that begins with
// '/' (inherited from Linux) is a ':'-separated list of host directories. The current directory is
// never searched, nor are empty or relative entries. extension (".exe") is added to a name whose
// last component has no dot; a full path is only checked, and when it has no such file, the full path
// as given is found when it is an executable host file (host programs carry no extension). Returns the length written, or the size
// needed with the terminator when buffer is too small; 0 with ERROR_FILE_NOT_FOUND.
QIVPLAT_API DWORD WINAPI SearchPathW(LPCWSTR pathList, LPCWSTR fileName, LPCWSTR extension, DWORD size,
                                     LPWSTR buffer, LPWSTR* filePart);

// The attributes as plat/file.h describes them (FILE_ATTRIBUTE_NORMAL for a plain file without any).
// A symbolic link answers for itself, not for its target. SetFileAttributesW writes read-only,
// hidden, system, archive and not-content-indexed and ignores the other bits.
QIVPLAT_API DWORD WINAPI GetFileAttributesW(LPCWSTR path);
QIVPLAT_API BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes);
// Removes a file (not a directory: ERROR_ACCESS_DENIED). A read-only file is refused with
// ERROR_ACCESS_DENIED, as on Windows, and a file open without FILE_SHARE_DELETE with
// ERROR_SHARING_VIOLATION.
QIVPLAT_API BOOL WINAPI DeleteFileW(LPCWSTR path);

// The thread's error mode (the process's mode for SetErrorMode); both return or give the old mode.
QIVPLAT_API BOOL WINAPI SetThreadErrorMode(DWORD mode, LPDWORD oldMode);
QIVPLAT_API DWORD WINAPI GetThreadErrorMode();
QIVPLAT_API UINT WINAPI SetErrorMode(UINT mode);
QIVPLAT_API UINT WINAPI GetErrorMode();

// The share behind a drive ("Z:" or "Z:\..."): NO_ERROR and the \\server\share text when the table
// names one; ERROR_NOT_CONNECTED for a local drive, ERROR_BAD_DEVICE (1200) for anything else,
// ERROR_MORE_DATA (with *length set to the size needed) when the buffer is too small.
QIVPLAT_API DWORD WINAPI WNetGetConnectionW(LPCWSTR localName, LPWSTR remoteName, LPDWORD length);
}

namespace QivPlat {
// Test hook for 8.3 names: shortPath becomes the short form of longPath (both full Windows paths of a
// folder or a file, compared without regard to case, what lies below included). GetShortPathNameW and
// GetLongPathNameW answer it, and every path-taking call of the layer takes the short form for the
// long one. Null or empty paths remove every alias.
QIVPLAT_API void SetShortPathAlias(const char16_t* longPath, const char16_t* shortPath);
// Test hook for low space: GetDiskFreeSpaceExW of the existing host directory, or of any directory
// below it, answers freeBytes (the deepest hooked directory counts; links are resolved on both
// sides). FALSE with the path's error when the directory cannot be resolved. Clearing with null
// removes every hook.
QIVPLAT_API BOOL SetTestFreeSpace(const char* hostDirectory, ULONGLONG freeBytes);
QIVPLAT_API void ClearTestFreeSpace(const char* hostDirectory);
}  // namespace QivPlat

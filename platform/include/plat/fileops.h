// Operations on files and directories by name: copy with progress, move (across file systems too),
// hard links, directories, listings with Windows wildcards, program types and the encryption state.
// Every path goes through the mapping of plat/path.h; the attributes and times that copies and moves
// keep are those plat/file.h describes.
//
// _wfopen takes the Windows mode texts, but ",ccs=" converts nothing: units are read and written as
// they are, and no byte-order mark is written or skipped. Ctrl-Z is no end of file in text mode.
#pragma once

#include <cstdio>

#include "plat/file.h"
#include "plat/path.h"
#include "plat/types.h"

// CopyFileExW flags and progress.
#define COPY_FILE_FAIL_IF_EXISTS 0x00000001u
#define CALLBACK_CHUNK_FINISHED 0x00000000u
#define CALLBACK_STREAM_SWITCH 0x00000001u
#define PROGRESS_CONTINUE 0u
#define PROGRESS_CANCEL 1u
#define PROGRESS_STOP 2u
#define PROGRESS_QUIET 3u

typedef DWORD(CALLBACK* LPPROGRESS_ROUTINE)(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                            LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred,
                                            DWORD streamNumber, DWORD callbackReason, HANDLE sourceFile,
                                            HANDLE destinationFile, LPVOID data);

// MoveFileExW flags.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// GetBinaryTypeW kinds.
#define SCS_32BIT_BINARY 0u
#define SCS_64BIT_BINARY 6u

// FileEncryptionStatusW states.
#define FILE_ENCRYPTABLE 0u
#define FILE_IS_ENCRYPTED 1u
#define FILE_SYSTEM_ATTR 2u
#define FILE_ROOT_DIR 3u
#define FILE_SYSTEM_DIR 4u
#define FILE_UNKNOWN 5u
#define FILE_SYSTEM_NOT_SUPPORT 6u
#define FILE_USER_DISALLOWED 7u
#define FILE_READ_ONLY 8u
#define FILE_DIR_DISALLOWED 9u

// ReadDirectoryChangesW filters and actions.
#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001u
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002u
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004u
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008u
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010u
#define FILE_NOTIFY_CHANGE_LAST_ACCESS 0x00000020u
#define FILE_NOTIFY_CHANGE_CREATION 0x00000040u
#define FILE_NOTIFY_CHANGE_SECURITY 0x00000100u
#define FILE_ACTION_ADDED 0x00000001u
#define FILE_ACTION_REMOVED 0x00000002u
#define FILE_ACTION_MODIFIED 0x00000003u
#define FILE_ACTION_RENAMED_OLD_NAME 0x00000004u
#define FILE_ACTION_RENAMED_NEW_NAME 0x00000005u
#ifndef ERROR_NOTIFY_ENUM_DIR
#define ERROR_NOTIFY_ENUM_DIR 1022L
#endif

// One change; records are 4-byte aligned and chained by NextEntryOffset (0 in the last one). The
// name is relative to the watched directory, with backslashes, and not terminated.
typedef struct _FILE_NOTIFY_INFORMATION {
  DWORD NextEntryOffset;
  DWORD Action;
  DWORD FileNameLength;  // in bytes
  WCHAR FileName[1];
} FILE_NOTIFY_INFORMATION, *PFILE_NOTIFY_INFORMATION;

typedef void(CALLBACK* LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD errorCode, DWORD bytes, LPOVERLAPPED overlapped);

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // the reparse tag of a link
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];  // always empty: the host has no short names
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

extern "C" {

// Copies content, the attributes of plat/file.h and the last-write time. The target is written in
// place; a copy that fails or is cancelled removes it. The progress routine hears one stream switch
// and then every chunk of 1 MiB at most; PROGRESS_CANCEL (or *cancel turning true) stops and
// removes the target with ERROR_REQUEST_ABORTED (1235), PROGRESS_STOP stops the same way, and
// PROGRESS_QUIET stops the reports. An existing target fails with ERROR_FILE_EXISTS (80) under
// COPY_FILE_FAIL_IF_EXISTS, with ERROR_ACCESS_DENIED when it is read-only.
QIVPLAT_API BOOL WINAPI CopyFileExW(LPCWSTR existing, LPCWSTR target, LPPROGRESS_ROUTINE progress, LPVOID data,
                                    LPBOOL cancel, DWORD flags);
QIVPLAT_API BOOL WINAPI CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists);

// Renames within a file system; with MOVEFILE_COPY_ALLOWED a file moves across file systems by a copy
// that keeps content, attributes and all three times, made under a hidden name beside the target and
// renamed into its place once whole (a copy cut short leaves the target as it was), and the removal
// of the source (a source that cannot be removed takes its copy with it and fails). Without MOVEFILE_REPLACE_EXISTING an existing
// target fails with ERROR_ALREADY_EXISTS (183); with it, a read-only target or a directory fails with
// ERROR_ACCESS_DENIED. MOVEFILE_DELAY_UNTIL_REBOOT records the rename for the next start instead
// (below).
QIVPLAT_API BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
QIVPLAT_API BOOL WINAPI MoveFileW(LPCWSTR existing, LPCWSTR target);

// A further name for an existing file; an existing name fails with ERROR_ALREADY_EXISTS.
QIVPLAT_API BOOL WINAPI CreateHardLinkW(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES attributes);

// An existing name fails with ERROR_ALREADY_EXISTS, a missing parent with ERROR_PATH_NOT_FOUND.
QIVPLAT_API BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
// An empty directory (a link to one loses the link only). Not empty: ERROR_DIR_NOT_EMPTY; a file:
// ERROR_DIRECTORY; a read-only directory: ERROR_ACCESS_DENIED.
QIVPLAT_API BOOL WINAPI RemoveDirectoryW(LPCWSTR path);

// The entries of one directory whose names match the last component of the pattern by the Windows
// wildcard rules, in the order NTFS lists them (by name without case):
//   "*" and "*.*" match every name; "*" matches any run of characters, dots included; "?" matches one
//   character, or none at the end of the name or before a dot; ".*" at the end also matches nothing
//   (so "name.*" matches "name"); a pattern ending in "." matches only names without a dot; letters
//   match without case; "." and ".." match "*", "*.*", "*." and themselves.
// "." and ".." come first for a directory that is not a drive's root. A pattern without a match fails
// with ERROR_FILE_NOT_FOUND, a missing directory with ERROR_PATH_NOT_FOUND; the end of the listing
// is ERROR_NO_MORE_FILES. Names Windows cannot hold (a host name with ":" or "\", say) are left out.
QIVPLAT_API HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
QIVPLAT_API BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
QIVPLAT_API BOOL WINAPI FindClose(HANDLE find);

// Watches a directory opened with FILE_LIST_DIRECTORY, FILE_FLAG_BACKUP_SEMANTICS and
// FILE_FLAG_OVERLAPPED (over inotify). Only the asynchronous form is offered: overlapped and the
// completion routine are required (else ERROR_NOT_SUPPORTED), and one read may be pending per handle
// (a second fails with ERROR_INVALID_PARAMETER). The routine runs on the calling thread in its next
// alertable wait (SleepEx), with the bytes written to buffer. Changes between reads are kept up to
// the size of the first read's buffer; when more came (or the host's own queue overflowed) the next
// read completes with 0 bytes and ERROR_NOTIFY_ENUM_DIR, and the changes are lost. With subtree, new
// subdirectories are watched as they appear (symbolic links are not followed). A rename within the
// watched tree gives the old and then the new name; a move out of it or into it gives a removal or an
// addition. Closing the handle completes a pending read with ERROR_OPERATION_ABORTED and 0 bytes.
// Names Windows cannot hold are left out.
QIVPLAT_API BOOL WINAPI ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL subtree,
                                              DWORD filter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                                              LPOVERLAPPED_COMPLETION_ROUTINE routine);

// True for an ELF program (an executable or a position-independent one with an interpreter, not a
// shared library), with SCS_64BIT_BINARY or SCS_32BIT_BINARY by its class, and for a PE image by the
// machine of its file header (i386 32-bit; AMD64 and ARM64 64-bit); false with ERROR_BAD_EXE_FORMAT
// for anything else that can be read.
QIVPLAT_API BOOL WINAPI GetBinaryTypeW(LPCWSTR path, LPDWORD type);

// The host's file systems carry no Windows encryption: an existing entry answers
// FILE_SYSTEM_NOT_SUPPORT, and EncryptFileW fails with ERROR_NOT_SUPPORTED, unless a test gave the
// entry another state (QivPlat::SetTestEncryptionStatus): then EncryptFileW turns FILE_ENCRYPTABLE
// into FILE_IS_ENCRYPTED and succeeds on both.
QIVPLAT_API BOOL WINAPI FileEncryptionStatusW(LPCWSTR path, LPDWORD status);
QIVPLAT_API BOOL WINAPI EncryptFileW(LPCWSTR path);

// The C run time's fopen on a Windows path and a Windows mode text (in UTF-16 as well): "r", "w" or
// "a", optionally "+", then "t" (text, the default) or "b" (binary), "S" (sequential: the host is
// told to read ahead) and the other letters the Windows run time accepts ("R", "T", "D", "N", "c",
// "n", which change nothing here), then optionally ",ccs=UNICODE", ",ccs=UTF-8" or ",ccs=UTF-16LE"
// (accepted; the bytes are not converted, see fgetws). Text mode writes each LF as CR LF and reads
// each CR LF as LF; binary mode moves the bytes as they are. Null with errno set (and the last error)
// when the mode is not one of these (EINVAL) or the path cannot be mapped or opened.
QIVPLAT_API FILE* _wfopen(LPCWSTR path, LPCWSTR mode);

// The thread's Windows error code of the last failed _wfopen, kept beside errno (0 until one fails);
// _doserrno names it as the Windows run time does.
QIVPLAT_API unsigned long* __doserrno();

// The run time's descriptor calls over the system's. _setmode records the translation mode of a
// descriptor and gives the one before (_O_TEXT until set); the host's streams translate nothing, so
// binary and text read and write the same bytes. -1 with errno EBADF for a descriptor that is not
// open, EINVAL for another mode. _dup and _dup2 are dup and dup2 (the copy not inherited by programs
// started later): -1 and errno on failure, _dup2 0 on success as the Windows run time gives.
QIVPLAT_API int _setmode(int fd, int mode);
QIVPLAT_API int _dup(int fd);
QIVPLAT_API int _dup2(int fd, int target);
}
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000
#define _doserrno (*__doserrno())

// fgetws over UTF-16 little-endian units (WCHAR is 16 bits): reads units of two bytes until a line
// feed unit (kept), count - 1 units or the end of the stream, then stores a 0 unit. Null when no unit
// was read (the end of the stream or an error, told by feof and ferror); half a unit at the end is
// dropped.
QIVPLAT_API char16_t* fgetws(char16_t* buffer, int count, FILE* stream);

// Renames at the next start of the system. MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT checks both
// paths and appends the pair to the system's list ("PendingFileRenameOperations", as Windows keeps
// it in the registry: "\??\" + the full path, the target with "!" in front when
// MOVEFILE_REPLACE_EXISTING is given, an empty target for a deletion); nothing is moved now, and a
// missing source is not refused (it is looked for at the start).
namespace QivPlat {
// What a start of the system does with the list: takes it (emptying it) and performs its pairs in
// order, each a rename that replaces a target marked "!" (and none other) or, without a target, a
// deletion. A pair that cannot be performed is skipped. Gives the number performed and failed.
QIVPLAT_API void PerformPendingFileRenames(DWORD* performed, DWORD* failed);
// Takes back the last registration of this pair (the paths as given to MoveFileExW, target null for
// a deletion, flags as given), rewriting the list in one registry transaction; FALSE with
// ERROR_FILE_NOT_FOUND when the list holds no such pair.
QIVPLAT_API BOOL WithdrawPendingFileRename(LPCWSTR source, LPCWSTR target, DWORD flags);

// For tests of callers' encryption paths, which no host file system here can take: the existing
// folder answers status to FileEncryptionStatusW from now on (FILE_ENCRYPTABLE or FILE_IS_ENCRYPTED;
// FILE_SYSTEM_NOT_SUPPORT gives it the host's answer back). The state belongs to the folder itself,
// so it stays with a renamed folder and is not inherited by what the folder holds. FALSE with
// ERROR_DIRECTORY for an entry that is no folder, ERROR_INVALID_PARAMETER for another status.
QIVPLAT_API BOOL SetTestEncryptionStatus(LPCWSTR folder, DWORD status);
}  // namespace QivPlat

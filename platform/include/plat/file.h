// CreateFile, ReadFile and WriteFile: one set of calls over every kind of object that reads and writes
// bytes: named pipes ("\\.\pipe\NAME", see plat/pipe.h), regular files and, with
// FILE_FLAG_BACKUP_SEMANTICS, directories. Every path goes through the mapping of plat/path.h.
// Overlapped (asynchronous) reads and writes are not supported: an OVERLAPPED argument fails with
// ERROR_NOT_SUPPORTED, and so does FILE_FLAG_OVERLAPPED, except on a directory opened with
// FILE_FLAG_BACKUP_SEMANTICS, for ReadDirectoryChangesW (plat/fileops.h).
//
// Share modes exclude other openers as on Windows, in this process and in every other one: each open
// of a regular file announces what it does and what it refuses with open-file-description locks on
// bytes near the largest offset, so that a conflicting open fails with ERROR_SHARING_VIOLATION (32);
// the locks go when the handle closes or the process dies. Only opens through the layer take part.
// Read, write and delete access conflict as on Windows; opens for attributes alone never do. An open
// whose descriptor cannot carry the locks (a file the user may not read) neither checks nor announces.
// DeleteFileW and MoveFileExW respect handles opened without FILE_SHARE_DELETE. Programs outside the
// layer announce nothing, so an open that refuses write sharing also fails with 32 while another
// process of the user holds the file open for writing (read from /proc).
//
// Attributes: read-only is the owner's write bit (no write bit at all reads as read-only); hidden,
// system, archive and not-content-indexed live in the extended attribute "user.qivplat.attributes"
// (decimal text); a symbolic link reads as FILE_ATTRIBUTE_REPARSE_POINT (with the directory bit when
// it leads to a directory). Where a file system refuses user extended attributes, setting those bits
// fails with ERROR_NOT_SUPPORTED and reading gives none.
//
// Times: last write and last access are the host's; the creation time is one that was set, kept in
// the extended attribute "user.qivplat.crtime" (100-nanosecond ticks since 1601 as decimal text),
// else the host's birth time, else the earlier of the change and modification times. Setting it where
// user extended attributes are refused fails with ERROR_NOT_SUPPORTED.
//
// Identity: the volume serial is the one GetVolumeInformationW reports for the drive holding the
// file when the file lies on the drive's own file system, else that file system's own (a disk
// mounted inside the drive); the index is the inode number.
#pragma once

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

#include "plat/sync.h"
#include "plat/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_POSIX_SEMANTICS 0x01000000u
// A symbolic link is not followed: opening one fails with ERROR_CANT_ACCESS_FILE (a link holds no data here).
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

// Specific access rights of files and directories.
#define FILE_READ_DATA 0x0001u
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_ADD_FILE 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_EXECUTE 0x0020u
#define FILE_TRAVERSE 0x0020u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#define FILE_ALL_ACCESS 0x001F01FFu
#define FILE_GENERIC_READ 0x00120089u
#define FILE_GENERIC_WRITE 0x00120116u
#define FILE_GENERIC_EXECUTE 0x001200A0u
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800u
#define FILE_ATTRIBUTE_OFFLINE 0x00001000u
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000u
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000u
#define FILE_ATTRIBUTE_VIRTUAL 0x00010000u

#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_REQUEST_ABORTED
#define ERROR_REQUEST_ABORTED 1235L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_USER_MAPPED_FILE
#define ERROR_USER_MAPPED_FILE 1224L
#endif


typedef LONG* PLONG;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef enum _FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileStandardInfo = 1,
  FileNameInfo = 2,
  FileIdBothDirectoryInfo = 10,
  FileIdBothDirectoryRestartInfo = 11,
  FileIdInfo = 18,
} FILE_INFO_BY_HANDLE_CLASS;

typedef struct _FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  DWORD FileAttributes;
} FILE_BASIC_INFO, *PFILE_BASIC_INFO;

typedef struct _FILE_STANDARD_INFO {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  DWORD NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
} FILE_STANDARD_INFO, *PFILE_STANDARD_INFO;

// One entry of a directory listing by handle. Records are 8-byte aligned and chained by
// NextEntryOffset (0 in the last one); the name is not terminated.
typedef struct _FILE_ID_BOTH_DIR_INFO {
  DWORD NextEntryOffset;
  DWORD FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  DWORD FileAttributes;
  DWORD FileNameLength;  // in bytes
  DWORD EaSize;
  CHAR ShortNameLength;  // in bytes; always 0, the host has no short names
  WCHAR ShortName[12];
  LARGE_INTEGER FileId;
  WCHAR FileName[1];
} FILE_ID_BOTH_DIR_INFO, *PFILE_ID_BOTH_DIR_INFO;

typedef struct _FILE_ID_128 {
  BYTE Identifier[16];
} FILE_ID_128, *PFILE_ID_128;

typedef struct _FILE_ID_INFO {
  ULONGLONG VolumeSerialNumber;
  FILE_ID_128 FileId;
} FILE_ID_INFO, *PFILE_ID_INFO;

typedef enum _FILE_ID_TYPE { FileIdType = 0, ObjectIdType = 1, ExtendedFileIdType = 2 } FILE_ID_TYPE;

typedef struct FILE_ID_DESCRIPTOR {
  DWORD dwSize;
  FILE_ID_TYPE Type;
  union {
    LARGE_INTEGER FileId;
    FILE_ID_128 ExtendedFileId;
  };
} FILE_ID_DESCRIPTOR, *LPFILE_ID_DESCRIPTOR;

// Flags of GetFinalPathNameByHandleW.
#define FILE_NAME_NORMALIZED 0x0u
#define FILE_NAME_OPENED 0x8u
#define VOLUME_NAME_DOS 0x0u
#define VOLUME_NAME_GUID 0x1u
#define VOLUME_NAME_NT 0x2u
#define VOLUME_NAME_NONE 0x4u

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } DUMMYSTRUCTNAME;
    PVOID Pointer;
  } DUMMYUNIONNAME;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

extern "C" {
// Fails with INVALID_HANDLE_VALUE (not null) and the last error set.
QIVPLAT_API HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                                      DWORD disposition, DWORD flags, HANDLE templateFile);
QIVPLAT_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                                      DWORD disposition, DWORD flags, HANDLE templateFile);
QIVPLAT_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
QIVPLAT_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);

// The position of a file handle; a position before the start fails with ERROR_NEGATIVE_SEEK (131).
QIVPLAT_API BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
// Byte-range locks: open-file-description locks, exclusive on a handle open for writing (shared on
// one open for reading only), kept below the share-mode bytes (ranges are cut there). A range that
// meets a lock of this handle or any lock of another descriptor or process, POSIX or
// open-file-description, fails with ERROR_LOCK_VIOLATION (33). The locks only advise: reads and
// writes are not checked against them. UnlockFile takes exactly a range locked before, else
// ERROR_NOT_LOCKED (158); the locks go with the handle.
QIVPLAT_API BOOL WINAPI LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
QIVPLAT_API BOOL WINAPI UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
QIVPLAT_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
// Cuts or extends the file at the handle's position (needs write access).
QIVPLAT_API BOOL WINAPI SetEndOfFile(HANDLE file);
QIVPLAT_API BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
QIVPLAT_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
QIVPLAT_API BOOL WINAPI FlushFileBuffers(HANDLE file);
QIVPLAT_API BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
// FileBasicInfo, FileStandardInfo and FileIdInfo; other classes fail with ERROR_INVALID_PARAMETER.
// FileIdBothDirectoryInfo on a directory handle lists the directory, "." and ".." included, as many
// records per call as fit, each call going on where the last one stopped (the restart class begins
// again); the end of the listing fails with ERROR_NO_MORE_FILES, a buffer too small for one record
// with ERROR_MORE_DATA, a handle that is not a directory with ERROR_INVALID_PARAMETER. Times and
// attributes are those GetFileTime and GetFileAttributesW give (a symbolic link's own, with the
// reparse-point bit), the id is the inode number, and the end of file is 0 for directories and links.
// Names Windows cannot hold are left out, as FindFirstFileW leaves them out.
QIVPLAT_API BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer,
                                                     DWORD size);
// Any time may be null. A time of 0 (or all bits set) in a write leaves that time alone. Writing
// needs FILE_WRITE_ATTRIBUTES (or write access) on the handle.
QIVPLAT_API BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
QIVPLAT_API BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                                    const FILETIME* lastWrite);
// Opens the entry whose index (inode) number the descriptor gives, on the volume of the open entry
// volumeHint. Linux opens by number only with a privilege, so the volume is searched: the part of the
// hint's file system that its drive holds, from the top of the mount (or from the drive's directory
// when that lies deeper; other mounts are not crossed), the files/ folders of the freedesktop Trash on
// that file system included. A number not found there fails with ERROR_INVALID_PARAMETER, as Windows
// does for an unknown id; a search that could not look at or into some entry of the volume (or could
// not go on at all) and did not find the number fails with that host error instead
// (ERROR_ACCESS_DENIED for an unreadable folder), since the entry may lie there.
QIVPLAT_API HANDLE WINAPI OpenFileById(HANDLE volumeHint, LPFILE_ID_DESCRIPTOR id, DWORD access, DWORD shareMode,
                                       LPSECURITY_ATTRIBUTES attributes, DWORD flags);
// The current path of the open entry, "\\?\" and its drive form (VOLUME_NAME_DOS) or the path behind
// the drive (VOLUME_NAME_NONE); ERROR_PATH_NOT_FOUND when no drive holds it, ERROR_FILE_NOT_FOUND when
// it was removed. Buffer sizes as in plat/path.h.
QIVPLAT_API DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags);

// Opening beneath an open directory (a handle of CreateFileW with FILE_FLAG_BACKUP_SEMANTICS): name is
// relative to it ('\\' or '/' between components) and every component is resolved inside it without
// following any symbolic link, the last one included, so nothing outside the directory is reached
// even when links are planted meanwhile. An empty or absolute name, a colon, a "." or ".." component
// or a symbolic link on the way fails with ERROR_INVALID_NAME. The rest as CreateFileW for a regular
// file (a directory there fails with ERROR_ACCESS_DENIED); attributes and templates are not taken.
QIVPLAT_API HANDLE WINAPI CreateFileBeneathW(HANDLE directory, LPCWSTR name, DWORD access, DWORD shareMode,
                                             DWORD disposition, DWORD flags);
// Creates the directory name beneath the open directory with its missing parents, by the same rules;
// existing directories are fine, anything else in the way fails (ERROR_ALREADY_EXISTS for a file).
QIVPLAT_API BOOL WINAPI CreateDirectoryBeneathW(HANDLE directory, LPCWSTR name);
// The attributes of the entry name beneath the open directory, as GetFileAttributesW gives them (a
// symbolic link at the end is not followed: its own attributes, with the reparse-point bit), found by
// the same rules of names and links on the way, relative to the directory's descriptor: asking after
// many entries of one folder converts and resolves no whole path per entry. INVALID_FILE_ATTRIBUTES
// with the last error (ERROR_FILE_NOT_FOUND for an entry that is gone).
QIVPLAT_API DWORD WINAPI GetFileAttributesBeneathW(HANDLE directory, LPCWSTR name);
}

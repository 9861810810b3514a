// CreateFile, ReadFile and WriteFile: each finds the kind of object behind the name or handle and
// hands the call to that kind's code: pipes, or regular files and directories.
#include <string>
#include <string_view>

#include "files/file_internal.h"
#include "kernel/handle.h"
#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/nls.h"
#include "kernel/anonpipe_internal.h"
#include "kernel/pipe_internal.h"

using namespace QivPlat;

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  (void)attributes;
  (void)templateFile;
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Overlapped handles exist only for watching directories; no other call here completes later.
  const bool overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  if (overlapped && (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || IsPipeName(name))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (IsPipeName(name)) {
    // A pipe exists only while its server does: it can be opened, never made.
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = OpenPipeClient(name, access);
    return handle ? handle : INVALID_HANDLE_VALUE;
  }
  // Every other name is a path: one the mapping refuses fails as it says.
  std::string host;
  if (!ToHostPath(name, host)) return INVALID_HANDLE_VALUE;
  HANDLE handle = OpenHostFile(host, access, shareMode, disposition, flags & ~FILE_FLAG_OVERLAPPED);
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  if (overlapped) {
    bool directory = false;
    {
      ObjectRef<FileObject> object = ReferenceHandleAs<FileObject>(handle, ObjectType::File);
      directory = object && object->directory;
    }
    if (!directory) {
      RemoveHandle(handle);
      SetLastError(ERROR_NOT_SUPPORTED);
      return INVALID_HANDLE_VALUE;
    }
  }
  return handle;
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (name == nullptr) return CreateFileW(nullptr, access, shareMode, attributes, disposition, flags, templateFile);
  int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (n <= 0) return INVALID_HANDLE_VALUE;
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), n);
  return CreateFileW(wide.c_str(), access, shareMode, attributes, disposition, flags, templateFile);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ObjectRef<KernelObject> object(ReferenceHandle(file));
  if (!object) return FALSE;
  DWORD done = 0;
  bool ok = false;
  switch (object->Type()) {
    case ObjectType::Pipe: ok = ReadPipe(object.Get(), buffer, size, &done); break;
    case ObjectType::AnonymousPipe: ok = ReadAnonymousPipe(object.Get(), buffer, size, &done); break;
    case ObjectType::File: ok = ReadFileObject(static_cast<FileObject*>(object.Get()), buffer, size, &done); break;
    default: SetInvalidHandleError(); break;
  }
  if (read) *read = done;
  return ok ? TRUE : FALSE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ObjectRef<KernelObject> object(ReferenceHandle(file));
  if (!object) return FALSE;
  DWORD done = 0;
  bool ok = false;
  switch (object->Type()) {
    case ObjectType::Pipe: ok = WritePipe(object.Get(), buffer, size, &done); break;
    case ObjectType::AnonymousPipe: ok = WriteAnonymousPipe(object.Get(), buffer, size, &done); break;
    case ObjectType::File: ok = WriteFileObject(static_cast<FileObject*>(object.Get()), buffer, size, &done); break;
    default: SetInvalidHandleError(); break;
  }
  if (written) *written = done;
  return ok ? TRUE : FALSE;
}

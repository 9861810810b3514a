// Named pipes "\\.\pipe\NAME" between the processes of one user.
//
// Each pipe instance is a Unix socket of type SOCK_SEQPACKET in this user's runtime directory
// (QIVPLAT_RUNTIME/pipe/, mode 0700), so a pipe message is one socket record and message boundaries
// hold. Both ends check the peer's user (SO_PEERCRED): a server drops a client of another user and
// goes on waiting; a client meeting a server of another user fails with ERROR_ACCESS_DENIED. Names
// are compared without case, as on Windows.
//
// Server: CreateNamedPipe makes an instance that clients can reach at once; ConnectNamedPipe blocks
// until a client comes (FALSE with ERROR_PIPE_CONNECTED when one came before the call: that is
// success); DisconnectNamedPipe drops the client, after which ConnectNamedPipe waits for the next one.
// Instances are counted across processes; one more than the count allowed fails with ERROR_PIPE_BUSY.
// Client: CreateFile of the name with GENERIC_READ and/or GENERIC_WRITE (the server's access must
// allow them, else ERROR_ACCESS_DENIED): ERROR_FILE_NOT_FOUND when there is no instance,
// ERROR_PIPE_BUSY when every instance has a client. A client starts in byte read mode, as on
// Windows; SetNamedPipeHandleState switches it to message mode.
//
// Reading in message mode: a message longer than the buffer fills it, the call fails with
// ERROR_MORE_DATA and the next reads return the rest. In byte mode the same pieces come back as
// plain successes (reads never join two messages). The other end closed or disconnected: reads fail
// with ERROR_BROKEN_PIPE, writes with ERROR_NO_DATA. A write of 0 bytes sends nothing. Messages are
// limited by the socket buffer (about 200 KiB); a larger one fails with ERROR_INVALID_PARAMETER.
// Buffer sizes are advisory and not applied. PIPE_NOWAIT and overlapped calls are not supported
// (ERROR_NOT_SUPPORTED).
//
// WaitNamedPipe waits, on the layer's clock, until some instance has no client: TRUE then; FALSE with
// ERROR_FILE_NOT_FOUND at once when no instance exists, ERROR_SEM_TIMEOUT when the time ran out.
#pragma once

#include "plat/file.h"
#include "plat/sync.h"
#include "plat/types.h"


#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000u

#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000u
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008u
#define PIPE_UNLIMITED_INSTANCES 255u

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_NOWAIT 0x00000001u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

extern "C" {
// A default time-out of 0 means 50 ms. Fails with INVALID_HANDLE_VALUE (ERROR_INVALID_NAME for a name
// not of the pipe form).
QIVPLAT_API HANDLE WINAPI CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                                           DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                                           LPSECURITY_ATTRIBUTES attributes);
QIVPLAT_API HANDLE WINAPI CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                                           DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                                           LPSECURITY_ATTRIBUTES attributes);
QIVPLAT_API BOOL WINAPI ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
QIVPLAT_API BOOL WINAPI DisconnectNamedPipe(HANDLE pipe);
// NMPWAIT_USE_DEFAULT_WAIT takes the server's default time-out.
QIVPLAT_API BOOL WINAPI WaitNamedPipeW(LPCWSTR name, DWORD timeOut);
QIVPLAT_API BOOL WINAPI WaitNamedPipeA(LPCSTR name, DWORD timeOut);
// Does not block. available is the size of the next message (with what is left of a message read in
// part); leftThisMessage what of it the buffer did not take (0 in byte read mode).
QIVPLAT_API BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available,
                                      LPDWORD leftThisMessage);
// On the server end the connected client's process id; on a client end this process's.
QIVPLAT_API BOOL WINAPI GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId);
// Wakes the thread's blocking pipe read or ConnectNamedPipe, which then fails with
// ERROR_OPERATION_ABORTED. FALSE with ERROR_NOT_FOUND when the thread has no such call in progress
// (a cancellation is never kept for a later call).
QIVPLAT_API BOOL WINAPI CancelSynchronousIo(HANDLE thread);
// Sets the read mode; collection count and time-out apply only to remote pipes and must be null.
QIVPLAT_API BOOL WINAPI SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount,
                                                LPDWORD collectDataTimeout);
}

// Anonymous pipes (host pipes): ReadFile, WriteFile, CloseHandle and PeekNamedPipe work on their ends.
// A read with no writer left fails with ERROR_BROKEN_PIPE once the pipe is empty; a write with no
// reader left fails with ERROR_NO_DATA. PeekNamedPipe reports the bytes waiting (FIONREAD) and does
// not block; it cannot copy them (a buffer fails with ERROR_NOT_SUPPORTED); an empty pipe without a
// writer fails with ERROR_BROKEN_PIPE. A size hint other than 0 becomes the pipe's capacity, within
// the host's limit for one pipe (/proc/sys/fs/pipe-max-size); 0 keeps the host's default.
#define HANDLE_FLAG_INHERIT 0x00000001u
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x00000002u

extern "C" {
QIVPLAT_API BOOL WINAPI CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size);
// Inheritance matters only for anonymous pipe ends (the standard handles of CreateProcessW); on other
// handles the flags are accepted and have no effect.
QIVPLAT_API BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);
}

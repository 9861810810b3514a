// The monitoring library's flat interface: the plain form works on the context bound to the calling
// thread, the Tx form takes the context id first. Tokens and sync marks are 16-byte buffers.
#pragma once

#include <cstdint>

#include "clients/monitoring/export.h"

// Opaque handle: callers can create, fill, send and free a list but cannot look inside it.
typedef struct ApmParamList* APMPARAMS;

extern "C" {
// Applications.
MONITORING_API uint32_t APMRegisterApplication(const char* t1, const char* t2, const char* t3, const char* t4,
                                               int ignored);
// persistence is the id of a persistence handler, as APMWebPersistInit returns it.
MONITORING_API uint32_t APMRegisterApplicationPersist(uint32_t persistence, const char* t1, const char* t2,
                                                      const char* t3, const char* t4, int ignored);
MONITORING_API void APMRegisterApplicationValue(uint32_t application, const char* key, const char* description,
                                                const char* value);
MONITORING_API void APMRegisterFilterValue(uint32_t application, const char* key, const char* value);
// Returns 1 when the application was removed and 0 when the id is no longer known, so a second
// call with the same id gives 0.
MONITORING_API uint32_t APMUnregisterApplication(uint32_t application);
// The result is 0 whatever was registered, so keep the id that registration returned.
MONITORING_API uint32_t APMGetCurrentApplication();

// Modules and event definitions.
MONITORING_API uint32_t APMRegisterModule(const char* name);
// module is the id from APMRegisterModule, so the module has to be registered first. description
// may be null.
MONITORING_API void APMModuleRegisterEvent(uint32_t module, uint64_t event, const char* name,
                                           const char* description);
// Returns 1 for the call that removes the module and 0 when it is already gone.
MONITORING_API uint32_t APMUnregisterModule(uint32_t module);

// Contexts and thread bindings.
MONITORING_API void APMCreateContext(uint32_t application, const char* name);
// Passing 0 asks for a new context, and two such calls give two different ids. An unknown
// application returns the context that was passed in, so a nonzero result alone does not prove
// that a context was created.
MONITORING_API uint64_t APMTxCreateContext(uint64_t context, uint32_t application, const char* name);
MONITORING_API void APMAttachContext(uint32_t application, const unsigned char* token);
// The token is the 16 bytes another context produced through APMGetContext or APMTxGetContext. An
// unknown application gives back the context passed in.
MONITORING_API uint64_t APMTxAttachContext(uint64_t context, uint32_t application, const unsigned char* token);
// Binds any id, known or not, to the calling thread.
MONITORING_API void APMAttachThread(uint64_t context);
// Returns 1 and writes the bound id, or returns 0 and writes 0. The thread stays bound afterwards,
// and context may be null.
MONITORING_API int APMDetachThread(uint64_t* context);
// Releases the thread's context and removes the binding: 1 when there was one to remove, 0
// otherwise.
MONITORING_API uint32_t APMReleaseContext();
MONITORING_API int APMTxReleaseContext(uint64_t context);
// Returns 0 when the thread's id belongs to no context or token is null; check the result before
// using the buffer.
MONITORING_API int APMGetContext(unsigned char* token);
MONITORING_API int APMTxGetContext(uint64_t context, unsigned char* token);
MONITORING_API int APMGetSyncMark(unsigned char* mark);
MONITORING_API int APMTxGetSyncMark(uint64_t context, unsigned char* mark);
MONITORING_API void APMSetSyncMark(const unsigned char* mark);
MONITORING_API void APMTxSetSyncMark(uint64_t context, const unsigned char* mark);
// Tells whether an event of this level would find the context open to it: a context of level 3
// answers 1 for level 3 and 0 for level 4.
MONITORING_API int APMHasActiveContext(unsigned char level);
MONITORING_API int APMTxHasActiveContext(uint64_t context, unsigned char level);

// Events: 0 when the record was written.
MONITORING_API int APMTxEvent(uint64_t context, uint32_t module, uint64_t event, unsigned char level,
                              unsigned char flags);
MONITORING_API int APMEvent(uint32_t module, uint64_t event, unsigned char level, unsigned char flags);
// The list is read, not taken over: the caller still has to free it. A null list sends the event
// without parameters.
MONITORING_API int APMTxEventParam(uint64_t context, uint32_t module, uint64_t event, unsigned char level,
                                   unsigned char flags, APMPARAMS list);
MONITORING_API int APMEventParam(uint32_t module, uint64_t event, unsigned char level, unsigned char flags,
                                 APMPARAMS list);
// A null text is recorded as an empty string, so the record still has its parameter.
MONITORING_API int APMTxEventStr(uint64_t context, uint32_t module, uint64_t event, unsigned char level,
                                 unsigned char flags, const char* text);
MONITORING_API int APMEventStr(uint32_t module, uint64_t event, unsigned char level, unsigned char flags,
                               const char* text);
// Types per parameter: 1 a 32-bit number, 2 a 64-bit number, 3 a 16-bit length and that many bytes
// of text; all little-endian.
MONITORING_API int APMEventArgs(uint32_t module, uint64_t event, unsigned char level, unsigned char flags,
                                unsigned char count, const unsigned char* types, const unsigned char* data,
                                uint32_t size);

// Parameter lists.
MONITORING_API APMPARAMS APMParamInit();
// Values appear in the record in the order they were added, and a null list is ignored.
MONITORING_API void APMParamAdd32(APMPARAMS list, uint32_t value);
MONITORING_API void APMParamAdd64(APMPARAMS list, uint64_t value);
MONITORING_API void APMParamAddString(APMPARAMS list, const char* text);
// Accepts null; the handle must not be used afterwards.
MONITORING_API void APMParamFree(APMPARAMS list);

// Reports: the result is the context id written.
MONITORING_API uint64_t APMTxReport(uint64_t context, uint32_t application, const char* text1, const char* key,
                                    const char* text3);
// Works on the thread's context; with none bound the context id, and so the result, is 0.
MONITORING_API uint64_t APMReport(uint32_t application, const char* text1, const char* key, const char* text3);
MONITORING_API uint64_t APMTxReportValue(uint64_t context, uint32_t application, const char* key,
                                         const char* name, const char* value);
MONITORING_API uint64_t APMReportValue(uint32_t application, const char* key, const char* name, const char* value);
MONITORING_API void APMReportContent();
MONITORING_API void APMReportFile();

// Status.
MONITORING_API int APMIsCompatible();
MONITORING_API int APMIsConnected();
}

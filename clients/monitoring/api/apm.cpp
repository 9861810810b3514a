/*
 * Forwards a flat C interface to the single process-wide agent. Calls that take a context id pass
 * it straight on, while the plain forms first ask the agent which context the calling thread is
 * bound to. Creating or attaching a context in the plain form also binds the result to the thread,
 * and later events and reports of that thread pick it up from there. Event parameters are gathered
 * as text in a list's stream, either by the caller piece by piece or from one packed buffer.
 */
#include "clients/monitoring/api/apm.h"

#include "clients/monitoring/agent/apmagent.h"

using Monitoring::ApmAgent;
using Monitoring::ApmJsonStream;

// C callers see just a pointer to this type; wrapping the stream keeps the C++ class out of the
// interface.
struct ApmParamList {
  ApmJsonStream stream;
};

namespace {

ApmAgent& Agent() { return ApmAgent::Instance(); }

// A null list gives a null pointer, which the agent can tell apart from a list without entries.
// The pointer leads into the list's own stream, so it must be used before the list is freed.
const std::string* ListText(APMPARAMS list) { return list ? &list->stream.Text() : nullptr; }

}  // namespace

extern "C" {

uint32_t APMRegisterApplication(const char* t1, const char* t2, const char* t3, const char* t4, int) {
  return Agent().RegisterApplication(t1, t2, t3, t4);
}

uint32_t APMRegisterApplicationPersist(uint32_t persistence, const char* t1, const char* t2, const char* t3,
                                       const char* t4, int) {
  return Agent().RegisterApplicationPersist(persistence, t1, t2, t3, t4);
}

void APMRegisterApplicationValue(uint32_t application, const char* key, const char* description, const char* value) {
  Agent().SetApplicationValue(application, key, description, value);
}

void APMRegisterFilterValue(uint32_t application, const char* key, const char* value) {
  Agent().SetFilterValue(application, key, value);
}

uint32_t APMUnregisterApplication(uint32_t application) { return Agent().UnregisterApplication(application); }

// No current application is tracked here, so the answer is the constant 0.
uint32_t APMGetCurrentApplication() { return 0; }

uint32_t APMRegisterModule(const char* name) { return Agent().RegisterModule(name); }

void APMModuleRegisterEvent(uint32_t module, uint64_t event, const char* name, const char* description) {
  Agent().RegisterEvent(module, event, name, description);
}

uint32_t APMUnregisterModule(uint32_t module) { return Agent().UnregisterModule(module); }

void APMCreateContext(uint32_t application, const char* name) {
  ApmAgent& agent = Agent();
  // The id already bound to the thread is passed along, so the agent can hand the same context
  // back when the call is repeated.
  uint64_t context = agent.CreateContext(agent.GetThreadContext(), application, name);
  // An unknown application gives back the id it was given: the thread's binding stays as it was.
  if (context) agent.BindThread(context);
}

uint64_t APMTxCreateContext(uint64_t context, uint32_t application, const char* name) {
  return Agent().CreateContext(context, application, name);
}

void APMAttachContext(uint32_t application, const unsigned char* token) {
  ApmAgent& agent = Agent();
  uint64_t context = agent.AttachContext(agent.GetThreadContext(), application, token);
  if (context) agent.BindThread(context);
}

uint64_t APMTxAttachContext(uint64_t context, uint32_t application, const unsigned char* token) {
  return Agent().AttachContext(context, application, token);
}

// The id is bound without asking whether such a context exists; a wrong one shows up later, when a
// call that needs the context fails.
void APMAttachThread(uint64_t context) { Agent().BindThread(context); }

// Reads the binding and leaves it in place; APMReleaseContext is the call here that removes it.
// The pointer may be null, and it receives 0 when the thread has no context.
int APMDetachThread(uint64_t* context) {
  uint64_t bound = Agent().GetThreadContext();
  if (context) *context = bound;
  return bound ? 1 : 0;
}

uint32_t APMReleaseContext() {
  ApmAgent& agent = Agent();
  // The id has to be fetched before the thread is unbound, as it could not be found afterwards.
  // Unbinding runs even without a context, and its result is what the caller gets; the result of
  // the release itself is dropped.
  uint64_t context = agent.GetThreadContext();
  if (context) agent.ReleaseContext(context);
  return agent.UnbindThread();
}

int APMTxReleaseContext(uint64_t context) { return Agent().ReleaseContext(context); }

int APMGetContext(unsigned char* token) {
  ApmAgent& agent = Agent();
  return agent.GetContextToken(agent.GetThreadContext(), token) ? 1 : 0;
}

int APMTxGetContext(uint64_t context, unsigned char* token) {
  return Agent().GetContextToken(context, token) ? 1 : 0;
}

int APMGetSyncMark(unsigned char* mark) {
  ApmAgent& agent = Agent();
  return agent.GetSyncMark(agent.GetThreadContext(), mark) ? 1 : 0;
}

int APMTxGetSyncMark(uint64_t context, unsigned char* mark) { return Agent().GetSyncMark(context, mark) ? 1 : 0; }

void APMSetSyncMark(const unsigned char* mark) {
  ApmAgent& agent = Agent();
  agent.SetSyncMark(agent.GetThreadContext(), mark);
}

void APMTxSetSyncMark(uint64_t context, const unsigned char* mark) { Agent().SetSyncMark(context, mark); }

int APMHasActiveContext(unsigned char level) {
  ApmAgent& agent = Agent();
  return agent.HasActiveContext(agent.GetThreadContext(), level) ? 1 : 0;
}

int APMTxHasActiveContext(uint64_t context, unsigned char level) {
  return Agent().HasActiveContext(context, level) ? 1 : 0;
}

int APMTxEvent(uint64_t context, uint32_t module, uint64_t event, unsigned char level, unsigned char flags) {
  return Agent().Event(context, module, event, level, flags);
}

// Without a bound context the id passed on is 0, and the agent then answers with a nonzero result.
int APMEvent(uint32_t module, uint64_t event, unsigned char level, unsigned char flags) {
  ApmAgent& agent = Agent();
  return agent.Event(agent.GetThreadContext(), module, event, level, flags);
}

int APMTxEventParam(uint64_t context, uint32_t module, uint64_t event, unsigned char level, unsigned char flags,
                    APMPARAMS list) {
  return Agent().EventParam(context, module, event, level, flags, ListText(list));
}

int APMEventParam(uint32_t module, uint64_t event, unsigned char level, unsigned char flags, APMPARAMS list) {
  ApmAgent& agent = Agent();
  return agent.EventParam(agent.GetThreadContext(), module, event, level, flags, ListText(list));
}

int APMTxEventStr(uint64_t context, uint32_t module, uint64_t event, unsigned char level, unsigned char flags,
                  const char* text) {
  return Agent().EventStr(context, module, event, level, flags, text);
}

int APMEventStr(uint32_t module, uint64_t event, unsigned char level, unsigned char flags, const char* text) {
  ApmAgent& agent = Agent();
  return agent.EventStr(agent.GetThreadContext(), module, event, level, flags, text);
}

// Decodes count parameters from a packed buffer and sends them as one event of the thread's
// context. types holds one byte per parameter and data holds the values back to back. With a zero
// count or size, or a null pointer, decoding is skipped and the event still goes out without
// parameters.
int APMEventArgs(uint32_t module, uint64_t event, unsigned char level, unsigned char flags, unsigned char count,
                 const unsigned char* types, const unsigned char* data, uint32_t size) {
  ApmParamList list;
  if (count && types && data && size) {
    // The room left is signed: a string whose length runs past the end still advances by it, and
    // then nothing more is read.
    int64_t left = size;
    const unsigned char* cursor = data;
    // The walk ends when the types are used up or the bytes are, whichever comes first; parameters
    // not reached are left out of the event.
    for (unsigned i = 0; i < count && left > 0; ++i) {
      switch (types[i]) {
        case 1:
          if (left >= 4) {
            // The number is put together byte by byte, so data needs no alignment and the result
            // does not depend on the machine's byte order.
            uint32_t v = cursor[0] | (uint32_t{cursor[1]} << 8) | (uint32_t{cursor[2]} << 16) |
                         (uint32_t{cursor[3]} << 24);
            list.stream.AppendNumber(v);
            cursor += 4;
            left -= 4;
          }
          break;
        case 2:
          if (left >= 8) {
            uint64_t v = 0;
            // Starts at the highest byte and shifts it up as the lower ones follow: bytes 01 02
            // and six zeros give 0x0201.
            for (int b = 7; b >= 0; --b) v = (v << 8) | cursor[b];
            list.stream.AppendNumber(v);
            cursor += 8;
            left -= 8;
          }
          break;
        case 3:
          if (left >= 2) {
            uint32_t length = cursor[0] | (uint32_t{cursor[1]} << 8);
            // A text that is too long or runs past the end becomes an empty string, so the
            // parameter keeps its place in the list. With 3 bytes left and a length of 10, 10 > 3
            // - 2, the empty string is added, left becomes 3 - 12 = -9 and the loop ends.
            if (length <= 32768 && length <= left - 2) {
              list.stream.AppendString(reinterpret_cast<const char*>(cursor + 2), length);
            } else {
              list.stream.AppendString(nullptr);
            }
            left -= 2 + static_cast<int64_t>(length);
            // The cursor moves just when bytes remain behind the string, so no pointer beyond the
            // buffer is formed from a length that is too large.
            if (left > 0) cursor += 2 + length;
          }
          break;
        // An unknown type adds no parameter and consumes no bytes, since its width is not known.
        default:
          break;
      }
    }
  }
  ApmAgent& agent = Agent();
  return agent.EventParam(agent.GetThreadContext(), module, event, level, flags, &list.stream.Text());
}

// The caller owns the list and gives it back through APMParamFree; sending an event with it does
// not free it.
APMPARAMS APMParamInit() { return new ApmParamList; }

void APMParamAdd32(APMPARAMS list, uint32_t value) {
  // A null list is ignored here and in the other add functions, so callers need not test the
  // handle.
  if (list) list->stream.AppendNumber(value);
}

void APMParamAdd64(APMPARAMS list, uint64_t value) {
  if (list) list->stream.AppendNumber(value);
}

void APMParamAddString(APMPARAMS list, const char* text) {
  if (list) list->stream.AppendString(text);
}

// Deleting a null pointer does nothing, so a null list is accepted.
void APMParamFree(APMPARAMS list) { delete list; }

uint64_t APMTxReport(uint64_t context, uint32_t application, const char* text1, const char* key,
                     const char* text3) {
  return Agent().Report(context, application, text1, key, text3);
}

uint64_t APMReport(uint32_t application, const char* text1, const char* key, const char* text3) {
  ApmAgent& agent = Agent();
  return agent.Report(agent.GetThreadContext(), application, text1, key, text3);
}

uint64_t APMTxReportValue(uint64_t context, uint32_t application, const char* key, const char* name,
                          const char* value) {
  return Agent().ReportValue(context, application, key, name, value);
}

uint64_t APMReportValue(uint32_t application, const char* key, const char* name, const char* value) {
  ApmAgent& agent = Agent();
  return agent.ReportValue(agent.GetThreadContext(), application, key, name, value);
}

void APMReportContent() {}

void APMReportFile() {}

// This and the connection status are constants; neither asks the agent.
int APMIsCompatible() { return 1; }

int APMIsConnected() { return 1; }

}  // extern "C"

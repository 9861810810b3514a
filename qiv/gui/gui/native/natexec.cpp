#include "qiv/gui/gui/native/natexec.h"

#include "plat/nls.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/gui/native/natwindow.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Condition;

namespace QivGuiGui {

namespace {

// A start or attachment that waits on an event made for the call alone.
bool TrackAndWait(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                  const AnsiStr& verb, NatStatus* status, NatWindowCallback windowCallback, void* context) {
  const Condition stop(true, false);
  if (stop.GetHandle() == nullptr) return false;
  return NatExecAndTrack(processId, window, command, document, verb, status, &stop, windowCallback, context, nullptr,
                         nullptr, nullptr, nullptr);
}

bool TrackTitled(unsigned long processId, HWND__* window, const AnsiStr& document, const AnsiStr& title,
                 const AnsiStr& verb, IOleCommandTarget* target) {
  AnsiStr command;
  const AnsiStr text = NatEncodeTitle(command, document, title);
  return NatExecAndTrack(processId, window, command, text, verb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         target, nullptr);
}

}  // namespace

bool NatExecSync(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb) {
  return TrackAndWait(0, nullptr, command, file, verb, nullptr, nullptr, nullptr);
}

bool NatExecSync(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb, NatStatus* status) {
  return TrackAndWait(0, nullptr, command, file, verb, status, nullptr, nullptr);
}

bool NatExecSync(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb, NatStatus* status,
                 NatWindowCallback windowCallback, void* context) {
  return TrackAndWait(0, nullptr, command, file, verb, status, windowCallback, context);
}

bool NatExecSync(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb, NatStatus* status,
                 NatWindowCallback windowCallback, void* context, const Condition& stop) {
  return NatExecAndTrack(0, nullptr, command, file, verb, status, &stop, windowCallback, context, nullptr, nullptr,
                         nullptr, nullptr);
}

bool NatExecSync(const AnsiStr& command, const AnsiStr& file) { return NatExecSync(command, file, AnsiStr()); }

bool NatExecSync(const AnsiStr& command) { return NatExecSync(command, AnsiStr(), AnsiStr()); }

bool NatExecAsync(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb, NatTrackingCallback closed,
                  unsigned* trackingId) {
  return NatExecAndTrack(0, nullptr, command, file, verb, nullptr, nullptr, nullptr, nullptr, closed, nullptr, nullptr,
                         trackingId);
}

bool NatExecAsync(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb, NatStatus* status,
                  NatTrackingCallback closed, NatTrackingCallback saved, unsigned* trackingId) {
  return NatExecAndTrack(0, nullptr, command, file, verb, status, nullptr, nullptr, nullptr, closed, saved, nullptr,
                         trackingId);
}

bool NatExecAsync(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb, NatStatus* status,
                  NatTrackingCallback closed, unsigned* trackingId) {
  return NatExecAndTrack(0, nullptr, command, file, verb, status, nullptr, nullptr, nullptr, closed, nullptr, nullptr,
                         trackingId);
}

bool NatExecAsync(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb, NatStatus* status,
                  NatWindowCallback windowCallback, void* context, NatTrackingCallback closed,
                  NatTrackingCallback saved, unsigned* trackingId) {
  return NatExecAndTrack(0, nullptr, command, file, verb, status, nullptr, windowCallback, context, closed, saved,
                         nullptr, trackingId);
}

bool NatExecAsync(const AnsiStr& command, const AnsiStr& file, NatTrackingCallback closed, unsigned* trackingId) {
  return NatExecAsync(command, file, AnsiStr(), closed, trackingId);
}

bool NatExecAsync(const AnsiStr& command, NatTrackingCallback closed, unsigned* trackingId) {
  return NatExecAsync(command, AnsiStr(), AnsiStr(), closed, trackingId);
}

bool NatTrack(const AnsiStr& document, const AnsiStr& title, const AnsiStr& verb, IOleCommandTarget* target) {
  return TrackTitled(0, nullptr, document, title, verb, target);
}

bool NatTrack(const AnsiStr& document, const AnsiStr& verb, IOleCommandTarget* target) {
  return NatTrack(0, nullptr, document, verb, target);
}

bool NatTrack(const AnsiStr& document, IOleCommandTarget* target) { return NatTrack(document, AnsiStr(), target); }

bool NatTrack(unsigned long processId, HWND__* window, const AnsiStr& document, const AnsiStr& title,
              const AnsiStr& verb, IOleCommandTarget* target) {
  return TrackTitled(processId, window, document, title, verb, target);
}

bool NatTrack(unsigned long processId, HWND__* window, const AnsiStr& document, const AnsiStr& verb,
              IOleCommandTarget* target) {
  return NatExecAndTrack(processId, window, AnsiStr(), document, verb, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, target, nullptr);
}

bool NatTrack(unsigned long processId, HWND__* window, const AnsiStr& document, IOleCommandTarget* target) {
  return NatTrack(processId, window, document, AnsiStr(), target);
}

bool NatAttachSync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                   const AnsiStr& verb, NatStatus* status, NatWindowCallback windowCallback, void* context,
                   const Condition& stop) {
  return NatExecAndTrack(processId, window, command, document, verb, status, &stop, windowCallback, context, nullptr,
                         nullptr, nullptr, nullptr);
}

bool NatAttachSync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                   const AnsiStr& verb, NatStatus* status, NatWindowCallback windowCallback, void* context) {
  return TrackAndWait(processId, window, command, document, verb, status, windowCallback, context);
}

bool NatAttachSync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                   const AnsiStr& verb, NatStatus* status) {
  return TrackAndWait(processId, window, command, document, verb, status, nullptr, nullptr);
}

bool NatAttachSync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                   const AnsiStr& verb) {
  return TrackAndWait(processId, window, command, document, verb, nullptr, nullptr, nullptr);
}

bool NatAttachSync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document) {
  return NatAttachSync(processId, window, command, document, AnsiStr());
}

bool NatAttachSync(unsigned long processId, HWND__* window, const AnsiStr& command) {
  return NatAttachSync(processId, window, command, AnsiStr(), AnsiStr());
}

bool NatAttachAsync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                    const AnsiStr& verb, NatStatus* status, NatWindowCallback windowCallback, void* context,
                    NatTrackingCallback closed, NatTrackingCallback saved, unsigned* trackingId) {
  return NatExecAndTrack(processId, window, command, document, verb, status, nullptr, windowCallback, context, closed,
                         saved, nullptr, trackingId);
}

bool NatAttachAsync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                    const AnsiStr& verb, NatStatus* status, NatTrackingCallback closed, NatTrackingCallback saved,
                    unsigned* trackingId) {
  return NatAttachAsync(processId, window, command, document, verb, status, nullptr, nullptr, closed, saved,
                        trackingId);
}

bool NatAttachAsync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                    const AnsiStr& verb, NatStatus* status, NatTrackingCallback closed, unsigned* trackingId) {
  return NatAttachAsync(processId, window, command, document, verb, status, nullptr, nullptr, closed, nullptr,
                        trackingId);
}

bool NatAttachAsync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                    const AnsiStr& verb, NatTrackingCallback closed, unsigned* trackingId) {
  return NatAttachAsync(processId, window, command, document, verb, nullptr, closed, trackingId);
}

bool NatAttachAsync(unsigned long processId, HWND__* window, const AnsiStr& command, const AnsiStr& document,
                    NatTrackingCallback closed, unsigned* trackingId) {
  return NatAttachAsync(processId, window, command, document, AnsiStr(), closed, trackingId);
}

bool NatAttachAsync(unsigned long processId, HWND__* window, const AnsiStr& command, NatTrackingCallback closed,
                    unsigned* trackingId) {
  return NatAttachAsync(processId, window, command, AnsiStr(), AnsiStr(), closed, trackingId);
}

}  // namespace QivGuiGui

namespace {

AnsiStr FromWide(const char16_t* text) { return text != nullptr ? AnsiStr(text) : AnsiStr(); }

QivGuiBase::WideStr FromAnsi(const char* text) {
  return text != nullptr ? QivGuiBase::WideStr(true, CP_ACP, text) : QivGuiBase::WideStr();
}

}  // namespace

int NatExecSyncW(const char16_t* command, const char16_t* file, const char16_t* verb) {
  return QivGuiGui::NatExecSync(FromWide(command), FromWide(file), FromWide(verb)) ? 1 : 0;
}

int NatExecSyncA(const char* command, const char* file, const char* verb) {
  return NatExecSyncW(FromAnsi(command).GetStr(), FromAnsi(file).GetStr(), FromAnsi(verb).GetStr());
}

int NatExecAsyncW(const char16_t* command, const char16_t* file, const char16_t* verb,
                  QivGuiGui::NatTrackingCallback closed, unsigned* trackingId) {
  return QivGuiGui::NatExecAsync(FromWide(command), FromWide(file), FromWide(verb), closed, trackingId) ? 1 : 0;
}

int NatExecAsyncA(const char* command, const char* file, const char* verb, QivGuiGui::NatTrackingCallback closed,
                  unsigned* trackingId) {
  return NatExecAsyncW(FromAnsi(command).GetStr(), FromAnsi(file).GetStr(), FromAnsi(verb).GetStr(), closed,
                       trackingId);
}

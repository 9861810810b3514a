// The link to the browser: see browserlink.h.
#include "clients/online/nmhost/link/browserlink.h"

#include <unistd.h>

#include <cstdio>

#include "plat/fileops.h"

namespace NM {

NMHostBrowserLinkSTDIO::NMHostBrowserLinkSTDIO(int output, int errors) : output_(output) {
  InitializeCriticalSectionAndSpinCount(&lock_, QivGuiBase::DefaultCriticalSectionSpinCount());
  saved_ = _dup(output);
  if (saved_ >= 0) {
    stream_ = fdopen(saved_, "wb");
    if (stream_ == nullptr) {
      close(saved_);
      saved_ = -1;
    }
  }
  if (saved_ < 0) {
    stream_ = output == 1 ? stdout : nullptr;
    return;
  }
  // Anything else written to standard output from now on goes to standard error.
  fflush(stdout);
  _dup2(errors, output);
}

NMHostBrowserLinkSTDIO::~NMHostBrowserLinkSTDIO() {
  if (saved_ >= 0) {
    fflush(stdout);
    _dup2(saved_, output_);
    fclose(stream_);
  }
  DeleteCriticalSection(&lock_);
}

void NMHostBrowserLinkSTDIO::Write(const AnsiStr& text) {
  EnterCriticalSection(&lock_);
  if (stream_ != nullptr) {
    const uint32_t length = text.GetLen();
    fwrite(&length, sizeof length, 1, stream_);
    if (length != 0) fwrite(text.GetStr(), 1, length, stream_);
    fflush(stream_);
  }
  LeaveCriticalSection(&lock_);
}

}  // namespace NM

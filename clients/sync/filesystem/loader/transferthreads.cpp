// The worker's ten transfer threads: their end, which the worker's own end calls; what else they do
// needs the worker (transfer/transfers.cpp).
#include "clients/sync/filesystem/loader/transferthreads.h"

namespace Tyvo {

void TransferThreads::End() {
  for (ContextLoaderSync** set : {up_, down_}) {
    for (unsigned i = 0; i < kPerKind; ++i) {
      ContextLoaderSync* thread = set[i];
      if (thread == nullptr) continue;
      set[i] = nullptr;
      thread->Stop();
      thread->Finished();
      thread->Release();
    }
  }
}

}  // namespace Tyvo

#include "clients/kro/base/utility/apartment.h"

namespace KroBase {

SinglethreadedComContext::SinglethreadedComContext() {
  result_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

SinglethreadedComContext::~SinglethreadedComContext() {
  if (result_ >= 0) CoUninitialize();
}

MultithreadedComContext::MultithreadedComContext() { result_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

MultithreadedComContext::~MultithreadedComContext() {
  if (result_ >= 0) CoUninitialize();
}

SinglethreadedOleContext::SinglethreadedOleContext() { result_ = OleInitialize(nullptr); }

SinglethreadedOleContext::~SinglethreadedOleContext() {
  if (result_ >= 0) OleUninitialize();
}

}  // namespace KroBase

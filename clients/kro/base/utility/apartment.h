// Scoped COM and OLE apartments for worker threads: the constructor enters, the destructor leaves
// again only when the entry succeeded (S_OK or S_FALSE), so a thread that was refused (already in the
// other kind of apartment) keeps the apartment it had. Made and destroyed on the same thread.
#pragma once

#include "clients/kro/base/export.h"
#include "plat/com.h"

namespace KroBase {

class KROBASE_API SinglethreadedComContext {
 public:
  SinglethreadedComContext();
  ~SinglethreadedComContext();
  SinglethreadedComContext(const SinglethreadedComContext&) = delete;
  SinglethreadedComContext& operator=(const SinglethreadedComContext&) = delete;
  HRESULT GetResult() const { return result_; }

 private:
  HRESULT result_ = S_FALSE;
};

class KROBASE_API MultithreadedComContext {
 public:
  MultithreadedComContext();
  ~MultithreadedComContext();
  MultithreadedComContext(const MultithreadedComContext&) = delete;
  MultithreadedComContext& operator=(const MultithreadedComContext&) = delete;
  HRESULT GetResult() const { return result_; }

 private:
  HRESULT result_ = S_FALSE;
};

class KROBASE_API SinglethreadedOleContext {
 public:
  SinglethreadedOleContext();
  ~SinglethreadedOleContext();
  SinglethreadedOleContext(const SinglethreadedOleContext&) = delete;
  SinglethreadedOleContext& operator=(const SinglethreadedOleContext&) = delete;
  HRESULT GetResult() const { return result_; }

 private:
  HRESULT result_ = S_FALSE;
};

}  // namespace KroBase

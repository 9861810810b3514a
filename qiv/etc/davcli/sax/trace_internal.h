// The trace lines of the response handlers: category 0x1000, the module tag of the library that
// holds the code (the handler base is compiled into both libraries).
#pragma once

#include "qiv/gui/base/diagnostics/trace.h"

#ifndef QIV_HANDLER_MODULE
#define QIV_HANDLER_MODULE "QIVDAVCLI"
#endif

namespace QivDavCli::Internal {

inline constexpr unsigned kTraceCategory = 0x1000;

}  // namespace QivDavCli::Internal

// Formats with the trace facility's own buffers and writes one line through TraceStr (message false)
// or TraceMsg (message true).
#define QIV_HANDLER_TRACE(message, level, ...)                                                             \
  do {                                                                                                    \
    const char* qivTraceText_ = QivGuiTrace::InitTraceContext(__VA_ARGS__);                               \
    if (qivTraceText_ != nullptr) {                                                                       \
      if (message)                                                                                        \
        QivGuiTrace::TraceMsg(QivDavCli::Internal::kTraceCategory, level, QIV_HANDLER_MODULE, __FILE__,   \
                              __LINE__, __func__, qivTraceText_);                                         \
      else                                                                                                \
        QivGuiTrace::TraceStr(QivDavCli::Internal::kTraceCategory, level, QIV_HANDLER_MODULE, __FILE__,   \
                              __LINE__, __func__, qivTraceText_);                                         \
    }                                                                                                     \
    QivGuiTrace::FreeTraceContext();                                                                      \
  } while (false)

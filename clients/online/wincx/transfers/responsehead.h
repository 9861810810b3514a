// The response head of a document request as the transfers read it (the status with the server's
// override, its own error, warning and object headers), and the outcome of a document operation
// that goes into the caller's JSON reply and the notification bulletin.
#pragma once

#include <cstdint>

#include "clients/monitoring/transaction/montransaction.h"
#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class WellknownResponseHeaders {
 public:
  // Parses a head (status line and header lines). transaction: where the reason or the error text
  // is fired (module "KRO HttpIO", 3000); none fires nothing.
  void InitFromResponse(const Monitoring::MonTransaction* transaction, const QivGuiBase::AnsiStr& head);
  void Clear();
  void Dump() const;

  bool errorFlag = false;  // the status line itself said 300 or more
  uint32_t status = 0;
  QivGuiBase::AnsiStr reason;
  QivGuiBase::AnsiStr errorId;
  QivGuiBase::AnsiStr errorText;
  QivGuiBase::AnsiStr errorDetail;
  QivGuiBase::AnsiStr warningId;
  QivGuiBase::AnsiStr warning;
  QivGuiBase::AnsiStr spare;
  bool contentEncoded = false;
  uint64_t contentLength = 0;
  int64_t encrypt = 0;
  QivGuiBase::AnsiStr objectAddress;
  QivGuiBase::AnsiStr lastChanged;
  QivGuiBase::AnsiStr userChangedAt;
  QivGuiBase::AnsiStr contentDate;
  bool setFields = false;
  QivGuiBase::AnsiStr conflictObject;
  bool conflictObjectReadOnly = false;
  bool enforceNewObject = false;
  QivGuiBase::AnsiStr syncMark;
};

// Kinds of a result.
inline constexpr int32_t kDocResultFailure = 10;
inline constexpr int32_t kDocResultWarning = 20;
inline constexpr int32_t kDocResultSuccess = 30;

class DocResult {
 public:
  void Set(HRESULT result, const QivGuiBase::AnsiStr& message);
  void SetFromResponse(HRESULT result, const WellknownResponseHeaders& headers, const QivGuiBase::AnsiStr& file);
  // A failure that is reported as a warning.
  void TrapFailure(const QivGuiBase::AnsiStr& message, HRESULT result);
  // The reply members of an intermediate and of the final result.
  void WriteJson(QivGuiBase::AnsiStr& json) const;
  // The same members for an import's questions and progress, which show the result's name.
  void WriteImportJson(QivGuiBase::AnsiStr& json) const;
  void WriteFinalJson(QivGuiBase::AnsiStr& json) const;
  // The caption of the kind ("Error", "Warning", "Information"; empty for another kind).
  QivGuiBase::AnsiStr Caption() const;

  QivGuiBase::AnsiStr file;
  QivGuiBase::AnsiStr reportFile;
  HRESULT result = S_OK;
  int32_t httpStatus = 0;
  QivGuiBase::AnsiStr errorId;
  QivGuiBase::AnsiStr warningId;
  int32_t kind = kDocResultSuccess;
  QivGuiBase::AnsiStr message;
};

// A decimal number of digits only, after white space is trimmed; false for anything else and for
// a value beyond 64 bits.
bool ParseDecimal(const QivGuiBase::AnsiStr& text, uint64_t& value);
bool ParseSignedDecimal(const QivGuiBase::AnsiStr& text, int64_t& value);

}  // namespace CX

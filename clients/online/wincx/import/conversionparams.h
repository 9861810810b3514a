// The conversion of one local document into what the server keeps beside it: its PDF, made by the
// Office application the document belongs to, on the process's conversion pool. The four Office
// applications each get a thread of their own there that keeps one automated application.
#pragma once

#include <cstdint>

#include "clients/common/singletons/lazyobjects.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class ConversionParams final : public CXCommon::ConversionJob {
 public:
  // The PowerPoint mark is taken from the source here.
  ConversionParams(const QivGuiBase::AnsiStr& source, bool noConversion, bool encryptedTarget,
                   const QivGuiBase::Registry& optionsKey, bool keepPdf, bool skipAutoPdfCheck,
                   const QivGuiBase::AnsiStr& workFolder);
  // S_FALSE when there is nothing to do; with checkOnly S_OK when there is (nothing is made);
  // otherwise the conversion's outcome: the produced path and its kind (0 a PDF file, 1 a folder,
  // 2 a ZIP file), a message for the user.
  HRESULT Convert(QivGuiBase::AnsiStr& path, uint32_t& kind, QivGuiBase::AnsiStr& message, bool checkOnly);

  HRESULT Check() override;
  HRESULT Convert(CXCommon::ConversionOutcome& outcome) override;
  bool IsPowerPoint() const override { return powerPoint_; }
  QivGuiBase::AnsiStr GetSourceLockName() const override;
  void DiscardResult(CXCommon::ConversionOutcome& outcome) override;

 private:
  QivGuiBase::AnsiStr source_;
  bool noConversion_;
  bool encryptedTarget_;
  QivGuiBase::Registry optionsKey_;
  // Read by the image step, which keeps the PDF beside the page previews.
  [[maybe_unused]] bool keepPdf_;
  bool skipAutoPdfCheck_;
  QivGuiBase::AnsiStr workFolder_;
  bool powerPoint_ = false;
};

// An argument as a program's command line splits it back by the Windows rules: as it is when not
// empty and free of blanks, quotes, backslashes and the shell's special characters; otherwise in
// double quotes with each quote escaped and the backslashes before a quote or the end doubled.
QivGuiBase::AnsiStr QuoteCommandArgument(const QivGuiBase::AnsiStr& argument);

// The process's pool, with the Office applications' threads of this client joined to it.
CXCommon::ConversionPool* GetOfficeConversionPool();
// Joins the Office applications' threads (Word, Excel, PowerPoint, Visio) to a pool.
void JoinOfficeConversionThreads(CXCommon::ConversionPool& pool);

}  // namespace CX

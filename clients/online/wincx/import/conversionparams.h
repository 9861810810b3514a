// The conversion of one local document into what the server keeps beside it: its PDF, made by the
// Office application the document belongs to, on the process's conversion pool, and for an encrypted
// room page images of the PDF made by the outside renderer, encrypted and packed. The four Office
// applications each get a thread of their own in the pool that keeps one automated application.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class ConversionParams final : public CXCommon::ConversionJob {
 public:
  // The PowerPoint mark is taken from the source here.
  ConversionParams(const QivGuiBase::AnsiStr& source, bool noConversion, bool encryptedTarget,
                   const QivGuiBase::Registry& optionsKey, bool keepPdf, bool skipAutoPdfCheck,
                   const QivGuiBase::AnsiStr& workFolder, ICrypt* crypt = nullptr,
                   const Monitoring::MonTransaction* transaction = nullptr,
                   const QivGuiBase::AnsiStr& encryptionTarget = QivGuiBase::AnsiStr());
  ~ConversionParams() override;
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
  bool keepPdf_;
  bool skipAutoPdfCheck_;
  QivGuiBase::AnsiStr workFolder_;
  ICrypt* crypt_;  // counted
  // The caller's monitoring context joined, since the conversion may outlive the caller's.
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
  QivGuiBase::AnsiStr encryptionTarget_;
  bool powerPoint_ = false;
};

// How the outside renderer draws pages: the files' base name, the box each page fits into, the pages
// and the JPEG quality.
struct PdfRenderSettings {
  const char* baseName;
  uint32_t maxWidth;
  uint32_t maxHeight;
  uint32_t firstPage;
  uint32_t pageCount;
  uint32_t quality;
};
// "objpreview.jpg", the first page within 1680 x 1050.
extern const PdfRenderSettings kPdfPreviewSettings;
// "objthumbnailimage1.jpg" to "objthumbnailimage5.jpg", pages 1 to 5 within 512 x 512.
extern const PdfRenderSettings kPdfThumbnailSettings;

// The renderer ("qrnpdfium.exe" in the program's folder) run on pages of the PDF into folder; true when
// it left a file, the names it left (up to the first missing page) in produced. Otherwise message says
// why, with what the renderer wrote to its standard error.
bool RenderPdfPages(const QivGuiBase::AnsiStr& folder, const PdfRenderSettings& settings, const QivGuiBase::AnsiStr& pdf,
                    std::vector<QivGuiBase::AnsiStr>& produced, QivGuiBase::AnsiStr& message);
// The thumbnails, then the preview: S_OK when both left files, else E_FAIL with the renderer's message.
HRESULT RenderPdfPreviews(QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& pdf, const QivGuiBase::AnsiStr& folder);

// An argument as a program's command line splits it back by the Windows rules: as it is when not
// empty and free of blanks, quotes, backslashes and the shell's special characters; otherwise in
// double quotes with each quote escaped and the backslashes before a quote or the end doubled.
QivGuiBase::AnsiStr QuoteCommandArgument(const QivGuiBase::AnsiStr& argument);

// The process's pool, with the Office applications' threads of this client joined to it.
CXCommon::ConversionPool* GetOfficeConversionPool();
// The document upload converts through ConversionParams, and the pool gets the Office threads.
void InstallConversions();
// Joins the Office applications' threads (Word, Excel, PowerPoint, Visio) to a pool.
void JoinOfficeConversionThreads(CXCommon::ConversionPool& pool);

}  // namespace CX

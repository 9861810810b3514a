// The comparison of two local documents: see comparison.h.
#include "clients/online/wincx/opening/comparison.h"

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/opening/officesuite.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "clients/common/texts/uitexts.h"
#include "clients/scope/kt/scope.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

AnsiStr Text(int32_t row, const char* english) { return GetText(row, AnsiStr(english)); }

// Without an owner, with an empty name or when the file is gone, this does nothing. A failed
// registration is only traced, so it never changes the result or message of the comparison.
void HandOver(const CXCommon::FileOwnerKey* owner, const AnsiStr& file) {
  if (owner == nullptr || file.GetLen() == 0 || !QivGuiBase::File(file).Exists()) return;
  if (FAILED(CXCommon::FileOwnerKey::UpdateOwnership(true, *owner, file, false)))
    Trace(kTraceError, QivGuiBase::FmtArgs("|COMPARE|file not handed to its owner [%s]", file.GetStr()));
}

}  // namespace

HRESULT CompareLocalDocuments(AnsiStr& message, const AnsiStr& baseFile, const AnsiStr& revisedFile, const AnsiStr&,
                              const AnsiStr& extension, const CXCommon::FileOwnerKey* owner) {
  // Stays the result for an extension of neither kind: "rtf" skips both branches and ends with
  // E_UNEXPECTED and text 350.
  HRESULT result = E_UNEXPECTED;
  // Set once CompareInOfficeSuite has run, because that function registers both files itself on
  // each of its paths; without the flag a failure there would register them a second time below.
  bool handedOver = false;
  const int kind = GetWordProcessorKind(extension);
  if (kind == 1) {
    result = CompareInWord(message, baseFile, revisedFile);
    // On success CompareInWord has already removed both files. On failure it leaves them in place,
    // so control falls through to the hand-over at the end.
    if (result >= 0) return result;
  } else if (kind == 2) {
    if (scope_per_user) {
      message = Text(714, "Comparing documents in the Quendrix Cloud is not supported with LibreOffice.");
      result = E_NOTIMPL;
    } else {
      switch (GetOfficeSuite().GetStarOfficeExtensionStatus()) {
        case kOfficeExtensionMissing:
          message = Text(715, "The Quendrix LibreOffice extension which is required to compare documents is not "
                              "available.");
          result = E_FAIL;
          break;
        case kOfficeExtensionDisabled:
          message = Text(716, "The Quendrix LibreOffice extension which is required to compare documents is "
                              "disabled.");
          result = E_FAIL;
          break;
        case kOfficeExtensionReady:
          result = CompareInOfficeSuite(message, baseFile, revisedFile, extension, owner);
          if (result >= 0) return result;
          handedOver = true;
          break;
        // Any other status, for example 7, starts nothing and returns at once: the message stays
        // as it came in and the files are neither registered nor removed.
        default:
          return S_OK;
      }
    }
  }
  // A more specific text from the branches above is kept; the general one only fills an empty
  // message.
  if (message.GetLen() == 0) message = Text(350, "The comparison of the content is not supported for this document type.");
  if (!handedOver) {
    HandOver(owner, baseFile);
    HandOver(owner, revisedFile);
  }
  return result;
}

HRESULT CompareInWord(AnsiStr& message, const AnsiStr& baseFile, const AnsiStr& revisedFile) {
  // Declared first and so destroyed last: run and document are torn down while the apartment still
  // exists.
  KroBase::SinglethreadedComContext apartment;
  InvocationWatch watch;
  QivTP::WordRun run(2);
  run.Begin();
  if (!run.IsValid()) {
    message = run.GetMessage();
    return run.GetStatus();
  }
  QivTP::WordDoc document;
  document.Open(run, baseFile, revisedFile, AnsiStr("Original Author"), AnsiStr("Revision Author"), false);
  const HRESULT result = document.GetStatus();
  if (FAILED(result)) {
    message = document.GetMessage();
    return result;
  }
  document.Leave(2);
  run.Leave(2);
  // Reached only after a successful comparison. The failure returns above skip the removal, since
  // the caller then hands the files to the owner.
  QivGuiBase::File(baseFile).Remove(true);
  QivGuiBase::File(revisedFile).Remove(true);
  return result;
}

HRESULT CompareInOfficeSuite(AnsiStr& message, const AnsiStr& baseFile, const AnsiStr& revisedFile, const AnsiStr&,
                             const CXCommon::FileOwnerKey* owner) {
  // The suite is a program of the host: it is given the files as the host names them.
  const AnsiStr url1 = ToOfficeFileUrl(GetHostProgramPath(baseFile));
  const AnsiStr url2 = ToOfficeFileUrl(GetHostProgramPath(revisedFile));
  const AnsiStr command = BuildOfficeMacroCommand(AnsiStr("Quendrix.Utils.CompareDocuments"), url2, url1);
  // An empty command means there is no suite to start. The files are still handed over here, as
  // the caller won't do it after this call.
  if (command.GetLen() == 0) {
    message = Text(349, "To compare the content of this document, install LibreOffice.");
    HandOver(owner, baseFile);
    HandOver(owner, revisedFile);
    return E_FAIL;
  }
  const HRESULT result = RunOfficeCommand(command, message);
  HandOver(owner, baseFile);
  HandOver(owner, revisedFile);
  return result;
}

}  // namespace CX

// Whether a saved Office document gets a PDF companion (and an encrypted one a thumbnail): the server's
// advertised features, the machine policy, the web application's configuration, the user's client
// configuration and the older per-type options decide, in that order. These read the registry; the
// automatic-PDF question also opens the document as a package.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Office host numbers as the add-in server names them.
inline constexpr int kHostWord = 3;
inline constexpr int kHostExcel = 4;
inline constexpr int kHostPowerPoint = 5;
inline constexpr int kHostVisio = 6;

// Type mask bits of the per-type sources.
inline constexpr uint32_t kPdfTypeWord = 4;
inline constexpr uint32_t kPdfTypeExcel = 8;
inline constexpr uint32_t kPdfTypePowerPoint = 16;
inline constexpr uint32_t kPdfTypeVisio = 32;

// The DWORD of the feature in the workspace key's "advertised" subkey is 1.
bool RegFeatureAdvertised(const QivGuiBase::AnsiStr& feature, const QivGuiBase::Registry& workspaceKey);
// The extension of the working file is "pdf" in any case.
bool IsPdfDocument(const QivGuiBase::AnsiStr& workingFile);
// 0 off, 1 all types, 2 the types of mask.
uint32_t GetPdfAutosaveMode(uint32_t& mask, bool suppressed, bool encrypted, const QivGuiBase::Registry& workspaceKey);
bool RegIsPdfAutosaveEnabled(int host, bool suppressed, bool encrypted, const QivGuiBase::Registry& workspaceKey);
// 1 means on.
uint32_t RegIsEncryptedThumbnailEnabled(const QivGuiBase::Registry& workspaceKey);

// Whether an Office file is itself encrypted (which decides if a companion can be made of it); the
// conversion work answers it.
class IOfficeEncryptionTest {
 public:
  virtual bool IsOfficeFileEncrypted(const QivGuiBase::AnsiStr& path, const QivGuiBase::AnsiStr& directory,
                                     bool quiet, bool encryptedV2, const QivGuiBase::Registry& workspaceKey) = 0;

 protected:
  ~IOfficeEncryptionTest() = default;
};
// IsAutoPdfFile below.
IOfficeEncryptionTest& DefaultOfficeEncryptionTest();

// Whether an Office file gets its PDF made on its own: an Office type whose automatic PDF is on and,
// with a folder, whose file there opens as a package without an "EncryptionInfo" entry (an encrypted
// document, a compound file, does not open as one). Without a folder the file is not looked at.
bool IsAutoPdfFile(const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& folder, bool noConversion,
                   bool encrypted, const QivGuiBase::Registry& workspaceKey);

bool IsPdfConversionAccepted(const QivGuiBase::AnsiStr& companion, const QivGuiBase::AnsiStr& directory,
                             bool encrypted, bool encryptedV2, const QivGuiBase::Registry& workspaceKey,
                             IOfficeEncryptionTest& test = DefaultOfficeEncryptionTest());

}  // namespace CX

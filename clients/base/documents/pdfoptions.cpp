#include "clients/base/documents/pdfoptions.h"

#include <cstring>
#include <vector>

#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/scope/kt/scope.h"
#include "plat/file.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/oss/zip/archive/ziparchive.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

constexpr const char* kWord = "QRNVAPP@1.1001:krocfgcontentsmsword";
constexpr const char* kExcel = "QRNVAPP@1.1001:krocfgcontentsmsexcel";
constexpr const char* kPowerPoint = "QRNVAPP@1.1001:krocfgcontentsmspowerpoint";
constexpr const char* kVisio = "QRNVAPP@1.1001:krocfgcontentsmsvisio";

bool ReadPolicyDword(const char* name, uint32_t& value) {
  const KroBase::PolicyValue policy(name);
  if (!policy.GetKey().IsValueName(AnsiStr(name))) return false;
  value = policy.GetKey().Read(AnsiStr(), AnsiStr(name), 0u, false);
  return true;
}

AnsiStr ReadConfig(const Registry& workspaceKey, const char* name) {
  return workspaceKey.Read(AnsiStr("config"), AnsiStr(name), AnsiStr());
}

// Only the whole texts "1" and "2" select a mode; "yes" or "1x" do not.
uint32_t ModeOfText(const AnsiStr& text) {
  if (std::strcmp(text.GetStr(), "1") == 0) return 1;
  if (std::strcmp(text.GetStr(), "2") == 0) return 2;
  return 0;
}

uint32_t MaskOfList(const AnsiStr& list) {
  uint32_t mask = 0;
  const char* p = list.GetStr();
  while (true) {
    const char* bar = std::strchr(p, '|');
    const size_t length = bar != nullptr ? static_cast<size_t>(bar - p) : std::strlen(p);
    const auto is = [&](const char* name) { return std::strlen(name) == length && std::strncmp(p, name, length) == 0; };
    if (is(kWord)) mask |= kPdfTypeWord;
    else if (is(kExcel)) mask |= kPdfTypeExcel;
    else if (is(kPowerPoint)) mask |= kPdfTypePowerPoint;
    else if (is(kVisio)) mask |= kPdfTypeVisio;
    if (bar == nullptr) break;
    p = bar + 1;
  }
  return mask;
}

// The mode value and its mask in one key, when the mode value is there.
bool ReadModeOf(const Registry& key, const AnsiStr& sub, bool encrypted, uint32_t& mask, uint32_t& mode) {
  const AnsiStr name(encrypted ? "pdfenc" : "pdf");
  if (!key.IsValueName(sub, name)) return false;
  mode = key.Read(sub, name, static_cast<unsigned>(scope_pdf_default), false);
  mask = key.Read(sub, AnsiStr(encrypted ? "pdfencapps" : "pdfapps"), 0u, false);
  return true;
}

uint32_t RegReadLegacyPdfTypes(uint32_t& mask, bool encrypted, const Registry& workspaceKey) {
  static constexpr const char* kPlain[] = {"pdfword", "pdfexcel", "pdfpowerpoint"};
  static constexpr const char* kEncrypted[] = {"pdfwordenc", "pdfexcelenc", "pdfpowerpointenc"};
  static constexpr uint32_t kBits[] = {kPdfTypeWord, kPdfTypeExcel, kPdfTypePowerPoint};
  const char* const* names = encrypted ? kEncrypted : kPlain;
  const AnsiStr options("options");
  bool any = false;
  for (int i = 0; i < 3; ++i) any = any || workspaceKey.IsValueName(options, AnsiStr(names[i]));
  mask = 0;
  if (!any) return scope_pdf_default;
  for (int i = 0; i < 3; ++i)
    if (workspaceKey.Read(options, AnsiStr(names[i]), scope_per_user ? 1u : 0u, false) != 0) mask |= kBits[i];
  return 2;
}

uint32_t RegReadPdfAutosaveConfig(uint32_t& mask, bool encrypted, const Registry& workspaceKey) {
  const AnsiStr mode = ReadConfig(workspaceKey, encrypted ? "QRNVAPP@1.1001:krocfgcreatepdfprevencrypted"
                                                          : "QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted");
  if (mode.GetLen() != 0) {
    mask = MaskOfList(ReadConfig(workspaceKey, encrypted ? "QRNVAPP@1.1001:krocfgcreatepdfprevencryptedapps"
                                                         : "QRNVAPP@1.1001:krocfgcreatepdfprevunencryptedapps"));
    return ModeOfText(mode);
  }
  uint32_t found = 0;
  if (ReadModeOf(KroBase::ScopedKeyConfig(), AnsiStr(), encrypted, mask, found)) return found;
  if (ReadModeOf(workspaceKey, AnsiStr("options"), encrypted, mask, found)) return found;
  return RegReadLegacyPdfTypes(mask, encrypted, workspaceKey);
}

}  // namespace

bool RegFeatureAdvertised(const AnsiStr& feature, const Registry& workspaceKey) {
  return workspaceKey.Read(AnsiStr("advertised"), feature, 0u, false) == 1;
}

bool IsPdfDocument(const AnsiStr& workingFile) {
  return AnsiStr::Compare(QivGuiBase::GetPathExtension(workingFile).GetStr(), "pdf", true) == 0;
}

uint32_t GetPdfAutosaveMode(uint32_t& mask, bool suppressed, bool encrypted, const Registry& workspaceKey) {
  mask = 0;
  if (suppressed || !RegFeatureAdvertised(AnsiStr("acceptconversion"), workspaceKey)) return 0;
  uint32_t policy = 0;
  if (ReadPolicyDword(encrypted ? "AUTOSAVE_PDF_ENC" : "AUTOSAVE_PDF", policy)) return policy != 0 ? 1 : 0;
  return RegReadPdfAutosaveConfig(mask, encrypted, workspaceKey);
}

bool RegIsPdfAutosaveEnabled(int host, bool suppressed, bool encrypted, const Registry& workspaceKey) {
  uint32_t mask = 0;
  const uint32_t mode = GetPdfAutosaveMode(mask, suppressed, encrypted, workspaceKey);
  if (mode == 1) return true;
  if (mode != 2) return false;
  switch (host) {
    case kHostWord: return (mask & kPdfTypeWord) != 0;
    case kHostExcel: return (mask & kPdfTypeExcel) != 0;
    case kHostPowerPoint: return (mask & kPdfTypePowerPoint) != 0;
    case kHostVisio: return (mask & kPdfTypeVisio) != 0;
    default: return false;
  }
}

uint32_t RegIsEncryptedThumbnailEnabled(const Registry& workspaceKey) {
  uint32_t policy = 0;
  if (ReadPolicyDword("AUTOSAVE_THUMB_ENC", policy)) return policy != 0 ? 1 : 0;
  const AnsiStr config = ReadConfig(workspaceKey, "QRNVAPP@1.1001:krocfgcreatepdfprevthumbencrypted");
  if (config.GetLen() != 0) return AnsiStr::Compare(config.GetStr(), "true", true) == 0 ? 1 : 0;
  const Registry client = KroBase::ScopedKeyConfig();
  const AnsiStr name("thumbsenc");
  if (client.IsValueName(AnsiStr(), name))
    return client.Read(AnsiStr(), name, static_cast<unsigned>(scope_thumbs_default), false);
  return workspaceKey.Read(AnsiStr("options"), name, static_cast<unsigned>(scope_thumbs_default), false);
}

bool IsAutoPdfFile(const AnsiStr& file, const AnsiStr& folder, bool noConversion, bool encrypted,
                   const Registry& workspaceKey) {
  // 1
  const int host = QivTP::ComAddIn::Server::HostFromFile(QivGuiBase::File(file));
  if (host == QivTP::ComAddIn::Server::kHostOther) return false;
  if (!RegIsPdfAutosaveEnabled(host, noConversion, encrypted, workspaceKey)) return false;
  // 2
  if (folder.GetLen() == 0) return true;
  // 3: an encrypted Office document is a compound file, which does not open as a package; a package
  // with an "EncryptionInfo" entry is not converted either.
  const QivGuiBase::File package(QivGuiBase::Directory(folder), QivGuiBase::File(file).GetTail(),
                                 QivGuiBase::OutsideName);
  if (!package.IsValid()) return false;
  QivOssZip::ZIPArchive archive;
  if (FAILED(archive.Open(package))) return false;
  QivGuiBase::Store<AnsiStr> directories;
  QivGuiBase::Store<AnsiStr> files;
  const HRESULT listed = archive.GetContent(directories, files);
  archive.Close();
  if (FAILED(listed)) return true;
  const AnsiStr entry("EncryptionInfo");
  if (files.Find(entry) != nullptr || directories.Find(entry) != nullptr) return false;
  return true;
}

namespace {

// Its answer is "may be converted", the automatic-PDF decision.
class AutoPdfEncryptionTest final : public IOfficeEncryptionTest {
 public:
  bool IsOfficeFileEncrypted(const AnsiStr& path, const AnsiStr& directory, bool quiet, bool encryptedV2,
                             const Registry& workspaceKey) override {
    return IsAutoPdfFile(path, directory, quiet, encryptedV2, workspaceKey);
  }
};

}  // namespace

IOfficeEncryptionTest& DefaultOfficeEncryptionTest() {
  static AutoPdfEncryptionTest test;
  return test;
}

bool IsPdfConversionAccepted(const AnsiStr& companion, const AnsiStr& directory, bool encrypted, bool encryptedV2,
                             const Registry& workspaceKey, IOfficeEncryptionTest& test) {
  if (encrypted || !encryptedV2 || RegIsEncryptedThumbnailEnabled(workspaceKey) != 1) return false;
  if (!RegFeatureAdvertised(AnsiStr("acceptconversion"), workspaceKey)) return false;
  if (companion.GetLen() == 0 || IsPdfDocument(companion)) return true;
  return test.IsOfficeFileEncrypted(companion, directory, false, encryptedV2, workspaceKey);
}

}  // namespace CX

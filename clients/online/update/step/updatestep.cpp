#include "clients/online/update/step/updatestep.h"

#include "updatesettings.h"

#include <cstdlib>
#include <vector>

#include "clients/common/options/registryvalue.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/scope/kt/scope.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/module.h"
#include "plat/msi.h"
#include "plat/wintrust.h"
#include "qiv/gui/gui/native/native.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;

namespace ZorelUpdate {

namespace {

// The copy reads and writes in pieces of this size.
constexpr DWORD kCopyPiece = 256 * 1024;

QivGuiBase::WideStr WideOf(const AnsiStr& text) { return QivGuiBase::WideStr(text); }

bool IsAbsoluteWindowsPath(const AnsiStr& path) {
  const char* text = path;
  if (text == nullptr || text[0] == 0) return false;
  const bool drive = ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) && text[1] == ':' &&
                     (text[2] == '\\' || text[2] == '/');
  const bool unc = text[0] == '\\' && text[1] == '\\';
  return drive || unc || text[0] == '/';
}

// An empty marker file; false when it could not be made.
bool CreateMarker(const Directory& directory, const AnsiStr& base, const char* extension) {
  return File(directory, base + extension).Create();
}

AnsiStr ResultLine(bool started, unsigned code) {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond);
  const AnsiStr when = QivGuiBase::DateTime2ISOStr(day, month, year, hour, minute, second, nullptr, nullptr);
  return QivGuiBase::FmtArgs("%u|%s: %u", started ? 1u : 0u, static_cast<const char*>(when), code);
}

// Writes text as the whole content of the file, created or emptied.
bool WriteWhole(const File& file, const AnsiStr& text) {
  const QivGuiBase::WideStr path = WideOf(file.GetName());
  HANDLE handle = CreateFileW(path.GetStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const DWORD size = text.GetLen();
  const bool ok = WriteFile(handle, static_cast<const char*>(text), size, &written, nullptr) && written == size;
  CloseHandle(handle);
  return ok;
}

// Copies the open source into a new file at target; false (nothing left behind) on any failure.
bool CopyInto(HANDLE source, const AnsiStr& target) {
  const QivGuiBase::WideStr path = WideOf(target);
  HANDLE out = CreateFileW(path.GetStr(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  std::vector<char> piece(kCopyPiece);
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, piece.data(), kCopyPiece, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, piece.data(), got, &written, nullptr) || written != got) {
      ok = false;
      break;
    }
  }
  ok = FlushFileBuffers(out) && ok;
  CloseHandle(out);
  if (!ok) DeleteFileW(path.GetStr());
  return ok;
}

bool StartInstaller(const AnsiStr& package) {
  const AnsiStr program = InstallerProgram();
  if (program.IsInvalid()) {
    QivGuiTrace::TraceSimple("ExecuteServiceStep: the installer program is not an absolute path");
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const AnsiStr command = AnsiStr("\"") + program + "\" /qn /i \"" + package + "\" AUTOUPDATE=1";
  return QivGuiGui::NatExec(command, AnsiStr(""), true, true);
}

}  // namespace

AnsiStr InstallerProgram() {
  const char* named = std::getenv("QIV_UPDATE_MSIEXEC");
  const AnsiStr program = named != nullptr && named[0] != 0 ? AnsiStr(named) : AnsiStr(QIV_UPDATE_MSIEXEC_DEFAULT);
  return IsAbsoluteWindowsPath(program) ? program : AnsiStr("");
}

Directory SetupsDirectory() {
  Directory common(QivGuiBase::DirectoryCommonAppData);
  if (!common.IsValid()) return Directory();
  return Directory(Directory(common, AnsiStr("quendrix.plugin")), AnsiStr(scope_subkey_qz));
}

Directory UpdateDirectory() {
  Directory programs(QivGuiBase::DirectoryProgramFiles);
  if (!programs.IsValid()) return Directory();
  Directory update(Directory(programs, AnsiStr("Quendrix")), AnsiStr("Update"));
  if (!update.Exists() && !update.Create(true, false)) return Directory();
  return update;
}

void RemoveBrokenInstallers(const Directory& directory) {
  QivGuiBase::FileIterator markers(directory, AnsiStr("*.removepending"));
  while (markers.ToNext()) {
    const File marker = markers.GetFile();
    const AnsiStr base = marker.GetBasename();
    if (base.IsInvalid()) continue;
    const File package(directory, base + ".msi");
    if (!package.Exists() || package.Remove(true)) {
      marker.Remove(true);
    } else {
      QivGuiTrace::TraceSimple("ExecuteServiceStep: Could not remove installer file [%s]",
                              static_cast<const char*>(package.GetName()));
    }
  }
}

bool VerifyFileSignature(const AnsiStr& path) {
  const QivGuiBase::WideStr wide = WideOf(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = wide.GetStr();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  if (result != 0) QivGuiTrace::TraceSimple("VerifyFileSignature: [%s] not trusted (%08X)", static_cast<const char*>(path),
                                           static_cast<DWORD>(result));
  return result == 0;
}

AnsiStr GetCertificateNameAttribute(PCCERT_CONTEXT certificate, const char* oid, bool issuer) {
  const DWORD flags = issuer ? CERT_NAME_ISSUER_FLAG : 0;
  void* type = const_cast<char*>(oid);
  const DWORD size = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, flags, type, nullptr, 0);
  if (size <= 1) return AnsiStr("");
  std::vector<WCHAR> text(size);
  CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, flags, type, text.data(), size);
  return AnsiStr(text.data());
}

bool VerifyFileSigner(const AnsiStr& path) {
  // Windows callers import the installer's signature query by its ordinal.
  using SignatureQuery = HRESULT(WINAPI*)(LPCWSTR, DWORD, PCCERT_CONTEXT*, BYTE*, DWORD*);
  HMODULE msi = LoadLibraryW(u"msi.dll");
  FARPROC found = msi != nullptr ? GetProcAddress(msi, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(224))) : nullptr;
  if (found == nullptr) {
    QivGuiTrace::TraceSimple("VerifyFileSigner: the installer's signature query is missing");
    return false;
  }
  auto query = reinterpret_cast<SignatureQuery>(reinterpret_cast<void*>(found));
  const QivGuiBase::WideStr wide = WideOf(path);
  PCCERT_CONTEXT certificate = nullptr;
  if (FAILED(query(wide.GetStr(), 0, &certificate, nullptr, nullptr)) || certificate == nullptr) return false;
  // The organisation names the maker and the issuer its authority; a unit is anyone's to fill in.
  const bool publisher = GetCertificateNameAttribute(certificate, szOID_ORGANIZATION_NAME) == AnsiStr(QIV_UPDATE_PUBLISHER);
  const bool issuer = GetCertificateNameAttribute(certificate, szOID_COMMON_NAME, true) == AnsiStr(QIV_UPDATE_ISSUER);
  CertFreeCertificateContext(certificate);
  if (!publisher || !issuer) QivGuiTrace::TraceSimple("VerifyFileSigner: [%s] not signed by the publisher", static_cast<const char*>(path));
  return publisher && issuer;
}

AnsiStr MoveInstallerSecured(const Directory& updateDirectory, const File& package) {
  if (!updateDirectory.IsValid()) return AnsiStr("");
  const QivGuiBase::WideStr source = WideOf(package.GetName());
  HANDLE in = CreateFileW(source.GetStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (in == INVALID_HANDLE_VALUE) return AnsiStr("");
  // A second name of the file would let its owner change what is installed after the check.
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!GetFileInformationByHandle(in, &facts) || (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      facts.nNumberOfLinks != 1) {
    CloseHandle(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return AnsiStr("");
  }
  const File target(updateDirectory, package.GetTail());
  const File partial(updateDirectory, AnsiStr("~") + package.GetTail() + ".partial");
  DeleteFileW(WideOf(partial.GetName()).GetStr());  // a copy an earlier pass left unfinished
  const bool copied = CopyInto(in, partial.GetName());
  CloseHandle(in);
  if (!copied) return AnsiStr("");
  if (!MoveFileExW(WideOf(partial.GetName()).GetStr(), WideOf(target.GetName()).GetStr(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(WideOf(partial.GetName()).GetStr());
    return AnsiStr("");
  }
  if (!package.Remove(true)) CreateMarker(package.GetDirectory(), package.GetBasename(), ".removepending");
  return target.GetName();
}

void ExecuteServiceStep() {
  const CX::RegistryValue enabled{KroBase::PolicyValue("AUTOUPDATE")};
  if (enabled.present && enabled.value == 0) return;
  const CX::RegistryStringValue url{KroBase::PolicyValue("AUTOUPDATE_URL")};
  if (!url.present || url.value.IsInvalid()) return;
  const Directory setups = SetupsDirectory();
  const Directory update = UpdateDirectory();
  if (!setups.IsValid() || !update.IsValid()) return;
  RemoveBrokenInstallers(setups);
  RemoveBrokenInstallers(update);

  QivGuiBase::FileIterator pending(setups, AnsiStr("*.pending"));
  while (pending.ToNext()) {
    const File marker = pending.GetFile();
    const AnsiStr base = marker.GetBasename();
    if (base.IsInvalid()) continue;
    // The name comes from a folder every user writes: it must be a plain name, for it ends up in
    // the installer's command line.
    const File package(setups, base + ".msi", QivGuiBase::OutsideName);
    const File result(update, base + ".result", QivGuiBase::OutsideName);
    if (!package.IsValid() || !result.IsValid() || base.Find('"') < base.GetLen()) {
      QivGuiTrace::TraceSimple("ExecuteServiceStep: refused the announced name [%s]", static_cast<const char*>(base));
      marker.Remove(true);
      continue;
    }
    unsigned code = kStepNoPackage;
    bool started = false;
    if (package.Exists()) {
      code = kStepBadSignature;
      if (VerifyFileSignature(package.GetName())) {
        code = kStepWrongSigner;
        if (VerifyFileSigner(package.GetName())) {
          code = kStepNotSecured;
          const AnsiStr moved = MoveInstallerSecured(update, package);
          if (!moved.IsInvalid()) {
            QivGuiBase::Registry setupsKey(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quendrix\\WebClient\\Setups\\") + scope_subkey_qz);
            setupsKey.Write(AnsiStr(""), AnsiStr("UpdateInstaller"), moved);
            const bool signature = VerifyFileSignature(moved);
            const bool signer = signature && VerifyFileSigner(moved);
            if (signature && signer) {
              started = StartInstaller(moved);
              code = started ? kStepStarted : kStepNotStarted;
            } else {
              code = signature ? kStepMovedWrongSigner : kStepMovedBadSignature;
            }
          }
        }
      }
    }
    if (!started && !package.Remove(true)) CreateMarker(setups, base, ".removepending");
    marker.Remove(true);
    QivGuiTrace::TraceSimple("Result code %u", code);
    WriteWhole(result, ResultLine(started, code));
  }
}

}  // namespace ZorelUpdate

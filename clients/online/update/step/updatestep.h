// The update step: one pass over the machine's setups directory that checks, secures and installs
// every installer package a user-level part of the product announced there (N.pending beside N.msi),
// and writes the outcome of each into N.result of the update directory.
#pragma once

#include "plat/wincrypt.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace ZorelUpdate {

// The outcome of one announced package, as its result line records it.
enum StepCode : unsigned {
  kStepStarted = 0,           // the installer was started
  kStepNotStarted = 1,        // the installer could not be started
  kStepMovedWrongSigner = 2,  // the secured copy's signature holds but its signer is not the publisher
  kStepMovedBadSignature = 3, // the secured copy's signature does not hold
  kStepNotSecured = 4,        // the package could not be copied into the update directory and secured
  kStepWrongSigner = 5,       // the announced package's signer is not the expected publisher
  kStepBadSignature = 6,      // the announced package's signature does not hold
  kStepNoPackage = 7,         // no N.msi beside N.pending
};

// One pass; does nothing unless the machine policies ask for updates (AUTOUPDATE not 0 and a
// non-empty AUTOUPDATE_URL).
void ExecuteServiceStep();

// The setups directory (common application data, "quendrix.plugin", the scope's registry sub-key)
// and the update directory (program files, "Quendrix\Update", made when missing); empty when the
// folder is not known or cannot be made.
QivGuiBase::Directory SetupsDirectory();
QivGuiBase::Directory UpdateDirectory();

// Deletes each package N.msi of directory that a marker N.removepending names, and the marker with
// it; a package that cannot be deleted keeps its marker.
void RemoveBrokenInstallers(const QivGuiBase::Directory& directory);

// Whether the package's Authenticode signature and its signer's chain hold, revocation checked.
bool VerifyFileSignature(const QivGuiBase::AnsiStr& path);
// Whether the package's signer is the expected publisher: its subject's organisation (O) is the
// publisher and its issuer's common name the expected authority, both build settings.
bool VerifyFileSigner(const QivGuiBase::AnsiStr& path);
// The first value of the attribute (dotted OID) of the certificate's subject, or of its issuer;
// empty when it has none.
QivGuiBase::AnsiStr GetCertificateNameAttribute(PCCERT_CONTEXT certificate, const char* oid, bool issuer = false);

// Copies the package into the update directory under its file name, replacing a file of that name:
// the package is opened without following a link and must be a regular file of one link; its bytes go
// into a new file of the service made exclusively under a temporary name, which is then renamed. The
// announced package is deleted afterwards (a marker N.removepending beside it when that fails). The
// new path, or empty when the copy could not be made.
QivGuiBase::AnsiStr MoveInstallerSecured(const QivGuiBase::Directory& updateDirectory, const QivGuiBase::File& package);

// The installer program, an absolute path: the setting QIV_UPDATE_MSIEXEC of the service's
// environment, else the build's default; empty when the setting is not absolute.
QivGuiBase::AnsiStr InstallerProgram();

}  // namespace ZorelUpdate

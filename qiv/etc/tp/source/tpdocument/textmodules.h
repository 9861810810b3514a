// Locking the text modules of a server domain in WordprocessingML: the content controls whose tag
// names a module of that domain get the lock "sdtContentLocked". Two forms work on the text of one
// part: one that knows only the prefix "w", and one that follows the namespace declarations.
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/doccontent/docpackage.h"

namespace QivTP {

// One w:sdtPr under examination, later one replacement of the input text.
struct QIVTP_API DocumentLockTextModulesReplaceInfo {
  // 1 already locked; 2 replace the lock's value; 3 add the value to the lock; 4 add a lock.
  enum : int32_t { AlreadyLocked = 1, ReplaceValue = 2, AddValue = 3, AddLock = 4 };
  bool matched = false;
  uint32_t start = 0;
  uint32_t end = 0;
  QivGuiBase::AnsiStr prefix;
  int32_t action = AddLock;

  static void* operator new(size_t size) noexcept { return QivGuiBase::AllocParticle(size); }
  static void operator delete(void* block, size_t size) { QivGuiBase::FreeParticle(size, block); }
};

// One namespace declaration (an empty prefix for the default namespace) and the depth of its element.
struct QIVTP_API DocumentLockTextModulesNamespaceInfo {
  QivGuiBase::AnsiStr prefix;
  QivGuiBase::AnsiStr uri;
  int32_t depth = 0;

  static void* operator new(size_t size) noexcept { return QivGuiBase::AllocParticle(size); }
  static void operator delete(void* block, size_t size) { QivGuiBase::FreeParticle(size, block); }
};

// The parts whose content controls can hold text modules: the main document part, then the parts
// it relates to as headers, footers, endnotes, footnotes and comments, into parts (emptied first).
QIVTP_API void DocumentGetLockableParts(const QivOssZip::DocPackage& package, QivGuiBase::Store<QivGuiBase::AnsiStr>& parts);

// The start of the tags of a domain's modules: the module tag prefix, "_", the domain's host, "_".
QIVTP_API QivGuiBase::AnsiStr DocumentLockTextModulesPattern(const QivGuiBase::AnsiStr& domain);

// The namespace-aware form on the text of one part; changed tells whether anything was locked.
QIVTP_API QivGuiBase::AnsiStr DocumentLockTextModules(const QivGuiBase::AnsiStr& xml, const QivGuiBase::AnsiStr& domain,
                                                      bool& changed);
// The fixed-prefix form: a text whose root does not bind "w" to the main namespace, or that binds
// it to another one anywhere, is returned as it is.
QIVTP_API QivGuiBase::AnsiStr DocumentLockTextModulesTentative(const QivGuiBase::AnsiStr& xml,
                                                               const QivGuiBase::AnsiStr& domain, bool& changed);

// Whether text[start, end) is p + ":" + name for a prefix p of the list, or the name alone for an
// empty p.
QIVTP_API bool IsMatch(const char* text, const QivGuiBase::Store<QivGuiBase::AnsiStr>& prefixes, uint32_t start,
                       uint32_t end, const char* name, uint32_t length);
QIVTP_API bool IsMatchTentative(const char* text, uint32_t start, uint32_t end, const char* name, uint32_t length);
// The prefixes whose latest declaration binds the main namespace, in ascending byte order, into
// prefixes (emptied first).
QIVTP_API void RebuildValidNamespaces(const QivGuiBase::PtrStore<DocumentLockTextModulesNamespaceInfo>& declarations,
                                      QivGuiBase::Store<QivGuiBase::AnsiStr>& prefixes);
QIVTP_API void CleanupLockInfoStore(QivGuiBase::PtrStore<DocumentLockTextModulesReplaceInfo>& store);
QIVTP_API void CleanupNSInfoStore(QivGuiBase::PtrStore<DocumentLockTextModulesNamespaceInfo>& store);

}  // namespace QivTP

// The predicate bits of an object key ("predicates", REG_DWORD, missing means 0) that the client's
// windows and bulletins show as the object's state.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr uint32_t kPredicateError = 0x1;
inline constexpr uint32_t kPredicateLocked = 0x2;
inline constexpr uint32_t kPredicateParent = 0x4;
inline constexpr uint32_t kPredicateLan = 0x8;
inline constexpr uint32_t kPredicateWarning = 0x10;
inline constexpr uint32_t kPredicateConflict = 0x20;
inline constexpr uint32_t kPredicateExport = 0x40;
inline constexpr uint32_t kPredicateSecret = 0x80000000u;    // an encryption key reference is held
inline constexpr uint32_t kPredicateVornhold = 0x40000000u;  // encrypted through the key service
inline constexpr uint32_t kEncryptionPredicateMask = kPredicateSecret | kPredicateVornhold;

// An update owns the bits of its mask and gives their new values.
struct ObjPredicateUpdate {
  uint32_t mask = 0;
  uint32_t values = 0;

  // Merges the update into "predicates" of the key; writes and traces only a change.
  void Register(const QivGuiBase::Registry& key) const;
};

// "none" for 0, else the names of the set bits of the table in brackets ("[Locked][Secret]").
QivGuiBase::AnsiStr PredicateNames(uint32_t value);

// The encryption bits of a document entry: Secret when encrypted, else Vornhold when encryptedV2.
inline ObjPredicateUpdate EncryptionPredicates(bool encrypted, bool encryptedV2) {
  return {kEncryptionPredicateMask, encrypted ? kPredicateSecret : encryptedV2 ? kPredicateVornhold : 0u};
}

}  // namespace CX

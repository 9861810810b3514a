// The secure token of an id: see securetoken.h.
#include "clients/online/wincx/doccalls/securetoken.h"

#include <cstdio>

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// When the clock cannot be read this gives the zeroed datetime, for which CreateSecureToken
// returns the empty token.
datetime UniversalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond)) return datetime{};
  return datetime{year, month, day, hour, minute, second};
}

// Takes the state so far, so that hashing the id and then the hour equals hashing both joined. The
// cast keeps a byte from 0x80 up from being sign-extended into the upper bits.
uint32_t Hash(uint32_t hash, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

AnsiStr CreateSecureToken(const AnsiStr& id, const datetime& universal) {
  if (id.GetLen() == 0 || !QivGuiBase::IsValidDateTime(universal)) return AnsiStr();
  char hour[16];
  const int written = std::snprintf(hour, sizeof hour, "|%04d%02d%02d%02d", static_cast<int>(universal.year),
                                    static_cast<int>(universal.month), static_cast<int>(universal.day),
                                    static_cast<int>(universal.hour));
  // A bar and ten digits make 11 characters, as in "|2026121917"; another length, such as from a
  // five-digit year, gives no token.
  if (written != 11) return AnsiStr();
  uint32_t hash = Hash(2166136261u, id.GetStr(), id.GetLen());
  hash = Hash(hash, hour, static_cast<size_t>(written));
  return QivGuiBase::FmtArgs("%u", hash);
}

AnsiStr CreateSecureToken(const AnsiStr& id) { return CreateSecureToken(id, UniversalNow()); }

bool CheckSecureToken(const AnsiStr& id, const AnsiStr& token, const datetime& universal) {
  // An empty token must be refused here, because CreateSecureToken returns the empty text when it
  // fails and the comparison would then succeed.
  if (id.GetLen() == 0 || token.GetLen() == 0) return false;
  if (token == CreateSecureToken(id, universal)) return true;
  // Goes back over the whole date: 2027-01-01 00:10 becomes 2026-12-31 23:10.
  datetime before = universal;
  QivGuiBase::AddSeconds(before, -3600);
  return token == CreateSecureToken(id, before);
}

bool CheckSecureToken(const AnsiStr& id, const AnsiStr& token) { return CheckSecureToken(id, token, UniversalNow()); }

}  // namespace CX

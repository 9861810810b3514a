/*
 * Answers questions about an offline state from one table, kStates, whose rows pair a state number
 * with a mask of groups and a text. The predicates go through InGroup and the text lookup through
 * Find, so a new state needs one row and no change to the functions. A number without a row
 * belongs to no group and has an empty text. The access texts are separate: they come from a
 * switch of their own and share nothing with the table.
 */
#include "clients/kro/base/sync/offlinestate.h"

namespace KroBase {

namespace {

// One row per state that has a text, with the groups it belongs to.
enum : uint32_t {
  Abandoned = 1u << 0,
  Nuked = 1u << 1,
  Nuking = 1u << 2,
  OnlineOrDisconnected = 1u << 3,
  Paused = 1u << 4,
  Trashed = 1u << 5,
  MissingConnection = 1u << 6,
  MissingCredentials = 1u << 7,
  UnavailableFS = 1u << 8,
  UnavailableWS = 1u << 9,
};

struct OfflineState {
  uint32_t state;
  uint32_t groups;
  const char* text;
};

// State 0 has a row although its text is empty, because without one IsOnlineOrDisconnectedState(0)
// would be false. A row may name several groups: 15 is in five, so IsNukingState(15) and
// SawMissingConnection(15) both hold.
constexpr OfflineState kStates[] = {
    {0, OnlineOrDisconnected, ""},
    {1, Paused | UnavailableWS, "OFFLINE: manually set by user"},
    {2, UnavailableFS | UnavailableWS, "OFFLINE: sync engine is shutting down"},
    {10, Abandoned | UnavailableFS, "OFFLINE: no connection to FS"},
    {11, Abandoned | UnavailableFS, "OFFLINE: no space on FS"},
    {12, Nuked | UnavailableFS, "OFFLINE: no root"},
    {13, Trashed | UnavailableFS, "OFFLINE: root recycled or moved by OS update"},
    {14, Nuking, "OFFLINE: root removal triggered locally"},
    {15, Abandoned | Nuking | OnlineOrDisconnected | MissingConnection | UnavailableWS,
     "OFFLINE: no connection to WS while nuking"},
    {16, Nuking | MissingCredentials | UnavailableWS, "OFFLINE: no credentials for WS while nuking"},
    {20, Abandoned | OnlineOrDisconnected | MissingConnection | UnavailableWS, "OFFLINE: no connection to WS"},
    {21, MissingCredentials | UnavailableWS, "OFFLINE: no credentials for WS"},
    {22, Nuked | UnavailableFS, "OFFLINE: no root, no sync feature"},
    {24, Nuking, "OFFLINE: root removal triggered by WS"},
    {25, Abandoned | Nuking | OnlineOrDisconnected | MissingConnection | UnavailableWS,
     "OFFLINE: no connection to WS while nuking"},
    {26, Nuking | MissingCredentials | UnavailableWS, "OFFLINE: no credentials for WS nuking"},
};

const OfflineState* Find(uint32_t state) {
  for (const OfflineState& row : kStates)
    if (row.state == state) return &row;
  return nullptr;
}

// The null test comes first because gaps in the numbering, such as 5 or 23, have no row; they
// answer false for every group.
bool InGroup(uint32_t state, uint32_t group) {
  const OfflineState* row = Find(state);
  return row != nullptr && (row->groups & group) != 0;
}

}  // namespace

bool IsAbandonedState(uint32_t state) { return InGroup(state, Abandoned); }
bool IsNukedState(uint32_t state) { return InGroup(state, Nuked); }
bool IsNukingState(uint32_t state) { return InGroup(state, Nuking); }
bool IsOnlineOrDisconnectedState(uint32_t state) { return InGroup(state, OnlineOrDisconnected); }
bool IsPausedState(uint32_t state) { return InGroup(state, Paused); }
bool IsTrashedState(uint32_t state) { return InGroup(state, Trashed); }
bool SawMissingConnection(uint32_t state) { return InGroup(state, MissingConnection); }
bool SawMissingCredentials(uint32_t state) { return InGroup(state, MissingCredentials); }
bool SawUnavailableFS(uint32_t state) { return InGroup(state, UnavailableFS); }
bool SawUnavailableWS(uint32_t state) { return InGroup(state, UnavailableWS); }

// Both 0 and an unknown number give the empty string, so an empty result does not prove that the
// root is online.
AnsiStr SyncOffline2Str(uint32_t state) {
  const OfflineState* row = Find(state);
  return row != nullptr ? AnsiStr(row->text) : AnsiStr();
}

// These numbers are a different set from the offline states: 20 is "no connection" in both, but 10
// means no token here and no connection to FS there.
AnsiStr SyncUserAccess2Str(uint32_t access) {
  switch (access) {
    case 1:
      return "ACCESS: BY TOKEN";
    case 10:
      return "ACCESS: NO TOKEN";
    case 20:
      return "ACCESS: NO CONNECTION";
    case 21:
      return "ACCESS: DENIED";
    default:
      return AnsiStr();
  }
}

}  // namespace KroBase

// The red state an entry takes from a store's last failure, kept beside the stores so that the entry's own
// source needs none of them.
#include "clients/sync/filesystem/client/stores.h"

#include "clients/sync/filesystem/entry/sentry.h"

namespace Tyvo {

void SEntry::AssignRed(const AnsiStr& text, IFSStore* store, int& workable, int& blocked) {
  int32_t state = RED_RETRYING;
  AnsiStr note = text;
  if (!text.IsValid() && store != nullptr) store->GetLastRed(state, note);
  AssignRed(state, note, workable, blocked);
}

void SEntry::AssignRed(const AnsiStr& text, IWSStore* store, int& workable, int& blocked) {
  int32_t state = RED_BLOCKING;
  AnsiStr note = text;
  if (!text.IsValid() && store != nullptr) store->GetLastRed(state, note);
  AssignRed(state, note, workable, blocked);
}

void SEntry::AssignRed(IFSStore* store, int& workable, int& blocked) { AssignRed(AnsiStr(), store, workable, blocked); }

void SEntry::AssignRed(IWSStore* store, int& workable, int& blocked) { AssignRed(AnsiStr(), store, workable, blocked); }

}  // namespace Tyvo

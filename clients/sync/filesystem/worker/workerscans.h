// What the sync worker keeps for its scans: the walk list of the idle walk and the periodic
// workspace rescan thread. Used by the worker's thread alone.
#pragma once

#include "clients/sync/filesystem/client/syncsystem.h"

namespace Tyvo {

struct IWSRescan;

struct WorkerScans {
  // Folders still to be walked, each with its marker; filled with the root when empty.
  TextStore walk;
  // The periodic workspace rescan, owned.
  IWSRescan* periodic = nullptr;
};

}  // namespace Tyvo

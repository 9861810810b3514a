// qivrestart: performs the file renames pending for the next start of the system, as a start does
// (in order, replacing targets marked so, deleting sources without a target), and empties the list.
// Prints "performed N, failed M"; the exit status is 1 when any pair failed.
#include <cstdio>

#include "plat/windows.h"

int main() {
  DWORD performed = 0, failed = 0;
  QivPlat::PerformPendingFileRenames(&performed, &failed);
  std::printf("performed %u, failed %u\n", static_cast<unsigned>(performed), static_cast<unsigned>(failed));
  return failed == 0 ? 0 : 1;
}

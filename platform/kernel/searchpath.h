// The layer's reading of search-path lists (PATH and the lists handed to SearchPathW), shared by the
// path search and the program search of CreateProcessW, so both find the same programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace QivPlat {

// The host directories of a list. Entries are separated by ';' and given in Windows path text; a
// value without ';' that begins with '/' is a list inherited from Linux, ':'-separated host
// directories. Empty entries (which would mean the current directory) and entries that do not map
// to a host path are left out.
std::vector<std::string> SearchPathDirectories(std::string_view list);

// SearchPathDirectories of the process's PATH; empty when it is unset.
std::vector<std::string> ProcessSearchPath();

}  // namespace QivPlat

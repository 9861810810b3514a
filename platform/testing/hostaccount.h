// Test helper: what the host itself says of the running account, to compare the layer's answers with.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace QivTest {

inline std::string RealUserName() {
  passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// The host name up to its first dot, at most 15 characters, upper case: the NetBIOS form.
inline std::string HostComputerName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string name(host);
  name = name.substr(0, name.find('.')).substr(0, 15);
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name;
}

// What the id program lists for this process: the effective group, then the others.
inline std::set<gid_t> IdGroups() {
  std::set<gid_t> groups;
  FILE* pipe = popen("id -G", "r");
  if (pipe == nullptr) return groups;
  char line[4096] = {};
  if (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    unsigned long gid;
    while (in >> gid) groups.insert(static_cast<gid_t>(gid));
  }
  pclose(pipe);
  return groups;
}

}  // namespace QivTest

// qivpush: announces a client update to the update service as the user-level part of the product
// does: the package goes into the machine's setups directory as NAME.msi, the marker NAME.pending
// beside it, and the global push event is signalled.
//
//   qivpush where
//   qivpush PACKAGE NAME
//
// where: prints three lines, the host paths of the setups directory and of the update directory, and
// the machine policy key (below HKEY_LOCAL_MACHINE) whose AUTOUPDATE_URL lets the service act. PACKAGE
// is a host path, NAME a plain file name. The package is copied under a temporary name and renamed, so
// the service never sees half of it; the marker follows, then the event. The exit status is 0 when the
// event was signalled, 1 when any of it failed (the error is printed; no service holds the event: no
// service runs), 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "clients/online/update/step/updatestep.h"
#include "clients/scope/kt/scope.h"
#include "plat/error.h"
#include "plat/hostpath.h"
#include "plat/sync.h"

namespace {

namespace fs = std::filesystem;

std::string HostPath(const QivGuiBase::AnsiStr& layerPath) {
  char host[4096];
  const DWORD size = GetHostPathA(static_cast<const char*>(layerPath), host, sizeof(host));
  return size == 0 || size >= sizeof(host) ? std::string() : std::string(host);
}

bool PlainName(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* at = name; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\' || *at == '"' || *at == ':' || static_cast<unsigned char>(*at) < 0x20) return false;
  }
  return true;
}

int Where() {
  const std::string setups = HostPath(ZorelUpdate::SetupsDirectory().GetName());
  const std::string update = HostPath(ZorelUpdate::UpdateDirectory().GetName());
  if (setups.empty() || update.empty()) {
    std::fprintf(stderr, "qivpush: the setups or the update directory is not known\n");
    return 1;
  }
  std::printf("%s\n%s\nSOFTWARE\\Policies\\Quendrix\\NativeClient\\%s\n", setups.c_str(), update.c_str(), scope_subkey);
  return 0;
}

int Push(const char* package, const char* name) {
  const std::string setups = HostPath(ZorelUpdate::SetupsDirectory().GetName());
  if (setups.empty()) {
    std::fprintf(stderr, "qivpush: the setups directory is not known\n");
    return 1;
  }
  std::error_code error;
  fs::create_directories(setups, error);
  const std::string target = setups + "/" + name + ".msi";
  const std::string partial = setups + "/~" + name + ".msi.partial";
  fs::copy_file(package, partial, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(partial, target, error);
  if (error) {
    fs::remove(partial);
    std::fprintf(stderr, "qivpush: cannot put %s into %s: %s\n", package, setups.c_str(), error.message().c_str());
    return 1;
  }
  if (!std::ofstream(setups + "/" + name + ".pending")) {
    std::fprintf(stderr, "qivpush: cannot write the marker %s.pending\n", name);
    return 1;
  }
  std::u16string event;
  for (const char* at = scope_update_pushcondition; *at != '\0'; ++at) event.push_back(static_cast<char16_t>(*at));
  HANDLE push = OpenEventW(EVENT_MODIFY_STATE, FALSE, event.c_str());
  if (push == nullptr) {
    std::fprintf(stderr, "qivpush: no update service holds the event %s (error %u)\n", scope_update_pushcondition,
                 static_cast<unsigned>(GetLastError()));
    return 1;
  }
  const bool signalled = SetEvent(push);
  const DWORD why = GetLastError();
  CloseHandle(push);
  if (!signalled) {
    std::fprintf(stderr, "qivpush: cannot signal %s (error %u)\n", scope_update_pushcondition, static_cast<unsigned>(why));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "where") == 0) return Where();
  if (argc == 3 && PlainName(argv[2])) return Push(argv[1], argv[2]);
  std::fprintf(stderr, "usage: qivpush where | qivpush PACKAGE NAME\n");
  return 2;
}

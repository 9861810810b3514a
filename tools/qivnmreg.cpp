// qivnmreg: registers the native-messaging host with a browser as its installer would, by writing the
// host's manifest (the host's own code makes it) into the folder where the browser looks for hosts.
//
//   qivnmreg FOLDER PROGRAM [EXTENSION_ID...]
//
// FOLDER is the browser's "NativeMessagingHosts" folder (created when missing), PROGRAM the host
// program's absolute path, each EXTENSION_ID an extension allowed to start it (the product's own
// extensions when none is given). Prints the host's name and the manifest's path and text. The exit
// status is 0 when the manifest was written, 1 when it could not be, 2 for a wrong command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/nmhost/link/manifest.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: qivnmreg FOLDER PROGRAM [EXTENSION_ID...]\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::string> ids(argv + 3, argv + argc);
  if (ids.empty()) ids = NM::GetProductExtensionIds();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const NM::AnsiStr program(argv[2]);
  const NM::AnsiStr text = NM::MakeBrowserManifest(program, ids);
  if (error || text.GetLen() == 0 || !NM::WriteBrowserManifest(folder, program, ids)) {
    fprintf(stderr, "qivnmreg: no manifest for %s in %s (%s)\n", argv[2], argv[1],
            error ? error.message().c_str() : "the program's path must be absolute, each id 32 letters a-p");
    return 1;
  }
  const NM::AnsiStr name = KroBase::ScopedIdComdotNM();
  printf("name %s\nmanifest %s/%s.json\n%s\n", name.GetStr(), folder.c_str(), name.GetStr(), text.GetStr());
  return 0;
}

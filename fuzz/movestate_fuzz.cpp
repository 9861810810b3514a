// Move-box state files from outside (the desktop client's move worker hands ".done" files back and
// reads and may rewrite "this.folder"): any bytes read as a folder's "this.folder" and as an item's
// ".done" file. A folder read is valid only with an entry id and a store id, else it has an error; an
// item's files are removed only inside the folder's state directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/office/mailbox/boxfolder.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

// A scratch folder with the state directory inside and a file beside it that must survive.
const std::string& MoveStateTop() {
  static const std::string path = [] {
    std::string made = "/tmp/movestate_fuzz." + std::to_string(getpid());
    mkdir(made.c_str(), 0700);
    mkdir((made + "/state").c_str(), 0700);
    std::atexit([] {
      const std::string top = "/tmp/movestate_fuzz." + std::to_string(getpid());
      for (const char* name : {"/state/this.folder", "/state/{a}.msg", "/state/{a}.msg.done", "/beside"})
        std::remove((top + name).c_str());
      rmdir((top + "/state").c_str());
      rmdir(top.c_str());
    });
    return made;
  }();
  return path;
}

bool MoveStateWrite(const std::string& path, const uint8_t* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string& top = MoveStateTop();
  const std::string state = top + "/state";
  if (!MoveStateWrite(state + "/this.folder", data, size) || !MoveStateWrite(state + "/{a}.msg.done", data, size) ||
      !MoveStateWrite(state + "/{a}.msg", data, 0) || !MoveStateWrite(top + "/beside", data, 0))
    return 0;

  OxAddIn::BoxFolder record;
  record.stateDirectory = QivGuiBase::Directory(AnsiStr(state.c_str()));
  AnsiStr error;
  if (record.ReadState(error)) {
    FUZZ_CHECK(error.GetLen() == 0);
    FUZZ_CHECK(record.entryId.GetLen() > 0 && record.storeId.GetLen() > 0);
  } else {
    FUZZ_CHECK(error.GetLen() > 0);
  }
  bool concluded = record.ConcludeConnection(error);
  (void)concluded;

  QivGuiBase::DirectoryEntry::Data entry;
  entry.name = AnsiStr("{a}.msg.done");
  entry.isFile = true;
  bool save = false, done = false;
  QivGuiBase::KVMap item;
  if (record.ReadEntryState(error, entry, save, done, item)) {
    FUZZ_CHECK(done && !save);
    record.DropServerState(error, entry.name, item);
  } else {
    FUZZ_CHECK(error.GetLen() > 0);
  }
  struct stat seen {};
  FUZZ_CHECK(stat((top + "/beside").c_str(), &seen) == 0);
  FUZZ_CHECK(stat(state.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode));
  return 0;
}

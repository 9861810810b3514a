// The address-book client's readers of server answers. With a first byte of 'H' the rest is an href:
// a kept one has ids without "/" that are neither "." nor "..", and keys for exactly the ids it has.
// With any other first byte the rest is a REPORT answer, walked into a scratch state folder: every
// file lands directly in the book's folder, and every ".meta" is a marked JSON object of "etag" and
// "hint".
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "clients/online/wincx/import/carddav.h"
#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/json.h"

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

namespace {

const std::string& ScratchFolder() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/qiv_carddav_fuzz_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    static const std::string keep = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(keep, ignored);
    });
    return keep;
  }();
  return dir;
}

void FuzzHref(const std::string& text) {
  CX::CardDavResource resource;
  resource.SetHref(text, "fuzz");
  if (resource.href.empty()) {
    FUZZ_CHECK(resource.collectionKey.empty() && resource.objectKey.empty());
    return;
  }
  FUZZ_CHECK(resource.href == text);
  for (const std::string* id : {&resource.collectionId, &resource.objectId}) {
    FUZZ_CHECK(id->find('/') == std::string::npos);
    FUZZ_CHECK(*id != "." && *id != "..");
  }
  if (!resource.collectionId.empty()) FUZZ_CHECK(!resource.collectionKey.empty());
  for (const std::string* key : {&resource.collectionKey, &resource.objectKey}) {
    FUZZ_CHECK(key->find('/') == std::string::npos);
    FUZZ_CHECK(*key != "." && *key != "..");
  }
  if (!resource.objectId.empty()) FUZZ_CHECK(!resource.objectKey.empty());
}

void FuzzReport(const std::string& text) {
  const std::string root = ScratchFolder();
  const std::string ds = root + "/ds";
  std::error_code ec;
  fs::remove_all(ds, ec);
  CX::CardDavRef<CX::CardDavAddrDataHandler> handler(
      new CX::CardDavAddrDataHandler(ds, root + "/dc", root + "/uc", root + "/us", "b"));
  std::string err, annot;
  handler->ProcessResponse(err, annot, AnsiStr(text.c_str()));
  if (!fs::exists(ds, ec)) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ds, ec)) {
    // Only the book's own folder and the files directly in it.
    if (entry.is_directory()) {
      FUZZ_CHECK(entry.path() == fs::path(ds) / "b");
      continue;
    }
    FUZZ_CHECK(entry.path().parent_path() == fs::path(ds) / "b");
    if (entry.path().extension() != ".meta") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string meta = content.str();
    FUZZ_CHECK(meta.rfind("\xEF\xBB\xBF{\"etag\":", 0) == 0);
    QivGuiBase::Val value;
    AnsiStr error;
    FUZZ_CHECK(QivGuiBase::JSON2Val(AnsiStr(meta.c_str() + 3), value, error));
    FUZZ_CHECK(value.GetType() == QivGuiBase::VAL_DIC);
    FUZZ_CHECK(value.GetDic().GetKeys().GetCount() == 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A REPORT of 250 cards stays far below this.
  if (size == 0 || size > (1u << 20)) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (rest.find('\0') != std::string::npos) return 0;
  if (data[0] == 'H') {
    FuzzHref(rest);
  } else {
    FuzzReport(rest);
  }
  return 0;
}

// The browser's manifest of the host: see manifest.h.
#include "clients/online/nmhost/link/manifest.h"

#include <cstdio>

#include "clients/kro/base/KroBase.h"
#include "clients/scope/kt/scope.h"

namespace NM {

using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

bool IsExtensionId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (c < 'a' || c > 'p') return false;
  return true;
}

}  // namespace

std::vector<std::string> GetProductExtensionIds() { return {scope_exid_chrome, scope_exid_edge}; }

AnsiStr MakeBrowserManifest(const AnsiStr& programPath, const std::vector<std::string>& extensionIds) {
  if (programPath.GetLen() == 0 || programPath[0] != '/') return AnsiStr();
  Array<Val> origins;
  for (const std::string& id : extensionIds) {
    if (!IsExtensionId(id)) return AnsiStr();
    origins.Append(Val(AnsiStr(("chrome-extension://" + id + "/").c_str())));
  }
  KVMap manifest;
  manifest.Set(AnsiStr("name"), Val(KroBase::ScopedIdComdotNM()));
  manifest.Set(AnsiStr("description"), Val(QivGuiBase::FmtArgs("%s native messaging host", scope_dispname)));
  manifest.Set(AnsiStr("path"), Val(programPath));
  manifest.Set(AnsiStr("type"), Val("stdio"));
  manifest.Set(AnsiStr("allowed_origins"), Val(origins));
  AnsiStr text, error;
  if (!QivGuiBase::Val2JSON(Val(manifest), text, error, false)) return AnsiStr();
  return text;
}

bool WriteBrowserManifest(const std::string& folder, const AnsiStr& programPath, const std::vector<std::string>& extensionIds) {
  const AnsiStr text = MakeBrowserManifest(programPath, extensionIds);
  if (text.GetLen() == 0) return false;
  const AnsiStr name = KroBase::ScopedIdComdotNM();
  const std::string path = folder + "/" + std::string(name.GetStr(), name.GetLen()) + ".json";
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(text.GetStr(), 1, text.GetLen(), file) == text.GetLen();
  return fclose(file) == 0 && written;
}

}  // namespace NM

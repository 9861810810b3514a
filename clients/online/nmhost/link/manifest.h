// The per-user manifest through which a browser finds the host: its name (ScopedIdComdotNM), the
// program's absolute path, the "stdio" kind and the origins of the extensions allowed to start it (the
// product's extensions for Chrome and Edge unless others are given).
#pragma once

#include <string>
#include <vector>

#include "qiv/gui/base/QivGuiBase.h"

namespace NM {

using QivGuiBase::AnsiStr;

// The product's extension ids for Chromium-based browsers.
std::vector<std::string> GetProductExtensionIds();

// The manifest's JSON; empty when the path is not absolute or an id is not 32 letters a-p.
AnsiStr MakeBrowserManifest(const AnsiStr& programPath, const std::vector<std::string>& extensionIds);

// The manifest written as "<name>.json" into the folder (which must exist); false when it cannot be
// made or written.
bool WriteBrowserManifest(const std::string& folder, const AnsiStr& programPath, const std::vector<std::string>& extensionIds);

}  // namespace NM

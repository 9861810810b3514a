// The reading of assembly manifests for activation contexts (shared with its fuzz target).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace QivPlat {

inline constexpr size_t kManifestMaxBytes = 64 * 1024;

// Whether the text's first element is an "assembly" (any prefix) of manifestVersion "1.0".
bool IsAssemblyManifest(std::string_view text);
// The trimmed text of the first element of the local name (any prefix); false when there is none.
bool ManifestSetting(std::string_view text, std::string_view name, std::string& value);

}  // namespace QivPlat

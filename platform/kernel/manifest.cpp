// The reading of assembly manifests: bounded scans of the text, no more than the layer's activation
// contexts ask of it.
#include "kernel/manifest.h"

namespace {

bool IsManifestSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

namespace QivPlat {

// Skips whatever may precede the first element, then tests that element's local name and version.
// A leading DOCTYPE is not skipped: it is taken as the first tag and its name does not match.
bool IsAssemblyManifest(std::string_view text) {
  if (text.size() > kManifestMaxBytes) return false;
  size_t at = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  // Before the first element: space, the XML declaration, comments.
  for (;;) {
    while (at < text.size() && IsManifestSpace(text[at])) ++at;
    // compare clips its range to the text left, so a short tail does not match. The position never
    // passes the end, which would make compare throw.
    if (text.compare(at, 2, "<?") == 0) {
      const size_t end = text.find("?>", at + 2);
      if (end == std::string_view::npos) return false;
      at = end + 2;
    } else if (text.compare(at, 4, "<!--") == 0) {
      const size_t end = text.find("-->", at + 4);
      if (end == std::string_view::npos) return false;
      at = end + 3;
    } else {
      break;
    }
  }
  if (text.compare(at, 1, "<") != 0) return false;
  const size_t tagEnd = text.find('>', at);
  if (tagEnd == std::string_view::npos) return false;
  std::string_view tag = text.substr(at + 1, tagEnd - at - 1);
  size_t nameEnd = 0;
  while (nameEnd < tag.size() && !IsManifestSpace(tag[nameEnd]) && tag[nameEnd] != '/') ++nameEnd;
  std::string_view name = tag.substr(0, nameEnd);
  // Drops a namespace prefix: "asmv1:assembly" becomes "assembly".
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) name = name.substr(colon + 1);
  if (name != "assembly") return false;
  const std::string_view attributes = tag.substr(nameEnd);
  // A literal search of the tag's text, so only these two spellings match, without spaces around
  // the equals sign.
  return attributes.find("manifestVersion=\"1.0\"") != std::string_view::npos ||
         attributes.find("manifestVersion='1.0'") != std::string_view::npos;
}

bool ManifestSetting(std::string_view text, std::string_view name, std::string& value) {
  value.clear();
  // An empty name must be refused: the scan below stops at '/', so each closing tag yields an
  // empty name and would match it.
  if (name.empty() || text.size() > kManifestMaxBytes) return false;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    size_t start = at + 1;
    size_t end = start;
    while (end < text.size() && !IsManifestSpace(text[end]) && text[end] != '>' && text[end] != '/') ++end;
    std::string_view tag = text.substr(start, end - start);
    const size_t colon = tag.find(':');
    if (colon != std::string_view::npos) tag = tag.substr(colon + 1);
    if (tag != name) continue;
    const size_t close = text.find('>', end);
    // The first element with the name decides; if it is cut off, no later one is tried.
    if (close == std::string_view::npos) return false;
    if (text[close - 1] == '/') return true;  // an empty element: an empty setting
    // The value ends at the next tag of whatever kind, so text after a child element is left out.
    // For a setting written as "<x:name> true </x:name>" the value is "true".
    const size_t stop = text.find('<', close + 1);
    if (stop == std::string_view::npos) return false;
    std::string_view inner = text.substr(close + 1, stop - close - 1);
    while (!inner.empty() && IsManifestSpace(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && IsManifestSpace(inner.back())) inner.remove_suffix(1);
    value.assign(inner);
    return true;
  }
  return false;
}

}  // namespace QivPlat

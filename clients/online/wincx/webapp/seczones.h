// The security zones of Office Online: "CheckOffice365SecZone" puts a zone-map pattern of the Office
// Online hosts into the zone of the server (Trusted sites when the server is an Internet site), with
// the user's consent. The pattern work (normalising, the sub-pattern test, what a pattern covers) is
// free of the platform; the handler itself is the user context's (usercontext.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The user-interface name of a zone (the table's rows 488 and 484 to 487), else the number in decimal.
QivGuiBase::AnsiStr SecurityZoneName(uint64_t zone);

// "*://" becomes "-://" (the any-scheme); a text without "://" gets "-://" in front.
QivGuiBase::AnsiStr NormalizeZonePattern(const QivGuiBase::AnsiStr& pattern);

// A normalised pattern taken apart: its scheme ("-" for any), its host and the host's labels without
// the "*" ones, in order.
struct ZonePattern {
  std::string scheme;
  std::string host;
  std::vector<std::string> kept;
  unsigned stars = 0;
  bool AnyScheme() const { return scheme == "-"; }
};
// False when the text has no scheme or host. unescape: the host's %XX escapes are resolved.
bool ParseZonePattern(const QivGuiBase::AnsiStr& normalised, bool unescape, ZonePattern& pattern);
// B is a sub-pattern of A: at least as many kept labels, B's last ones equal to all of A's (exact
// bytes), and the schemes agree (either is the any-scheme, or both are equal ignoring case).
bool IsSubPattern(const ZonePattern& b, const ZonePattern& a);
// Whether a host with the scheme lies under the pattern: a leftmost "*" label takes one or more
// labels, another exactly one, every other label is equal ignoring case.
bool PatternCovers(const ZonePattern& pattern, const std::string& scheme, const std::string& host);

// The host suffixes that a machine policy allows for Office Online ("OfficeOnlineHostSuffixes" of the
// product's policy key, separated by ";"); empty: any host.
std::vector<std::string> ReadOfficeHostSuffixes();
// The host ends with one of the suffixes at a label boundary (or equals it); true for no suffixes.
bool HostAllowedBySuffixes(const std::string& host, const std::vector<std::string>& suffixes);

}  // namespace CX

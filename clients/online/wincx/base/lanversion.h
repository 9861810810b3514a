// The version of the exchange between desktop clients on the local network, which every request
// between clients carries as "X-QRN-LANVERSION": the LAN peers' own messages and a sync download
// from a peer alike.
#pragma once

namespace CX {

constexpr const char* kLanVersion = "23.0.3";

}  // namespace CX

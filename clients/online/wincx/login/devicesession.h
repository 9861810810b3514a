// The device sessions of the device-token manager (its members are declared with the manager in
// cxcommon's lazyobjects.h): the server's time, the signed device token, the new session and its
// "QRN" cookie, the finalisation of a binding with the computer certificate, and the error texts of
// device requests. What this file adds of its own: the hand-over of a session to the user context
// and the claim arc of the token.
#pragma once

#include "clients/common/singletons/lazyobjects.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The hand-over of a new device session (empty: the device session ended) to the user context. The
// device-token authentication object installs the one that runs it on the context's window thread;
// until then (null) the context's SetDeviceToken runs on the calling thread.
using SeizeTokenHandler = HRESULT (*)(CXCommon::IDeviceAuthentication* context, const QivGuiBase::AnsiStr& session);
void SetSeizeTokenHandler(SeizeTokenHandler handler);
HRESULT SeizeToken(CXCommon::IDeviceAuthentication* context, const QivGuiBase::AnsiStr& session);

// The private object-identifier arc of the token's three private claims ("<arc>.1.2.1" the server
// time, "<arc>.1.2.2" "false", "<arc>.1.2.3" the MAC address): the configuration value
// "DeviceTokenClaimArc", by default kDefaultClaimArc. The server must use the same arc
// (tools/qrn_loopback_server.py takes it as "claimarc" of its script, with the same default).
inline constexpr const char* kDefaultClaimArc = "1.3.6.1.4.1.59213";
QivGuiBase::AnsiStr GetDeviceTokenClaimArc();

// The workspace value of the issuer entries of a domain and user.
inline constexpr const char* kIssuerEntriesValue = "DeviceBindingCCIssuerCNs";

}  // namespace CX

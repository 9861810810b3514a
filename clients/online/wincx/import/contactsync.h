// The contact sync's server side and switch: the download of a worker's cycle (the address-book
// home's first request through the context, then the CardDAV client into the state folders) with the
// address-book tree the following upload works on, and whether contact sync is enabled at all
// (Outlook present, then the machine policy, then the server's setting).
#pragma once

#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/symaworker.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class QrnUserContext;

// The worker's download: see IContactSyncPeers::Download. The progress goes to the context's sync side.
HRESULT DownloadContactBooks(QrnUserContext& cx, const ContactSyncPlaces& places, std::string& err, std::string& annot,
                             bool& initialFailed, IContactBooks*& books);

// The policy value and the setting that switch contact sync.
inline constexpr const char* kContactSyncPolicy = "SYNC_MAPI_CONTACT";
inline constexpr const char* kContactSyncSetting = "QRNVAPP@1.1001:enablecontactsync";

// Whether contact sync is enabled for the sync directory context; when Outlook is there, the optional
// outputs get its automation class text and class identifier.
bool IsContactSyncEnabled(const KroBase::SyncDirContext& context, QivGuiBase::AnsiStr* outlookName, GUID* outlookClass);

}  // namespace CX

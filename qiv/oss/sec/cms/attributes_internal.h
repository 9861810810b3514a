// The signed attributes of a signer as the library gives them (asn1/choices.h): the signing time
// and every attribute's first value as text.
#pragma once

#include <openssl/cms.h>

#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/values/kvmap.h"

namespace QivOssSec {

// signingTime stays all 0 without that attribute; attributes gets every signed attribute.
bool ReadSignedAttributes(CMS_SignerInfo* info, datetime& signingTime, QivGuiBase::KVMap& attributes);

}  // namespace QivOssSec

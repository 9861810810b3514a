// The Office and OLE integration library's whole public interface.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/etc/tp/source/tpmetadata/metadata.h"
#include "qiv/etc/tp/source/tpmetadata/denotation.h"
#include "qiv/etc/tp/source/tpdocument/legacyfields.h"
#include "qiv/etc/tp/source/tpdocument/predefinedfields.h"
#include "qiv/etc/tp/source/tpdocument/textmodules.h"
#include "qiv/etc/tp/source/tpxeditor/frreader.h"
#include "qiv/etc/tp/source/tpxeditor/frpatch.h"
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"
#include "qiv/etc/tp/source/olestg/storagecopy.h"
#include "qiv/etc/tp/source/olestg/propsets.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/etc/tp/source/tpxmlstore/identities.h"

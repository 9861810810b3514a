// The WebDAV library's whole public interface: the SAX handler base and the multistatus handler.
#pragma once

#include "qiv/etc/davcli/export.h"
#include "qiv/etc/davcli/sax/chardata.h"
#include "qiv/etc/davcli/multistatus/multistatus.h"

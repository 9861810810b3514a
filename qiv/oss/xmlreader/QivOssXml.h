// The XML library's whole public interface.
#pragma once

#include "qiv/oss/xmlreader/export.h"
#include "qiv/oss/xmlreader/sax/saxtypes.h"
#include "qiv/oss/xmlreader/sax/attributes.h"
#include "qiv/oss/xmlreader/sax/convert.h"
#include "qiv/oss/xmlreader/sax/xmlerror.h"
#include "qiv/oss/xmlreader/sax/saxreader.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

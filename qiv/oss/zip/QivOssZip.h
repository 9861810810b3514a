// The archive library's whole public interface.
#pragma once

#include "qiv/oss/zip/export.h"
#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/archive/ziparchive.h"
#include "qiv/oss/zip/buffers/buffers.h"
#include "qiv/oss/zip/cabinet/cab.h"
#include "qiv/oss/zip/delta/contsigdiff.h"
#include "qiv/oss/zip/minizip/zipbackend.h"
#include "qiv/oss/zip/doccontent/docname.h"
#include "qiv/oss/zip/doccontent/dochandler.h"
#include "qiv/oss/zip/doccontent/docpackage.h"
#include "qiv/oss/zip/doccontent/docupdate.h"
#include "qiv/oss/zip/doccontent/datastore.h"
#include "qiv/oss/zip/sevenzip/sz.h"
#include "qiv/oss/zip/doccontent/storelookup.h"
#include "qiv/oss/zip/doccontent/binding.h"
#include "qiv/oss/zip/doccontent/setcontent.h"

// The client base library's whole public interface.
#pragma once

#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

#include "clients/kro/base/export.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/process/processid.h"
#include "clients/kro/base/utility/timer.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/kro/base/utility/version.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/files/tempfiles.h"

// The sync file-system engine's whole public interface.
#pragma once

#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/client/usercontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/logtext/entrylog.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/subscription/subscription.h"
#include "clients/sync/filesystem/worker/worker.h"

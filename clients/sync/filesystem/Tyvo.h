// The sync file-system engine's whole public interface.
#pragma once

#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "clients/sync/filesystem/async/iubase.h"

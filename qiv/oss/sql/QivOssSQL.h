// The SQL library's whole public interface.
#pragma once

#include "qiv/oss/sql/export.h"
#include "qiv/oss/sql/db/sqldb.h"

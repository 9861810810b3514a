// The CMIS library's whole public interface: the service document and repository information
// handlers and the infoset logger.
#pragma once

#include "qiv/etc/cmiscli/export.h"
#include "qiv/etc/cmiscli/cmis/cmiscore.h"
#include "qiv/etc/cmiscli/cmis/infoset.h"

// The encryption client library's whole public interface: the transport that callers lend to the
// client, and the client of the product server's encryption service and of the key servers.
#pragma once

#include "qiv/etc/mivdra/export.h"
#include "qiv/etc/mivdra/cryptcli/cryptclienthttp.h"
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"

// The handles of the service control manager, shared by the manager and the service programs' side.
#pragma once

#include <string>

#include "plat/service.h"

struct SC_HANDLE__ {
  bool manager;
  std::string service;  // for a service handle
  DWORD access;
};

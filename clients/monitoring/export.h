// Export marker of the monitoring library: what carries it is the library's interface, everything
// else stays hidden.
#pragma once

#define MONITORING_API __attribute__((visibility("default")))

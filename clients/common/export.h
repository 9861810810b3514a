// Export marker of the desktop client's shared library: what carries it is the library's interface,
// everything else stays hidden.
#pragma once

#define CXCOMMON_API __attribute__((visibility("default")))

// Export marker of QIVSQL: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVSQL_API __attribute__((visibility("default")))

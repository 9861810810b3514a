// Export marker of QIVSEC: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVSEC_API __attribute__((visibility("default")))

// Export marker of QIVCMISCLI: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVCMISCLI_API __attribute__((visibility("default")))

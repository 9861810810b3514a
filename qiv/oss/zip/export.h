// Export marker of QIVZIP: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVZIP_API __attribute__((visibility("default")))

// Export marker of QIVHTTPCLI: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVHTTPCLI_API __attribute__((visibility("default")))

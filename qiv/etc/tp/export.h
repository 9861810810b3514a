// Export marker of QIVTP: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVTP_API __attribute__((visibility("default")))

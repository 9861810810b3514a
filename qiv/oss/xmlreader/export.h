// Export marker of QIVXML: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVXML_API __attribute__((visibility("default")))

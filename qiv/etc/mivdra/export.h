// Export marker of QIVMIVDRA: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define QIVMIVDRA_API __attribute__((visibility("default")))

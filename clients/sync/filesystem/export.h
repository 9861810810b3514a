// Export marker of tyvo: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define TYVO_API __attribute__((visibility("default")))

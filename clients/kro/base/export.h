// Export marker of krobase: what carries it is the library's interface, everything else stays hidden.
#pragma once

#define KROBASE_API __attribute__((visibility("default")))

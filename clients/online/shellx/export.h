// Export marker of the shell extension: besides the COM entry points, what carries it is visible to
// the extension's own tests; everything else stays hidden.
#pragma once

#define SXEXT_API __attribute__((visibility("default")))

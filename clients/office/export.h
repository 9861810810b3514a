// Export marker of the Office add-in module: besides the COM entry points, what carries it is visible
// to the module's own tests; everything else stays hidden.
#pragma once

#define OXADDIN_API __attribute__((visibility("default")))

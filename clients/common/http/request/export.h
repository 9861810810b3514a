// Export marker of the request engine library: what carries it is the library's interface,
// everything else stays hidden.
#pragma once

#define CXHTTPREQUEST_API __attribute__((visibility("default")))

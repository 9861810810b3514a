// Whether AddressSanitizer instruments this code: GCC says so by a macro, clang by a feature test.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QIV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIV_ADDRESS_SANITIZER 1
#endif
#endif

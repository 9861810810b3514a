// Export marker of QIVDAVCLI. The SAX handler base is compiled into QIVCMISCLI as well; there it
// stays that library's own (hidden), so that each library's handlers run on their own copy.
#pragma once

#if defined(QIVDAVCLI_PRIVATE_COPY)
#define QIVDAVCLI_API
#else
#define QIVDAVCLI_API __attribute__((visibility("default")))
#endif

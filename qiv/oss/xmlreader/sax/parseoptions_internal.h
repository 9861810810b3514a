// What every parse of the library allows libxml2 to do: nothing that reaches outside the text.
#pragma once

#include <libxml/parser.h>

#include "plat/file.h"

namespace QivOssXml {

// No network, no external DTD or entity loading, no entity substitution, no huge-document mode (the
// parser's own limits on depth, name and text sizes and entity amplification stay in force).
constexpr int kSafeParseOptions = XML_PARSE_NONET;

// Files are read while their writer may still hold them open (a part mapped into a temporary file):
// reading lets others read and write.
constexpr DWORD kShareForReading = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Initialises libxml2 once per process and installs the external-entity loader that refuses every
// load made during one of the library's parses (others go to the loader that was there before).
void InitXmlParser();

// Marks the calling thread as inside one of the library's parses for its lifetime.
class SafeParseScope {
 public:
  SafeParseScope();
  ~SafeParseScope();
  SafeParseScope(const SafeParseScope&) = delete;
  SafeParseScope& operator=(const SafeParseScope&) = delete;
};

}  // namespace QivOssXml

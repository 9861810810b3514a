#include "qiv/oss/xmlreader/sax/parseoptions_internal.h"

#include <libxml/parserInternals.h>

#include <mutex>

#include "qiv/gui/base/system/startup.h"

namespace QivOssXml {

namespace {

// The base library comes up before anything of this library runs.
QivGuiBase::BaseInitializer g_baseInit;

thread_local int t_parseDepth = 0;
xmlExternalEntityLoader g_previousLoader = nullptr;
std::once_flag g_initOnce;

xmlParserInputPtr RefusingLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
  // Documents come from the outside: none of them may make the process read a file or open a
  // connection of its choosing.
  if (t_parseDepth > 0) return nullptr;
  return g_previousLoader != nullptr ? g_previousLoader(url, id, context) : nullptr;
}

}  // namespace

void InitXmlParser() {
  std::call_once(g_initOnce, [] {
    xmlInitParser();
    g_previousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(&RefusingLoader);
  });
}

SafeParseScope::SafeParseScope() { ++t_parseDepth; }
SafeParseScope::~SafeParseScope() { --t_parseDepth; }

}  // namespace QivOssXml

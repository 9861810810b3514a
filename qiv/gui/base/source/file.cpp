#include "qiv/gui/base/include/file.h"

namespace QivGuiBase {

AnsiStr GetPathBasename(const AnsiStr& path) {
  const char* text = path.GetStr();
  const unsigned length = path.GetLen();
  unsigned start = length;
  while (start > 0 && text[start - 1] != '\\' && text[start - 1] != '/') --start;
  unsigned end = length;
  for (unsigned at = length; at > start + 1; --at) {
    if (text[at - 1] == '.') {
      end = at - 1;
      break;
    }
  }
  // A dot that starts the component (".profile") names the file; it is no extension.
  return AnsiStr(text + start, end - start);
}

}  // namespace QivGuiBase

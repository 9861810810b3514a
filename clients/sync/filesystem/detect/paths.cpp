// The path texts of the detection and the event recording.
#include "clients/sync/filesystem/detect/paths.h"

namespace Tyvo {
namespace {

// The place of the last separator of either kind; -1 without one.
int LastSeparator(const AnsiStr& path) {
  const char* text = path.GetStr();
  int last = -1;
  for (int i = 0; text[i] != 0; ++i)
    if (text[i] == '/' || text[i] == '\\') last = i;
  return last;
}

}  // namespace

char PathSeparator(const AnsiStr& path) {
  const char* text = path.GetStr();
  bool slash = false;
  for (int i = 0; text[i] != 0; ++i) {
    if (text[i] == '\\') return '\\';
    if (text[i] == '/') slash = true;
  }
  return slash ? '/' : '\\';
}

AnsiStr JoinPath(const AnsiStr& folder, const AnsiStr& relative) {
  const char separator = PathSeparator(folder);
  AnsiStr path(folder);
  const unsigned length = folder.GetLen();
  if (length == 0 || (folder[length - 1] != '/' && folder[length - 1] != '\\')) path.Append(separator);
  const char* text = relative.GetStr();
  unsigned start = 0;
  while (text[start] == '/' || text[start] == '\\') ++start;
  for (unsigned i = start; text[i] != 0; ++i) {
    const char c = text[i];
    path.Append(c == '/' || c == '\\' ? separator : c);
  }
  return path;
}

AnsiStr PathTail(const AnsiStr& path) {
  const int last = LastSeparator(path);
  return last < 0 ? path : path.GetTail(static_cast<unsigned>(last) + 1);
}

AnsiStr PathParent(const AnsiStr& path) {
  const int last = LastSeparator(path);
  return last < 0 ? AnsiStr() : path.Copy(static_cast<unsigned>(last));
}

}  // namespace Tyvo

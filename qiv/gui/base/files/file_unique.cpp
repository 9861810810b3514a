// New files under free names, moves under free names, and the temporary-file holder.
#include "qiv/gui/base/files/file.h"

#include <string>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivGuiBase {
namespace {

// The whole extension is cleaned first and then mapped character by character, so " t*t " comes
// out as "t-t". Bases take the other route, through MakeDeviceSafeName.
AnsiStr SafeExtension(const AnsiStr& extension) {
  const AnsiStr cleaned = CleanStr(extension);
  std::string mapped(cleaned.GetStr(), cleaned.GetLen());
  for (char& c : mapped) c = MapNameChar(c);
  return AnsiStr(mapped.c_str());
}

}  // namespace

// A constructor cannot return failure, so a directory that cannot be made, or a name that cannot
// be found, shows only as an empty path. Callers have to ask IsValid().
File::File(FileType type, const AnsiStr& base, const AnsiStr& extension, bool useName) {
  const Directory directory(DirectoryTemporary);
  if (directory.Create(true, true)) InitUnique(type, directory, base, extension, useName);
}

File::File(FileType type, const AnsiStr& name, bool useName) {
  const Directory directory(DirectoryTemporary);
  if (directory.Create(true, true)) InitUnique(type, directory, name, useName);
}

File::File(FileType type, const Directory& directory, const AnsiStr& base, const AnsiStr& extension, bool useName) {
  if (directory.Create(true, true)) InitUnique(type, directory, base, extension, useName);
}

File::File(FileType type, const Directory& directory, const AnsiStr& name, bool useName) {
  if (directory.Create(true, true)) InitUnique(type, directory, name, useName);
}

// With useName the wish may become the name unchanged, so it is made safe first: "con" and "txt"
// give "con_.txt". Without it the wish goes on as given and a number is added to "con".
void File::InitUnique(FileType type, const Directory& directory, const AnsiStr& base, const AnsiStr& extension,
                      bool useName) {
  if (type != FileTypeUnique || !directory.IsValid()) return;
  AnsiStr wishBase = useName ? MakeDeviceSafeName(base) : base;
  AnsiStr wishExtension = useName ? SafeExtension(extension) : extension;
  AnsiStr made;
  // The empty source path asks for a new file, where the MoveUnique forms pass path_. The made
  // name is stored only on success.
  if (CreateUniqueEntry(made, true, Directory::GetSlashedPath(directory), wishBase, wishExtension, useName, AnsiStr(),
                        nullptr, nullptr, nullptr))
    path_ = made;
}

void File::InitUnique(FileType type, const Directory& directory, const AnsiStr& name, bool useName) {
  InitUnique(type, directory, GetPathBasename(name), GetPathExtension(name), useName);
}

// Result is cleared before anything can fail, so a false return leaves it empty. It must be a
// different object from the source, whose path_ is read later.
bool File::MoveUnique(File& result, const Directory& directory, const AnsiStr& name, UniqueNameCallback nameCallback,
                      UniqueValidationCallback validationCallback, void* context) const {
  result.Clear();
  if (!directory.IsValid()) return false;
  AnsiStr base = name, extension;
  const char* text = name.GetStr();
  int dot = -1;
  for (unsigned i = 0; i < name.GetLen(); ++i)
    if (text[i] == '.') dot = static_cast<int>(i);
  // The last dot splits the name: "a.b.txt" has it at 3 and gives "a.b" and "txt". A leading dot,
  // at 0, does not count, so ".profile" stays whole as the base.
  if (dot > 0) {
    base = name.GetHead(static_cast<unsigned>(dot));
    extension = name.GetTail(static_cast<unsigned>(dot) + 1);
  }
  base = MakeDeviceSafeName(base);
  extension = SafeExtension(extension);
  AnsiStr made;
  if (!CreateUniqueEntry(made, true, Directory::GetSlashedPath(directory), base, extension, true, path_, nameCallback,
                         validationCallback, context))
    return false;
  result = File(made);
  return true;
}

// Target is both the wish and the result: its directory and name say where to go, and it is
// overwritten only once the move is done. On failure it still holds the wish.
bool File::MoveUnique(File& target, UniqueNameCallback nameCallback, UniqueValidationCallback validationCallback,
                      void* context) const {
  const Directory directory = target.GetDirectory();
  if (!directory.IsValid()) return false;
  AnsiStr base = GetPathBasename(target.GetName()), extension = GetPathExtension(target.GetName());
  AnsiStr made;
  if (!CreateUniqueEntry(made, true, Directory::GetSlashedPath(directory), base, extension, true, path_, nameCallback,
                         validationCallback, context))
    return false;
  target = File(made);
  return true;
}

TempFile::~TempFile() { Cleanup(); }

bool TempFile::Cleanup() {
  if (!IsValid()) return true;
  const bool removed = Remove(true);
  // The trace needs path_, so it comes before Clear().
  if (!removed) {
    const AnsiStr line = AnsiStr("Could not remove temporary file ") + path_;
    QivGuiTrace::TraceLastError(0x1000, 4, "QIVGUI", "io", __LINE__, __PRETTY_FUNCTION__, line.GetStr());
  }
  // Clear() runs under the keeper so that the caller still sees why Remove failed. The path is
  // dropped even then, so a second Cleanup() finds nothing to do and returns true.
  QivPlat::LastErrorKeeper keep;
  Clear();
  return removed;
}

}  // namespace QivGuiBase

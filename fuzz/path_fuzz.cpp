// Paths: the normal form is a fixed point and splits into a root, a parent and a last component
// that join back to it; the part functions, the name makers and the system form take any text.
#include <cstring>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/files/path.h"

using namespace QivGuiBase;

namespace {

// The test for 32 comes first because strchr also finds the closing NUL of its list. The unsigned
// parameter lets bytes from 128 up, as in UTF-8 text, pass as name characters.
bool IsNameChar(unsigned char c) { return c >= 32 && std::strchr("?*<>|\":\\/", c) == nullptr; }

void Normal(const AnsiStr& path, bool asFile) {
  const AnsiStr normal = NormalizePath(path, asFile);
  // A refused path has no normal form, so none of the rules below apply to it.
  if (normal.IsInvalid()) return;
  const AnsiStr again = NormalizePath(normal, asFile);
  // Compared by hand so that all three texts are printed before the check fails.
  if (!(again == normal)) {
    std::fprintf(stderr, "\"%s\" normalises to \"%s\", that to \"%s\"\n", path.GetStr(), normal.GetStr(),
                 again.GetStr());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(CheckPathRoot(normal));
  FUZZ_CHECK(std::strchr(normal.GetStr(), '/') == nullptr);
  const AnsiStr root = GetPathRoot(normal);
  FUZZ_CHECK(root.GetLen() != 0 && normal.HasPrefix(root));
  const AnsiStr tail = GetPathTail(normal);
  // A path that is nothing but its root has no last component, so there is no parent and tail to
  // join.
  if (tail.GetLen() == 0) {
    FUZZ_CHECK(normal == root);
    return;
  }
  FUZZ_CHECK(CheckPathComponent(tail, kMaxPathComponent));
  // The parent gets its separator before the tail is added: "C:\a" and "b" must give "C:\a\b".
  const AnsiStr joined = GetSlashedPath(GetPathParent(normal)) + tail;
  if (!(joined == normal)) {
    std::fprintf(stderr, "\"%s\": parent and tail join to \"%s\"\n", normal.GetStr(), joined.GetStr());
    FUZZ_CHECK(false);
  }
}

void Parts(const AnsiStr& path, const AnsiStr& other, unsigned maxLength) {
  const AnsiStr tail = GetPathTail(path);
  const AnsiStr base = GetPathBasename(path);
  const AnsiStr extension = GetPathExtension(path);
  // "a.txt" has to come back from "a" and "txt". Without an extension nothing is compared, since
  // the added dot could make a difference.
  if (extension.GetLen() != 0) FUZZ_CHECK(base + "." + extension == tail);
  (void)GetPathParent(path);
  AnsiStr reduced = path;
  (void)ReducePath(reduced);
  (void)ReplacePathBasename(path, other);
  (void)ReplacePathExtension(path, other);
  const char* behindRoot = SkipPathRoot(path.GetStr());
  // The end itself is allowed: a path that is all root leaves the pointer on its closing NUL.
  FUZZ_CHECK(behindRoot >= path.GetStr() && behindRoot <= path.GetStr() + path.GetLen());
  AnsiStr device;
  const char* behindDevice = SplitPathDevice(path, device);
  // Null is accepted as an answer; any other pointer must point into path, not into the separate
  // device text.
  if (behindDevice != nullptr) FUZZ_CHECK(behindDevice >= path.GetStr() && behindDevice <= path.GetStr() + path.GetLen());
  (void)MakeExtendedLengthPath(path);
  (void)CheckName(path);
  (void)CheckShareName(path, maxLength);

  const AnsiStr name = MakeName(path);
  for (unsigned i = 0; i < name.GetLen(); ++i) FUZZ_CHECK(IsNameChar(static_cast<unsigned char>(name[i])));
  (void)MakeDeviceSafeName(path);
  const AnsiStr made = MakeTail(path, other, maxLength);
  // maxLength comes from one input byte, so limits from 0 to 255 are tried, and at 0 only an empty
  // name passes.
  FUZZ_CHECK(made.GetLen() <= maxLength);
  for (unsigned i = 0; i < made.GetLen(); ++i) FUZZ_CHECK(IsNameChar(static_cast<unsigned char>(made[i])));
  FUZZ_CHECK(MakeTail(path, maxLength).GetLen() <= maxLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  const unsigned maxLength = bytes.Byte();
  const std::string path = bytes.Text();
  const std::string other = bytes.Rest();
  // Passing c_str() ends each text at its first NUL.
  Normal(AnsiStr(path.c_str()), (mode & 1) != 0);
  Parts(AnsiStr(path.c_str()), AnsiStr(other.c_str()), maxLength);
  return 0;
}

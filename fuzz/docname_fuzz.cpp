// Package part names from any text: the text form reads back as itself, the relationship-part name
// of any part is a relationship part, the hashes ignore letter case, a name written relative to another
// part resolves back to the part, and the file of a part never lies outside its directory.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;

namespace {

bool Plain(const DocIdentifier& id) {
  for (const DocPath::Segment* s = id.GetPath().First(); s != nullptr; s = s->next)
    if (s->text.IsInvalid() || std::strcmp(s->text.GetStr(), "..") == 0) return false;
  return true;
}

std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Bytes bytes(data, size);
  const std::string first = bytes.Text();
  const std::string second = bytes.Rest();
  const DocIdentifier a(first.c_str()), b(second.c_str());

  const AnsiStr text = a.GetText();
  FUZZ_CHECK(std::strcmp(DocIdentifier(text.GetStr()).GetText().GetStr(), text.GetStr()) == 0);
  FUZZ_CHECK(DocIdentifier(a.GetRels().GetStr()).IsRels());
  FUZZ_CHECK(DocIdentifier(Upper(text.GetStr()).c_str()).GetTextHash() == a.GetTextHash());
  FUZZ_CHECK(DocIdentifier(Upper(text.GetStr()).c_str()).GetRelsHash() == a.GetRelsHash());

  if (Plain(a) && Plain(b)) {
    const AnsiStr relative = a.GetRelativeText(b);
    DocIdentifier written(relative.GetStr()), resolved;
    resolved.Init(b, written);
    FUZZ_CHECK(std::strcmp(resolved.GetText().GetStr(), text.GetStr()) == 0);
  }

  const QivGuiBase::Directory directory("C:\\out");
  const QivGuiBase::File file = a.GetFile(directory);
  if (file.IsValid()) {
    const std::string path = file.GetName().GetStr();
    FUZZ_CHECK(path.rfind("C:\\out\\", 0) == 0);
    FUZZ_CHECK(path.find("\\..\\") == std::string::npos);
    FUZZ_CHECK(path.size() > 7);
  }
  return 0;
}

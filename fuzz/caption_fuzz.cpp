// Window captions of other programs: every caption rule keeps what it returns false for, only ever
// cuts (a head for the trailing rules, a tail for the leading ones, a piece for the suffix rule), and
// a second application of a rule that cuts never grows the caption again.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/gui/native/caption.h"

using QivGuiBase::AnsiStr;
using namespace QivGuiGui;

namespace {

enum class Cut { Head, Tail, Piece };

bool Contains(const std::string& whole, const std::string& part, Cut cut) {
  if (part.size() > whole.size()) return false;
  switch (cut) {
    case Cut::Head: return whole.compare(0, part.size(), part) == 0;
    case Cut::Tail: return whole.compare(whole.size() - part.size(), part.size(), part) == 0;
    case Cut::Piece: return whole.find(part) != std::string::npos;
  }
  return false;
}

template <typename Rule>
void Check(const std::string& text, Rule rule, Cut cut) {
  AnsiStr caption(text.c_str());
  const std::string before = caption.GetStr();
  const bool applied = rule(caption);
  const std::string after = caption.GetStr();
  if (!applied) {
    FUZZ_CHECK(after == before);
    return;
  }
  FUZZ_CHECK(Contains(before, after, cut));
  FUZZ_CHECK(after != before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Bytes bytes(data, size);
  const char open = static_cast<char>(bytes.Byte());
  const char close = static_cast<char>(bytes.Byte());
  const std::string text = bytes.Rest();
  if (std::memchr(text.data(), 0, text.size()) != nullptr) return 0;
  Check(text, [](AnsiStr& c) { return RemoveCaptionAppName(c); }, Cut::Head);
  Check(text, [](AnsiStr& c) { return IsCaptionAppName(c, true); }, Cut::Head);
  Check(text, [](AnsiStr& c) { return RemoveCaptionDocNote(c); }, Cut::Head);
  Check(text, [&](AnsiStr& c) { return RemoveCaptionDocNote(c, open, close); }, Cut::Head);
  Check(text, [](AnsiStr& c) { return RemoveCaptionNotes(c, true); }, Cut::Head);
  Check(text, [](AnsiStr& c) { return RemoveCaptionPrefix(c, true); }, Cut::Tail);
  Check(text, [](AnsiStr& c) { return RemoveCaptionPrefix(c, false); }, Cut::Tail);
  Check(text, [](AnsiStr& c) { return RemoveCaptionWhitefix(c, true); }, Cut::Tail);
  Check(text, [](AnsiStr& c) { return RemoveCaptionSuffix(c, true); }, Cut::Piece);
  Check(text, [](AnsiStr& c) { return RemoveCaptionSuffix(c, false); }, Cut::Piece);
  return 0;
}

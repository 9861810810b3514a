// The tag scanner over any text: a forward walk and the backward walk from its end report the same
// tags; every offset lies in the text; the copying and the in-place scanners agree.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/strings/tagiterator.h"

using namespace QivGuiBase;

namespace {

// Flattens the current tag into one string, so that walks can be compared by plain equality. An
// opening tag named b starts "b o-", a closing one "b -c", one that is both "b oc"; the four
// offsets and the attributes follow.
std::string Describe(TagIterator& it, unsigned length) {
  TagIterator::Tag tag;
  it.GetTag(tag);
  std::string s = it.GetTagName().GetStr();
  s += tag.opening ? " o" : " -";
  s += tag.closing ? "c" : "-";
  DWORD previous = 0;
  for (unsigned which = 0; which < 4; ++which) {
    const DWORD offset = it.GetTagOffset(which);
    // The four offsets may coincide but never run backwards.
    FUZZ_CHECK(offset <= length && offset >= previous);
    previous = offset;
    s += ' ' + std::to_string(offset);
  }
  AnsiStr prefix;
  (void)it.GetXmlTagName(&prefix);
  const unsigned count = it.GetAttributeCount();
  for (unsigned i = 0; i < count; ++i) {
    for (unsigned which = 0; which < 4; ++which) FUZZ_CHECK(it.GetAttributeOffset(i, which) <= length);
    FUZZ_CHECK(it.GetAttributeOffset(i, 0) <= it.GetAttributeOffset(i, 1));
    FUZZ_CHECK(it.GetAttributeOffset(i, 2) <= it.GetAttributeOffset(i, 3));
    const AnsiStr name = it.GetAttributeName(i);
    s += ' ';
    s += name.GetStr();
    s += '=';
    s += it.GetAttributeValue(i).GetStr();
    (void)it.GetXmlAttributeName(i, &prefix);
    (void)it.GetXmlAttributeValue(i);
    // With a repeated name the search may stop at an earlier attribute, so the index found can be
    // below i but not above it.
    FUZZ_CHECK(it.FindAttribute(name.GetStr(), false) <= i);
  }
  // The index one past the last attribute must give an empty name.
  FUZZ_CHECK(it.GetAttributeName(count).GetLen() == 0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const std::string filter = bytes.Text();
  const std::string text = bytes.Rest();
  const unsigned length = static_cast<unsigned>(text.size());

  TagIterator it(AnsiStr(filter.c_str()), AnsiStr(text.c_str()));
  std::vector<std::string> forward;
  while (it.ToNext()) {
    forward.push_back(Describe(it, length));
    // Each tag takes up at least one character, so more tags than characters means the walk is not
    // advancing; this ends it.
    FUZZ_CHECK(forward.size() <= text.size());
  }
  // A further step at the end must fail again, and the backward walk starts from this position.
  FUZZ_CHECK(!it.ToNext());
  std::vector<std::string> backward;
  while (it.ToPrev()) {
    // The last tag arrives first, so each goes in at the front: C, B, A is stored as A, B, C and
    // lines up with the forward list.
    backward.insert(backward.begin(), Describe(it, length));
    FUZZ_CHECK(backward.size() <= forward.size());
  }
  if (backward != forward) {
    std::fprintf(stderr, "forward %zu tags, backward %zu\n", forward.size(), backward.size());
    // Runs to the longer of the two lists and prints a blank for the side that has run out.
    for (size_t i = 0; i < forward.size() || i < backward.size(); ++i)
      std::fprintf(stderr, "  %s | %s\n", i < forward.size() ? forward[i].c_str() : "",
                   i < backward.size() ? backward[i].c_str() : "");
    FUZZ_CHECK(false);
  }

  TagIterator inPlace(AnsiStr(filter.c_str()), text.c_str(), length, false);
  // Copied before the first step, then walked only after inPlace is exhausted: if the two shared a
  // position, the count below would come out short.
  TagIterator copy = inPlace;
  for (const std::string& expected : forward) {
    FUZZ_CHECK(inPlace.ToNext());
    FUZZ_CHECK(Describe(inPlace, length) == expected);
  }
  FUZZ_CHECK(!inPlace.ToNext());
  size_t n = 0;
  while (copy.ToNext()) ++n;
  FUZZ_CHECK(n == forward.size());
  return 0;
}

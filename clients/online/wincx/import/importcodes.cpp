// The decision codes and the WebDAV address's parts: see importcodes.h.
#include "clients/online/wincx/import/importcodes.h"

#include <cstring>
#include <string_view>

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// NameOf indexes this table by state, so the order must follow the values of the kConflict
// constants: 4 is "ABORT", 5 is "UNEXPECTED", and the two old+new states come after them as 6 and
// 7.
constexpr const char* kConflictNames[] = {"oldonly/one", "newonly/one", "oldonly/all", "newonly/all",
                                          "ABORT",       "UNEXPECTED",  "old+new/one", "old+new/all"};
// Here new comes before old, the reverse of the conflict names, and "UNEXPECTED" (6) comes before
// "ABORT" (7). The three tables can't share entries.
constexpr const char* kContactNames[] = {"newonly/one", "newonly/all", "oldonly/one", "oldonly/all",
                                         "old+new/one", "old+new/all", "UNEXPECTED",  "ABORT"};
// "DIALOG" is entry 10. ParseMailSplitState doesn't return it, so it reaches the text function
// only from a caller that sets kMailSplitDialog itself.
constexpr const char* kMailSplitNames[] = {"original/one", "original/all", "body+att/one", "body+att/all",
                                           "body-att/one", "body-att/all", "att-body/one", "att-body/all",
                                           "ABORT",        "UNEXPECTED",   "DIALOG"};

// N is deduced from the table, so a name added at the end widens the range without another change
// here. A state past the end gives its number: 12 in the eight conflict names gives "12".
template <size_t N>
AnsiStr NameOf(const char* const (&names)[N], uint32_t state) {
  if (state < N) return AnsiStr(names[state]);
  return QivGuiBase::FmtArgs("%u", state);
}

// The third character as a digit from 0 to last, or -1.
int ThirdDigit(std::string_view code, char second, int last) {
  // The length is tested first, because a code may be empty or shorter than three characters. The
  // first character isn't looked at here; the callers have already taken '1' as abort.
  if (code.size() < 3 || code[1] != second) return -1;
  const int digit = code[2] - '0';
  // A character below '0' makes the difference negative and one beyond the range makes it too
  // large, so letters and signs end as -1 as well. With last = 5, '5' gives 5 and '6' gives -1.
  return digit >= 0 && digit <= last ? digit : -1;
}

// A view into the middle of a text has no terminating zero, so the length is passed along with the
// pointer.
AnsiStr Str(std::string_view text) { return AnsiStr(text.data(), static_cast<unsigned>(text.size())); }

bool StartsWithNoCase(std::string_view text, size_t at, const char* with) {
  const size_t length = std::strlen(with);
  // The bound is checked before the compare, so a match can't read past the view: "%5" at the end
  // of a text is no "%5B".
  return at + length <= text.size() && AnsiStr::NCompare(text.data() + at, with, static_cast<unsigned>(length), true) == 0;
}

bool EndsWithNoCase(std::string_view text, const char* with) {
  const size_t length = std::strlen(with);
  // The size test must come first: the subtraction is unsigned and would wrap for a text shorter
  // than the suffix.
  return text.size() >= length && StartsWithNoCase(text, text.size() - length, with);
}

}  // namespace

// The second character picks the kind of answer, the third new or old, or one or all. "021": '2'
// is old+new and '1' is all, so the state is 7.
uint32_t ParseConflictState(const AnsiStr& code) {
  const std::string_view text(code.GetStr(), code.GetLen());
  // A leading '1' aborts whatever follows, even when nothing does: "1" and "100" both abort. This
  // therefore comes before the length test.
  if (!text.empty() && text[0] == '1') return kConflictAbort;
  if (text.size() < 3 || (text[2] != '0' && text[2] != '1')) return kConflictUnexpected;
  const bool newer = text[2] == '1';
  switch (text[1]) {
    case '0': return newer ? kConflictNewOnlyOne : kConflictOldOnlyOne;
    case '1': return newer ? kConflictNewOnlyAll : kConflictOldOnlyAll;
    // For '2' the third character no longer means new against old but all against one.
    case '2': return newer ? kConflictOldNewAll : kConflictOldNewOne;
    default: return kConflictUnexpected;
  }
}

// The digit is itself the state, so the kContact constants 0 to 5 must keep their values. "045"
// gives 5 (old+new/all); "046" is out of range and gives kContactUnexpected.
uint32_t ParseContactState(const AnsiStr& code) {
  const std::string_view text(code.GetStr(), code.GetLen());
  if (!text.empty() && text[0] == '1') return kContactAbort;
  const int digit = ThirdDigit(text, '4', 5);
  return digit < 0 ? kContactUnexpected : static_cast<uint32_t>(digit);
}

// Works as the contact codes do, with '3' as the second character and the digits 0 to 7: "037"
// gives kMailSplitAttBodyAll.
uint32_t ParseMailSplitState(const AnsiStr& code) {
  const std::string_view text(code.GetStr(), code.GetLen());
  if (!text.empty() && text[0] == '1') return kMailSplitAbort;
  const int digit = ThirdDigit(text, '3', 7);
  return digit < 0 ? kMailSplitUnexpected : static_cast<uint32_t>(digit);
}

AnsiStr ConflictStateText(uint32_t state) { return NameOf(kConflictNames, state); }
AnsiStr ContactStateText(uint32_t state) { return NameOf(kContactNames, state); }
AnsiStr MailSplitStateText(uint32_t state) { return NameOf(kMailSplitNames, state); }

DavUrlParts SplitDavUrl(const AnsiStr& url) {
  DavUrlParts parts;
  const std::string_view text(url.GetStr(), url.GetLen());
  // The authority: after "//", up to the path; without a user part and without a port.
  size_t pathStart = 0;
  const size_t slashes = text.find("//");
  // Only a "//" before the path starts an authority.
  if (slashes != std::string_view::npos && text.find('/') == slashes) {
    const size_t hostStart = slashes + 2;
    pathStart = text.find_first_of("/?#", hostStart);
    if (pathStart == std::string_view::npos) pathStart = text.size();
    std::string_view host = text.substr(hostStart, pathStart - hostStart);
    // The last "@" counts, so a user part that itself holds an "@" is dropped whole.
    const size_t at = host.rfind('@');
    if (at != std::string_view::npos) host.remove_prefix(at + 1);
    // A bracketed address keeps its colons.
    const size_t close = host.size() != 0 && host[0] == '[' ? host.find(']') : 0;
    // In "[::1]:8080" the bracket closes at 4, so the search starts there and finds the port's
    // colon at 5, not the one at 1. Without a closing bracket it starts at 0.
    const size_t colon = host.find(':', close == std::string_view::npos ? 0 : close);
    if (colon != std::string_view::npos) host = host.substr(0, colon);
    // Decoding comes after the cuts, so an escaped ":" or "@" can't move the host's borders.
    parts.host = QivGuiBase::UnEscapeURL(Str(host));
  }
  // The workspace bracket is looked for in the path, so that a bracketed host address is no bracket.
  size_t split = text.find('[', pathStart);
  bool escaped = false;
  if (split == std::string_view::npos) {
    // The escaped form is tried only when the path holds no plain "[", so a plain bracket wins
    // even over an earlier "%5B".
    for (size_t at = pathStart; at < text.size(); ++at)
      if (StartsWithNoCase(text, at, "%5B")) {
        split = at;
        escaped = true;
        break;
      }
  }
  // Without a bracket the base is the whole address, its final "/" included, and the tail and both
  // ids stay empty.
  if (split == std::string_view::npos) split = text.size();
  parts.base = Str(text.substr(0, split));
  std::string_view tail = text.substr(split);
  if (!tail.empty() && tail.back() == '/') tail.remove_suffix(1);
  parts.tail = Str(tail);
  if (tail.empty()) return parts;
  // The bracket pair comes off in the form in which it was found.
  std::string_view inner = tail.substr(escaped ? 3 : 1);
  // A missing closing bracket is tolerated: the rest of the tail then counts as the content.
  if (escaped ? EndsWithNoCase(inner, "%5D") : (!inner.empty() && inner.back() == ']'))
    inner.remove_suffix(escaped ? 3 : 1);
  // The first dash separates the ids, so further dashes belong to the sub id. Without one, the
  // whole content is the workspace id.
  const size_t dash = inner.find('-');
  parts.workspaceId = Str(inner.substr(0, dash));
  if (dash != std::string_view::npos) {
    std::string_view sub = inner.substr(dash + 1);
    // Matters when the closing bracket is missing: "[w-s//" loses one "/" with the tail and the
    // second here, which leaves "s".
    if (!sub.empty() && sub.back() == '/') sub.remove_suffix(1);
    parts.subId = Str(sub);
  }
  return parts;
}

}  // namespace CX

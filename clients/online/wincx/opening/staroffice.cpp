// The installed office suite and its extension: see staroffice.h.
#include "clients/online/wincx/opening/staroffice.h"

#include <string>
#include <string_view>

#include "clients/common/logs/cxtrace.h"
#include "clients/scope/kt/scope.h"
#include "qiv/gui/base/registry/comclass.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/values/quote.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// Locates an installed office suite, runs its package tool and turns the printed list into nested
// dictionaries, from which the state of one extension is derived. A status request reads the
// user's list and then the shared one, joins them and judges them together. The parser works
// through one text with a position that its recursive calls share, so an inner call leaves the
// outer one standing just after the closing line. Failures to find or run the tool end as an empty
// list, which the status reports as missing.
constexpr std::string_view kLegacyPrefix = "org.openoffice.legacy.";

// Returns a view into the caller's text, so that text must outlive the result. Text made of blanks
// alone gives an empty view.
std::string_view TrimExtensionText(std::string_view text) {
  const char* const space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // A non-blank character is known to exist here, so the second search cannot fail. For "  a b "
  // first is 2 and the last is 4, giving the 3 characters "a b".
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The next line from pos (ended by CR, LF or CR LF); false at the end of the text.
bool NextExtensionLine(std::string_view text, size_t& pos, std::string_view& line) {
  if (pos >= text.size()) return false;
  const size_t end = text.find_first_of("\r\n", pos);
  if (end == std::string_view::npos) {
    line = text.substr(pos);
    pos = text.size();
    return true;
  }
  line = text.substr(pos, end - pos);
  pos = end + 1;
  // CR LF counts as one line end. Without this step the LF would produce an extra empty line,
  // which the block parser takes as the end of a block.
  if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  return true;
}

// Divides at the first colon, so "Note: a: b" gives "Note" and "a: b". The results are views into
// line and hold as long as its text does.
void SplitExtensionLine(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::string_view clean = TrimExtensionText(line);
  const size_t colon = clean.find(':');
  // A line without a colon becomes a key with an empty value.
  if (colon == std::string_view::npos) {
    key = clean;
    value = {};
    return;
  }
  key = TrimExtensionText(clean.substr(0, colon));
  value = TrimExtensionText(clean.substr(colon + 1));
}

// A view need not end in a zero byte, so the text goes through a std::string to obtain a
// terminated pointer.
AnsiStr ExtensionText(std::string_view text) { return AnsiStr(std::string(text).c_str()); }

// A nested block too deep to keep: passed over up to its own closing line.
void SkipExtensionBlock(std::string_view text, size_t& pos) {
  // Starts at 1 because the caller has already consumed the line with the opening "{". Counting in
  // place of recursing keeps the stack flat however deep the text nests.
  size_t open = 1;
  std::string_view line, key, value;
  // An unclosed block simply ends with the text.
  while (open != 0 && NextExtensionLine(text, pos, line)) {
    SplitExtensionLine(line, key, value);
    if (value == "{") ++open;
    else if (key == "}" && value.empty() && TrimExtensionText(line) == "}") --open;
  }
}

// The blocks from pos up to the end or a line "}" (closed: pos then stands after it).
Array<Val> ParseExtensionBlocks(std::string_view text, size_t& pos, unsigned depth, bool& closed) {
  Array<Val> list;
  // Collects the members of the block being read; IsValid() tells whether one has begun.
  KVMap current;
  closed = false;
  std::string_view line, key, value;
  while (NextExtensionLine(text, pos, line)) {
    const std::string_view clean = TrimExtensionText(line);
    if (clean == "}") {
      closed = true;
      break;
    }
    // A blank line ends a block. Several in a row add no empty blocks, because current is then not
    // valid.
    if (clean.empty()) {
      if (current.IsValid()) {
        list.Append(Val(current));
        current = KVMap();
      }
      continue;
    }
    SplitExtensionLine(line, key, value);
    if (value == "{") {
      Array<Val> nested;
      // The outermost list has depth 0, so with a bound of 16 the depths 0 to 15 are parsed, and a
      // block opened at depth 15 is skipped.
      if (depth + 1 < kExtensionListDepth) {
        bool nestedClosed = false;
        // Moves the shared pos past the nested block. nestedClosed needs no check: if the block
        // was not closed, the text is used up and this loop ends as well.
        nested = ParseExtensionBlocks(text, pos, depth + 1, nestedClosed);
      } else {
        SkipExtensionBlock(text, pos);
      }
      // Set for a skipped block too, so the member exists as an empty vector.
      current.SetEntry(ExtensionText(key), Val(nested));
      continue;
    }
    current.SetEntry(ExtensionText(key), Val(ExtensionText(value)));
  }
  // The last block may end at "}" or at the end of the text without a blank line after it.
  if (current.IsValid()) list.Append(Val(current));
  return list;
}

// A member's text; missing or of another type, empty.
std::string ExtensionMember(const KVMap& map, const char* name) {
  const Val* value = map.GetPtr(AnsiStr(name));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_STR) return std::string();
  const AnsiStr text = value->GetStr();
  return text.GetStr() != nullptr ? text.GetStr() : "";
}

bool EndsWith(const std::string& text, std::string_view tail) {
  // The length test must come first, since the unsigned subtraction would wrap for a text shorter
  // than tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Array<Val> ParseExtensionList(const AnsiStr& text, AnsiStr& rest) {
  const std::string_view whole(text.GetStr() != nullptr ? text.GetStr() : "", text.GetLen());
  size_t pos = 0;
  bool closed = false;
  Array<Val> list = ParseExtensionBlocks(whole, pos, 0, closed);
  // At the top level a line "}" has no opening partner and ends the list: "a: 1", "}", "b: 2"
  // gives one block and leaves "b: 2" as the rest.
  rest = closed ? ExtensionText(whole.substr(pos)) : AnsiStr("");
  return list;
}

// Settles on a folder first and then looks for the file in it. The registered service manager
// comes before the install path in the registry, and the search for the bare file name is used
// when neither gives a folder.
AnsiStr FindStarOfficeProgram(bool unopkg) {
  const AnsiStr fileName(unopkg ? "unopkg.com" : "soffice.exe");
  // 1
  AnsiStr folder;
  const QivGuiBase::ComInfo manager(AnsiStr("com.sun.star.ServiceManager"), QivGuiBase::ComClass::ID_PROGID);
  if (manager.IsValid()) {
    const AnsiStr server = manager.GetServer(QivGuiBase::ComClass::SERVER_LOCAL, false, false, 0x70);
    if (server.GetLen() != 0) {
      const QivGuiBase::File serverFile(server);
      const QivGuiBase::Directory directory = serverFile.GetDirectory();
      folder = directory.GetShortName();
      // The short name is preferred; the full name steps in when there is none.
      if (folder.GetLen() == 0) folder = directory.GetName();
    }
  }
  if (folder.GetLen() == 0) {
    const QivGuiBase::Registry uno(AnsiStr("HKEY_CURRENT_USER\\Software\\OpenOffice.org\\UNO"));
    if (uno.IsValueName(AnsiStr("InstallPath"))) folder = uno.Read(AnsiStr(""), AnsiStr("InstallPath"), AnsiStr(""));
  }
  // 2
  QivGuiBase::File program;
  // Once a folder is known the program must lie in it. A missing file there gives an empty result
  // and does not fall back to the search.
  if (folder.GetLen() != 0) {
    const QivGuiBase::File candidate{QivGuiBase::Directory(folder), fileName};
    if (candidate.Exists()) program = candidate;
  } else {
    program = QivGuiBase::File::Search(fileName);
  }
  // 3
  return program.Exists() ? program.GetName() : AnsiStr("");
}

AnsiStr GetStarOfficeDirectory(bool unopkg) {
  const AnsiStr program = FindStarOfficeProgram(unopkg);
  // An empty path stays empty and is not quoted, because callers test the length to see whether
  // the program was found.
  return program.GetLen() != 0 ? QivGuiBase::SimpleQuote(program) : AnsiStr("");
}

Array<Val> GetStarOfficeExtensionInformation(AnsiStr& output, AnsiStr& errors, bool shared) {
  // Cleared before the first return, so the caller gets empty texts even when nothing runs.
  output = AnsiStr("");
  errors = AnsiStr("");
  // 1
  if (scope_per_user) return Array<Val>();
  // 2
  const AnsiStr program = GetStarOfficeDirectory(true);
  // 3
  int exitCode = 0;
  // Kept apart from exitCode, which is 0 from the start and would otherwise make a tool that was
  // not found look successful.
  bool ran = false;
  if (program.GetLen() != 0) {
    const AnsiStr command = program + " list" + (shared ? " --shared" : "");
    const QivGuiBase::Store<AnsiStr, const AnsiStr&> environment;
    ran = QivGuiBase::System::Exec(command, exitCode, output, errors, environment, 0);
  }
  // 4
  if (ran && exitCode == 0) {
    AnsiStr rest;
    return ParseExtensionList(output, rest);
  }
  // Also reached when no program was found; the line then shows exit code 0 and two empty texts.
  Trace(kTraceError, QivGuiBase::FmtArgs("GetStarOfficeExtensionInformation: unopkg failed: %u %s / %s",
                                         static_cast<unsigned>(exitCode), output.GetStr(), errors.GetStr()));
  return Array<Val>();
}

int32_t StarOfficeExtensionStatusOf(const Array<Val>& given) {
  Array<Val> extensions(given);  // its elements are read through the non-const access only
  // The registration text of the matching extension read last; empty as long as none has matched.
  std::string found;
  bool registered = false;
  for (unsigned i = 0; i < extensions.GetCount() && !registered; ++i) {
    const Val& extension = extensions[static_cast<int>(i)];
    if (extension.GetType() != QivGuiBase::VAL_DIC) continue;
    const KVMap map = extension.GetDic();
    const std::string identifier = ExtensionMember(map, "Identifier");
    // An identifier shorter than the prefix compares unequal, while one equal to the bare prefix
    // passes.
    if (identifier.compare(0, kLegacyPrefix.size(), kLegacyPrefix) != 0) continue;
    const Val* packages = map.GetPtr(AnsiStr("bundled Packages"));
    if (packages == nullptr || packages->GetType() != QivGuiBase::VAL_VEC) continue;
    Array<Val> list = packages->GetVec();
    for (unsigned p = 0; p < list.GetCount(); ++p) {
      const Val& package = list[static_cast<int>(p)];
      if (package.GetType() != QivGuiBase::VAL_DIC) continue;
      const std::string url = ExtensionMember(package.GetDic(), "URL");
      // The package URL may end with or without a slash; "/QuendrixX" and "/Quendrix/more" do not
      // match.
      if (!EndsWith(url, "/Quendrix") && !EndsWith(url, "/Quendrix/")) continue;
      // Read from the extension's own block, not from the package's "is registered" member.
      found = ExtensionMember(map, "is registered");
      // Anything but "yes" lets the search go on, so an unregistered user copy does not hide a
      // registered shared one.
      if (found == "yes") {
        registered = true;
        break;
      }
    }
  }
  if (found == "yes") return kOfficeExtensionReady;
  return found.empty() ? kOfficeExtensionMissing : kOfficeExtensionDisabled;
}

int32_t GetStarOfficeExtensionStatus() {
  AnsiStr output, errors;
  // 1
  Array<Val> extensions = GetStarOfficeExtensionInformation(output, errors, false);
  // Clears and refills output and errors, so the traces below show the texts of the shared run.
  Array<Val> shared = GetStarOfficeExtensionInformation(output, errors, true);
  for (unsigned i = 0; i < shared.GetCount(); ++i) extensions.Append(shared[static_cast<int>(i)]);
  // 2, 3
  const int32_t status = StarOfficeExtensionStatusOf(extensions);
  if (status == kOfficeExtensionMissing)
    Trace(kTraceInfo, QivGuiBase::FmtArgs("GetStarOfficeExtensionStatus: NOT AVAILABLE [%s][%s]", output.GetStr(),
                                          errors.GetStr()));
  else if (status == kOfficeExtensionDisabled)
    Trace(kTraceInfo, QivGuiBase::FmtArgs("GetStarOfficeExtensionStatus: DISABLED [%s][%s]", output.GetStr(),
                                          errors.GetStr()));
  return status;
}

AnsiStr InstalledOfficeSuite::GetStarOfficeDirectory() { return FindStarOfficeProgram(false); }
// The CX:: qualifier is needed: the bare name would find this member function first and call
// itself without end.
int32_t InstalledOfficeSuite::GetStarOfficeExtensionStatus() { return CX::GetStarOfficeExtensionStatus(); }

IOfficeSuite& GetInstalledOfficeSuite() {
  // Built on the first call and kept until the program ends; callers receive a reference and do
  // not own it.
  static InstalledOfficeSuite installed;
  return installed;
}

}  // namespace CX

/*
 * Judges by extension and by project items how a document is opened, and builds the texts and
 * request lines that go with it. No state is kept: the functions work from their arguments, the UI
 * text rows and, for the office suite question, the command registered for the file type. The
 * download headers build on that question, and the zip rule for projects builds on the unzip rule.
 */
#include "clients/base/documents/downloadtexts.h"

#include <cstring>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "qiv/gui/base/values/formatting.h"
#include "qiv/gui/base/values/valueformat.h"
#include "qiv/gui/gui/native/natassoc.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

bool IsOneOf(const AnsiStr& text, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (AnsiStr::Compare(text.GetStr(), name, true) == 0) return true;
  return false;
}

AnsiStr Grouped(uint32_t value) {
  QivGuiBase::FormattingPattern pattern("#,###", nullptr);
  QivGuiBase::IntegerFormattingData data(value);
  return QivGuiBase::ValueFormatter::Format(pattern, data, nullptr, 0);
}

}  // namespace

bool IsRefusedExtension(const AnsiStr& extension) { return IsOneOf(extension, {"url", "website", "lnk"}); }

bool RunsInBrowser(const AnsiStr& extension) { return IsOneOf(extension, {"htm", "html", "mht", "mhtml", "eml"}); }

int GetWordProcessorKind(const AnsiStr& extension) {
  if (IsOneOf(extension, {"doc", "docx", "docm"})) return 1;
  if (IsOneOf(extension, {"sxw", "odt"})) return 2;
  return 0;
}

AnsiStr MakeByteCountText(uint64_t count) {
  // The limit is where rounding half up first gives 2: (1500 + 500) / 1000 = 2, while 1499 would
  // still give 1 and so falls to the fixed text below.
  if (count >= 1500) {
    // The division comes before the narrowing to 32 bits, so counts far above 4 GB keep their
    // value, up to 4,294,967,295 KB.
    const auto kilobytes = static_cast<uint32_t>((count + 500) / 1000);
    return FillText(GetText(417, AnsiStr("%1$s KB")), {Grouped(kilobytes)});
  }
  if (count >= 1000) return GetText(419, AnsiStr("1 KB"));
  return AnsiStr();
}

AnsiStr MakeNumberText(uint32_t count, int32_t pluralRow, int32_t singularRow) {
  if (count == 0) return AnsiStr();
  if (count == 1) return GetText(singularRow, AnsiStr());
  const AnsiStr plural = GetText(pluralRow, AnsiStr());
  if (std::strstr(plural.GetStr(), "%1$s") == nullptr) return plural;
  return FillText(plural, {Grouped(count)});
}

bool IsOfficeSuiteDocument(const AnsiStr& extension) {
  // The question is about the file type, so a made-up name with the extension is enough.
  AnsiStr configId, tool, document, arguments, commandLine;
  if (!QivGuiGui::NatGetCommand(AnsiStr("x.") + extension, AnsiStr("open"), configId, tool, document, arguments,
                                commandLine))
    return false;
  const AnsiStr program = QivGuiBase::GetPathBasename(tool);
  // The list holds bare program names, so a match depends on the folder and the file extension
  // being gone from the tool's path.
  return IsOneOf(program, {"soffice", "simpress", "swriter", "scalc", "sdraw", "sbase", "smath", "sweb"});
}

AnsiStr MakeDownloadRequestHeaders(const AnsiStr& lockToken, const AnsiStr& extension) {
  AnsiStr lines;
  // Added before both early returns, so a held lock is announced whatever the document's kind.
  if (lockToken.GetLen() != 0) lines += AnsiStr("If: (<") + lockToken + ">)\r\n";
  // The two lists are independent: "docx" qualifies for both lines, "pdf" only for the first,
  // "doc" for neither. The command lookup runs only once at least one line is due.
  const bool setFields = !IsOneOf(extension, {"txt", "doc", "xls"});
  const bool textModules = IsOneOf(extension, {"docx", "docm", "dotx", "dotm"});
  if (!setFields && !textModules) return lines;
  if (IsOfficeSuiteDocument(extension)) return lines;
  if (setFields) lines += "X-QRN-CANSETFIELDS: true\r\n";
  if (textModules) lines += "X-QRN-CANEDITTEXTMODULES: true\r\n";
  return lines;
}

bool ProjectIsMove(const DocEntryBase& entry) {
  return entry.isProject && AnsiStr::Compare(entry.projectFill.GetStr(), "move", true) == 0;
}

bool ProjectIsUnzip(const DocEntryBase& entry) {
  // A project that names no fill counts as unzip.
  return entry.isProject &&
         (entry.projectFill.GetLen() == 0 || AnsiStr::Compare(entry.projectFill.GetStr(), "unzip", true) == 0);
}

bool ProjectIsFolder(const DocEntryBase& entry) {
  // An exact comparison: "./" is not taken for the folder.
  return entry.isProject && std::strcmp(entry.projectFile.GetStr(), ".") == 0;
}

bool ProjectIsZip(const DocEntryBase& entry) {
  if (!entry.isProject) return false;
  if (AnsiStr::Compare(entry.projectSave.GetStr(), "zip", true) == 0) return true;
  // Without a save item the fill decides: an empty or "unzip" fill means zip, "move" does not. Any
  // other save value, such as "none", rules zip out.
  return entry.projectSave.GetLen() == 0 && ProjectIsUnzip(entry);
}

bool ProjectIsZipModified(const DocEntryBase& entry) {
  return entry.isProject && AnsiStr::Compare(entry.projectSave.GetStr(), "zipmodified", true) == 0;
}

}  // namespace CX

/*
 * Decides whether the application associated with a document's extension and verb may be started
 * for it. IsToolAllowed resolves that application, applies checks that no registry setting
 * overrides, then consults the policy key: as a deny list when "Security" is "Black", as an allow
 * list for any other value. In allow-list mode an undecided program leads to a question on a
 * separate thread while the current attempt ends with E_ABORT. The answer comes back only through
 * the registry, so a recorded Yes takes effect at a later attempt.
 */
#include "clients/online/wincx/opening/toolpolicy.h"

#include "clients/kro/base/files/tempfiles.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/native/natassoc.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

bool IsOneOf(const AnsiStr& text, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (AnsiStr::Compare(text.GetStr(), name, true) == 0) return true;
  return false;
}

bool SamePath(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::Compare(a.GetStr(), b.GetStr(), true) == 0; }

// The directory itself or below it, compared by whole path components.
bool IsAtOrBelow(const AnsiStr& path, const AnsiStr& directory) {
  // Trailing separators are dropped so that "C:\Tmp\" and "C:\Tmp" act alike; a directory made up
  // only of separators becomes empty and matches nothing.
  AnsiStr base = directory;
  while (base.GetLen() != 0 && (base.GetStr()[base.GetLen() - 1] == '\\' || base.GetStr()[base.GetLen() - 1] == '/'))
    base = AnsiStr(base.GetStr(), base.GetLen() - 1);
  if (base.GetLen() == 0 || path.GetLen() < base.GetLen()) return false;
  if (AnsiStr::Compare(AnsiStr(path.GetStr(), base.GetLen()).GetStr(), base.GetStr(), true) != 0) return false;
  // The length check above keeps this index within the string or on its terminator. With base
  // "C:\Tmp", "C:\Tmp\a" yields a backslash and matches, "C:\Tmpx" yields 'x' and does not, and an
  // equal path yields the terminator.
  const char next = path.GetStr()[base.GetLen()];
  return next == '\0' || next == '\\' || next == '/';
}

unsigned ReadProgramValue(const AnsiStr& program, const char* name, unsigned def) {
  return ToolPolicyKey().Read(program, AnsiStr(name), def, false);
}

// Holds string objects rather than references, because the asking thread can outlive the call that
// created it.
struct Question {
  AnsiStr text;
  AnsiStr program;
};

// Owns the Question passed as parameter and deletes it once the box is answered.
DWORD WINAPI AskThread(void* parameter) {
  Question* question = static_cast<Question*>(parameter);
  const QivGuiBase::WideStr text(question->text);
  const QivGuiBase::WideStr caption(GetProductDisplayName());
  const int answer = MessageBoxW(nullptr, text.GetStr(), caption.GetStr(),
                                 MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL | MB_SETFOREGROUND);
  // Only Yes is stored. After No, or a failed write, the registry still holds no approval, so the
  // next attempt asks again.
  if (answer == IDYES) {
    const bool written = ToolPolicyKey().Write(question->program, AnsiStr("AllowRun"), 1u, false);
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |tool [%s] approved by the user%s", question->program.GetStr(),
                                          written ? "" : ", not recorded"));
  } else {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |tool [%s] refused by the user", question->program.GetStr()));
  }
  delete question;
  return 0;
}

}  // namespace

Registry ToolPolicyKey() { return Registry(QivGuiBase::RegistryCompany, "Process Parameters"); }

bool IsScriptHost(const AnsiStr& program) {
  // The Windows script hosts and registry editors, and the interpreters a Linux desktop runs scripts in.
  return IsOneOf(program, {"wscript", "cscript", "mshta", "regedit", "regedt32", "sh", "bash", "dash", "python3",
                           "perl", "ruby", "node", "java", "wine"});
}

bool IsWellKnownViewer(const AnsiStr& program) {
  return IsOneOf(program,
                 {"windows.storage", "launchwinapp", "twinui", "tracer", "notepad", "wordpad", "mspaint", "shimgvw",
                  "photoviewer", "snapview", "ois", "acrord32", "acrobat", "xpsviewer", "xpsrchvw", "winrar",
                  "winzip32", "zipfldr", "siqscc", "hh", "quicktimeplayer", "wmplayer", "outlook", "thunderbird",
                  "msimn", "winmail", "wlmail", "moc", "winword", "excel", "powerpnt", "visio", "msaccess", "mspub",
                  "frontpg", "fpeditor", "winproj", "xlview", "pptview", "wordview", "onenote", "soffice",
                  "simpress", "swriter", "scalc", "sdraw", "sbase", "smath", "acad", "acadlt", "aclauncher",
                  "expressviewer", "visview_ng", "sapgui"});
}

bool ConfirmThirdPartyTool(const AnsiStr& question, const AnsiStr& program) {
  Question* asked = new (std::nothrow) Question{question, program};
  if (asked == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, 0, AskThread, asked, 0, nullptr);
  // Ownership passes to the thread only if it was created; otherwise the question must be freed
  // here.
  if (thread == nullptr) {
    delete asked;
    return false;
  }
  // Closing the handle does not stop the thread. True therefore means that the question was
  // launched, not that the user agreed.
  CloseHandle(thread);
  return true;
}

HRESULT IsToolAllowed(const AnsiStr& file, const AnsiStr& verb, AnsiStr& message) {
  const AnsiStr fileName = QivGuiBase::GetPathTail(file);
  const QivGuiBase::File tool = QivGuiGui::NatGetTool(QivGuiBase::GetPathExtension(file), verb);
  const AnsiStr toolPath = tool.GetName();
  const AnsiStr program = QivGuiBase::GetPathBasename(toolPath);
  // On Windows "openwith" is the application chooser, so it counts as having no associated
  // application.
  if (toolPath.GetLen() == 0 || AnsiStr::Compare(program.GetStr(), "openwith", true) == 0) {
    message = FillText(GetText(34, AnsiStr("To open the document \"%s\", install an associated third party application.")),
                       {fileName});
    return E_ABORT;
  }
  if (SamePath(toolPath, file)) {
    message = FillText(GetText(309, AnsiStr("The file [%1$s] must not be started.")), {fileName});
    return E_ACCESSDENIED;
  }
  const AnsiStr refused = GetText(310, AnsiStr("[%1$s] must not be executed"));
  const AnsiStr toolDirectory = QivGuiBase::GetPathParent(toolPath);
  // A tool path without a parent directory cannot be compared with the client's file area, so it
  // is refused as well.
  if (toolDirectory.GetLen() == 0 || IsAtOrBelow(toolDirectory, KroBase::GetNatDir(AnsiStr()).GetName())) {
    message = FillText(refused, {toolPath});
    return E_ACCESSDENIED;
  }
  const bool scriptHost = IsScriptHost(program);
  const AnsiStr security = ToolPolicyKey().Read(AnsiStr(), AnsiStr("Security"), AnsiStr("White"));
  if (AnsiStr::Compare(security.GetStr(), "Black", true) == 0) {
    // Without a stored value, script hosts are denied and everything else runs; an explicit
    // "DisallowRun" of 0 permits even "wscript" in this mode.
    if (ReadProgramValue(program, "DisallowRun", scriptHost ? 1u : 0u) == 0) return S_OK;
    message = FillText(refused, {program});
    return E_ACCESSDENIED;
  }
  // Tested before "AllowRun" is read, so in allow-list mode no stored approval can enable a script
  // host.
  if (scriptHost) {
    message = FillText(refused, {program});
    return E_ACCESSDENIED;
  }
  // A stored value outranks the built-in list: "AllowRun" 0 for "notepad" leads to the question
  // despite its default of 1.
  if (ReadProgramValue(program, "AllowRun", IsWellKnownViewer(program) ? 1u : 0u) != 0) return S_OK;
  message = FillText(GetText(361, AnsiStr("Running \"%1$s\" to open \"%2$s\" requires your approval. Do you want to "
                                          "use this program in the future?")),
                     {program, fileName});
  // The same text is shown in the box and returned to the caller, and the result is E_ABORT
  // whether or not the thread started.
  if (!ConfirmThirdPartyTool(message, program))
    Trace(kTraceError, QivGuiBase::FmtArgs("|EXEC|           |unable to ask for [%s]", program.GetStr()));
  return E_ABORT;
}

}  // namespace CX

// File types, icons and browsers.
#include "clients/kro/base/assoc/assoc.h"

#include <cstring>

#include "clients/kro/base/text/texthelpers.h"
#include "plat/shellapi.h"
#include "plat/shlwapi.h"
#include "qiv/etc/tp/QivTP.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/gui/native/natassoc.h"
#include "qiv/gui/gui/native/native.h"

namespace KroBase {

namespace {

// Answers questions about file types and links from the shell's associations: display names, icon
// locations, the key of a name, and which browser opens a URL. The icon path asks the shell for a
// reference, resolves "@" texts, then scores the files beside the resolved image by their
// qualifiers. The link path finds the handler of the URL's scheme and either opens through the
// shell or starts a browser from this list itself. Both link routes go through IsOpenableUrl
// before anything starts. The list is lower case because program names are lowered before
// comparing, and its order is the order of preference for a replacement.
constexpr const char* kKnownBrowsers[] = {"chrome.exe", "msedge.exe", "firefox.exe", "safari.exe"};
// Indexed by IconAssetName::Qualifier, so the order must match that enum; Parse stores a value at
// the index where its key is found here.
constexpr const char* kQualifierNames[IconAssetName::kQualifiers] = {"altform", "contrast", "layoutdir",
                                                                    "scale", "targetsize", "theme"};

void Trace(unsigned level, const AnsiStr& line) { QivGuiTrace::TraceStr(0x1000, level, __FILE__, __LINE__, line); }

bool SameNoCase(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::Compare(a.GetStr(), b.GetStr(), true) == 0; }

AnsiStr Lower(const AnsiStr& text) {
  AnsiStr lower = text;
  lower.ToLower();
  return lower;
}

// "@" texts through the shell; the text itself when it cannot be resolved.
bool ResolveIndirect(const AnsiStr& text, AnsiStr& resolved) {
  // The shell call takes and returns wide text, so the text is converted both ways. The output is
  // assigned only on success, which lets callers keep the original location after a failure.
  const QivGuiBase::WideStr source(text);
  WCHAR buffer[2048];
  if (SHLoadIndirectString(source.GetStr(), buffer, 2048, nullptr) != S_OK) return false;
  resolved = AnsiStr(QivGuiBase::WideStr(buffer));
  return true;
}

// The part of a text between separators, by position.
AnsiStr Slice(const AnsiStr& text, char separator, unsigned index) {
  const char* p = text.GetStr();
  for (unsigned i = 0; i < index; ++i) {
    p = strchr(p, separator);
    if (p == nullptr) return AnsiStr();
    ++p;
  }
  const char* end = strchr(p, separator);
  return end != nullptr ? AnsiStr(p, static_cast<unsigned>(end - p)) : AnsiStr(p);
}

// True for index 0 even on an empty text, so a loop over the slices runs at least once. It ends at
// the first index with too few separators before it.
bool HasSlice(const AnsiStr& text, char separator, unsigned index) {
  const char* p = text.GetStr();
  for (unsigned i = 0; i < index; ++i) {
    p = strchr(p, separator);
    if (p == nullptr) return false;
    ++p;
  }
  return true;
}

// http, https and mailto URLs without double quotes or control characters: the only ones handed on.
bool IsOpenableUrl(const AnsiStr& url, AnsiStr& scheme) {
  // Lowered first, so "HTTPS:" passes as well. The scheme is handed back even when the URL is
  // refused.
  scheme = Lower(QivGuiBase::UriReference(url).GetScheme());
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  for (const char* p = url.GetStr(); *p != 0; ++p) {
    // Unsigned, because bytes from 0x80 on could be negative as plain char and would then fail the
    // test against 0x20, refusing URLs with UTF-8 text.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

AnsiStr TypeGetDocDisplayname(const AnsiStr& type) { return QivTP::TypeGetString(type, ASSOCSTR_FRIENDLYDOCNAME); }

AnsiStr TypeGetAppDisplayname(const AnsiStr& type) { return QivTP::TypeGetString(type, ASSOCSTR_FRIENDLYAPPNAME); }

AnsiStr TypeGetDocIconLocation(const AnsiStr& type) {
  AnsiStr location = type;
  // Only extensions and "/" are looked up; any other text is taken as a location already, so
  // "D:\app.exe,0" comes back unchanged.
  if (type.GetStr()[0] == '.' || type == "/") location = QivTP::TypeGetString(type, ASSOCSTR_DEFAULTICON);
  // "%1" means that each file supplies its own icon, which gives no location for the type as a
  // whole; the associated application's icon stands in.
  if (location == "%1") location = QivTP::TypeGetString(type, ASSOCSTR_APPICONREFERENCE);
  if (location.GetStr()[0] == '@') {
    AnsiStr resolved;
    if (ResolveIndirect(location, resolved)) location = resolved;
  }
  return location;
}

AnsiStr TypeGetAppIconLocation(const AnsiStr& type, bool large, bool plated) {
  const AnsiStr location = QivTP::TypeGetString(type, ASSOCSTR_APPICONREFERENCE);
  // A location without "@" is no package resource and has no set of sized images to choose from,
  // so it is returned as it is.
  if (location.GetStr()[0] != '@') return location;
  AnsiStr resolved;
  if (!ResolveIndirect(location, resolved)) return location;
  return Internal::BestIconAsset(resolved, QivGuiGui::Icon::GetSize(large).width, plated);
}

AnsiStr GetFSAssociation(const AnsiStr& name) {
  const char* text = name.GetStr();
  const char* dot = strrchr(text, '.');
  // A leading dot does not start an extension: ".profile" stays whole, while "a.tar.gz" gives
  // ".gz" and "name." gives ".".
  if (dot == nullptr || dot == text) return name;
  return AnsiStr(dot);
}

bool IconAssetName::Parse(const AnsiStr& name, const AnsiStr& referenceBase) {
  // Cleared before the base is checked, so an object used for several names keeps nothing from the
  // previous one, even when Parse returns false.
  for (AnsiStr& q : qualifiers) q = AnsiStr();
  base = Slice(name, '.', 0);
  if (referenceBase.GetLen() != 0 && !SameNoCase(base, referenceBase)) return false;
  // A name without a dot is still a valid match; it simply has no qualifiers.
  if (!HasSlice(name, '.', 1)) return true;
  const AnsiStr second = Slice(name, '.', 1);
  for (unsigned i = 0; HasSlice(second, '_', i); ++i) {
    const AnsiStr part = Slice(second, '_', i);
    // Splits at the first dash, so later dashes belong to the value. A part without a dash is
    // skipped, which also covers "Logo.png", where the second slice is just the extension.
    const char* dash = strchr(part.GetStr(), '-');
    if (dash == nullptr) continue;
    const AnsiStr key(part.GetStr(), static_cast<unsigned>(dash - part.GetStr()));
    const AnsiStr value(dash + 1);
    if (value.GetLen() == 0) continue;
    for (unsigned k = 0; k < kQualifiers; ++k)
      if (SameNoCase(key, kQualifierNames[k])) qualifiers[k] = value;
  }
  return true;
}

int IconAssetName::Distance(const IconAssetName& reference, int wantedSize) {
  distance = -1;
  // These four must be equal, without case, and a missing qualifier equals only a missing one.
  // Scale is not compared, so images of different scale still compete.
  for (unsigned k : {kAltform, kContrast, kLayoutdir, kTheme})
    if (!SameNoCase(qualifiers[k], reference.qualifiers[k])) return distance;
  const char* size = qualifiers[kTargetsize].GetStr();
  long long target = 0;
  unsigned digits = 0;
  // Ten digits at most keep the sum far inside long long. "12345678901" leaves a digit unread, so
  // it fails the end test below and counts as no number.
  for (; size[digits] >= '0' && size[digits] <= '9' && digits < 10; ++digits) target = target * 10 + (size[digits] - '0');
  const bool number = digits > 0 && size[digits] == 0;
  const long long value = number ? target - wantedSize : -static_cast<long long>(wantedSize);
  // Ten digits can exceed an int, so large values are capped. For a wanted size of 40, target
  // sizes 32 and 48 give -8 and 8.
  distance = value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(value);
  return distance;
}

namespace Internal {

AnsiStr BestIconAsset(const AnsiStr& resolved, int wantedSize, bool plated) {
  IconAssetName reference;
  reference.file = resolved;
  reference.Parse(QivGuiBase::GetPathBasename(resolved), AnsiStr());
  // Has to follow Parse, which clears the qualifiers. It replaces the altform of the resolved
  // image, so the caller's choice decides: unplated images only, or only those without an altform.
  reference.qualifiers[IconAssetName::kAltform] = plated ? AnsiStr() : AnsiStr("unplated");
  const QivGuiBase::Directory folder(QivGuiBase::GetPathParent(resolved));
  QivGuiBase::Store<AnsiStr> names;
  if (!folder.GetContent(names, false, true)) return resolved;
  AnsiStr result = resolved;
  int best = -1;
  for (names.Reset(); names.ToNext();) {
    const AnsiStr name = QivGuiBase::GetPathTail(names.GetValue());
    IconAssetName candidate;
    candidate.file = QivGuiBase::GetSlashedPath(folder.GetName()) + name;
    if (!candidate.Parse(name, reference.base)) continue;
    const int distance = candidate.Distance(reference, wantedSize);
    // Images below the wanted size are negative and drop out; of equal distances the first listed
    // stays. For 40, sizes 16, 32 and 48 give -24, -8 and 8, so 48 wins. If none qualifies, the
    // resolved path remains the result.
    if (distance < 0 || (best >= 0 && distance >= best)) continue;
    best = distance;
    result = candidate.file;
    char line[64];
    snprintf(line, sizeof line, "|ICON|%04d|", distance);
    Trace(1, AnsiStr(line) + candidate.file + "|");
  }
  return result;
}

bool KnownBrowser(const AnsiStr& url, HRESULT* result, AnsiStr* error, HICON* icon) {
  // Cleared up front so that every failing return leaves a null handle.
  if (icon != nullptr) *icon = nullptr;
  const AnsiStr scheme = Lower(QivGuiBase::UriReference(url).GetScheme());
  if (scheme != "https" && scheme != "http") {
    // Only web schemes have a browser icon. When opening, the other schemes go on to
    // OpenDefaultBrowser, which accepts mailto and refuses the rest.
    if (icon != nullptr) return false;
    return OpenDefaultBrowser(url, result, error);
  }
  AssignErrorInfo(result, error);
  const AnsiStr executable = QivTP::TypeGetString(scheme, ASSOCSTR_EXECUTABLE);
  const AnsiStr program = Lower(QivGuiBase::GetPathTail(executable));
  for (const char* known : kKnownBrowsers) {
    if (program != known) continue;
    if (icon != nullptr) {
      *icon = QivGuiGui::NatGetIcon(executable, false);
      return *icon != nullptr;
    }
    return OpenDefaultBrowser(url, result, error);
  }
  if (icon != nullptr) return false;
  AnsiStr checkedScheme;
  // The scheme is already http or https here, so this refuses quotes and control characters before
  // the URL is placed in a command line.
  if (!IsOpenableUrl(url, checkedScheme)) {
    AssignErrorInfo(result, error, ERROR_INVALID_PARAMETER, "Unable to start replacement browser");
    return false;
  }
  Trace(1, AnsiStr("|target uri|") + url + "|");
  Trace(1, AnsiStr("|handled by|") + executable + "|");
  for (const char* known : kKnownBrowsers) {
    const QivGuiBase::File browser = QivGuiBase::File::Search(known);
    if (!browser.IsValid()) continue;
    Trace(1, AnsiStr("|replace by|") + browser.GetName() + "|");
    // The URL holds no double quote, so it stays one argument.
    if (QivGuiGui::NatExec(AnsiStr("\"") + browser.GetName() + "\" \"" + url + "\"")) return true;
  }
  AssignErrorInfo(result, error, GetLastError(), "Unable to start replacement browser");
  return false;
}

}  // namespace Internal

bool OpenDefaultBrowser(const AnsiStr& url, HRESULT* result, AnsiStr* error) {
  Trace(2, AnsiStr("|execute open verb for|") + url + "|");
  AssignErrorInfo(result, error);
  AnsiStr scheme;
  if (!IsOpenableUrl(url, scheme)) {
    AssignErrorInfo(result, error, ERROR_INVALID_PARAMETER, "Unable to start default browser");
    return false;
  }
  const QivGuiBase::WideStr wide(url);
  const HINSTANCE started = ShellExecuteW(nullptr, u"open", wide.GetStr(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW returns a number in the guise of a handle; values above 32 mean success.
  if (reinterpret_cast<uintptr_t>(started) > 32) return true;
  AssignErrorInfo(result, error, GetLastError(), "Unable to start default browser");
  return false;
}

bool OpenKnownBrowser(const AnsiStr& url, HRESULT* result, AnsiStr* error) {
  return Internal::KnownBrowser(url, result, error, nullptr);
}

QivGuiGui::Icon GetKnownBrowserIcon(const AnsiStr& url) {
  HICON icon = nullptr;
  // The handle is used only when the call returns true, which for an icon request means it is not
  // null.
  if (Internal::KnownBrowser(url, nullptr, nullptr, &icon)) return QivGuiGui::Icon(icon, false);
  return QivGuiGui::Icon();
}

}  // namespace KroBase

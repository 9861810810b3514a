/*
 * Joins, splits, trims and shortens texts, wraps HTML for the clipboard, and turns system error
 * codes into HRESULTs with readable messages. Join and Annotate rest on JoinSuffix, which sets a
 * separator only between two non-empty parts. Error codes pass through HrFromSystem first and get
 * their message from the result; when the system has no text, one path yields "Unknown error" and
 * the other an empty text. The variants that take no code read the thread's last error, so call
 * them right after the failed call, before anything can overwrite it.
 */
#include "clients/kro/base/text/texthelpers.h"

#include <array>
#include <cstring>

namespace KroBase {

using QivGuiBase::AnsiSubStr;

namespace {

// Also serves as a marker: Annotate and GetCleanMessage compare with it and drop it, so every use
// must keep the same wording.
constexpr const char kUnknownError[] = "Unknown error";

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The part enclosed in open and close, each unless it is the zero character; empty for an empty part.
AnsiStr Enclose(const AnsiStr& part, char open, char close) {
  AnsiStr enclosed;
  if (part.GetLen() == 0) return enclosed;
  if (open != 0) enclosed += open;
  enclosed += part;
  if (close != 0) enclosed += close;
  return enclosed;
}

// The system's message of the code in the user's default language, without the code behind it,
// trimmed and without trailing punctuation.
AnsiStr SystemMessage(DWORD code) {
  return QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(code, nullptr, nullptr, false, 0, 1));
}

// The clean message of an HRESULT; "Unknown error" when the system has no text.
AnsiStr CleanHResultMessage(HRESULT code) {
  AnsiStr message = SystemMessage(static_cast<DWORD>(code));
  if (message.GetLen() == 0) message = kUnknownError;
  return message;
}

// The error text is set on both paths, so a message from an earlier failure does not survive a
// success.
HRESULT Conditional(AnsiStr& error, bool holds, HRESULT code) {
  if (!holds) {
    error.Clear();
    return S_OK;
  }
  error = CleanHResultMessage(code);
  return code;
}

// The value in nine digits with leading zeros; the caller keeps it below 10^9.
std::array<char, 10> NineDigits(uint64_t value) {
  // The tenth byte stays zero and ends the text, which lets data() be passed as a C string. Digits
  // fill from the right: 187 becomes "000000187".
  std::array<char, 10> digits{};
  for (int i = 8; i >= 0; --i) {
    digits[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return digits;
}

}  // namespace

AnsiStr Join(const AnsiStr& a, const AnsiStr& b) {
  AnsiStr result = a;
  JoinSuffix(b, ' ', 0, 0, result);
  return result;
}

// Puts the part before the text: "x" with a blank and round brackets before "y" gives "(x) y". An
// empty part leaves the text unchanged, without brackets or separator, and returns false.
bool JoinPrefix(const AnsiStr& part, char separator, char open, char close, AnsiStr& text) {
  AnsiStr result = Enclose(part, open, close);
  if (result.GetLen() != 0 && text.GetLen() != 0 && separator != 0) result += separator;
  result += text;
  text = result;
  return part.GetLen() != 0;
}

bool JoinSuffix(const AnsiStr& part, char separator, char open, char close, AnsiStr& text) {
  const AnsiStr enclosed = Enclose(part, open, close);
  AnsiStr result = text;
  if (enclosed.GetLen() != 0 && result.GetLen() != 0 && separator != 0) result += separator;
  result += enclosed;
  text = result;
  return part.GetLen() != 0;
}

void Split(char separator, const AnsiStr& text, AnsiStr& head, AnsiStr& tail) {
  // head or tail may be the text itself.
  const AnsiStr whole = text;
  const unsigned at = whole.Find(separator);
  // Without the separator both results are the whole text. Otherwise it lands in neither:
  // "user@host" split at '@' gives "user" and "host".
  if (at >= whole.GetLen()) {
    head = whole;
    tail = whole;
    return;
  }
  head = whole.Copy(at);
  tail = whole.GetTail(at + 1);
}

bool ClearPrefix(const AnsiStr& prefix, AnsiStr& text) {
  // An empty prefix counts as present, so the text is still cleaned and true returned. On false
  // the text is untouched.
  const unsigned n = prefix.GetLen();
  if (text.GetLen() < n) return false;
  if (n != 0 && AnsiStr::NCompare(text, prefix, n, true) != 0) return false;
  text = QivGuiBase::CleanStr(text.GetTail(n));
  return true;
}

bool ClearSuffix(const AnsiStr& suffix, AnsiStr& text) {
  const unsigned n = suffix.GetLen();
  const unsigned length = text.GetLen();
  if (length < n) return false;
  // The pointer starts at the last n bytes and runs to the terminator, so a plain comparison
  // covers exactly the suffix.
  if (n != 0 && AnsiStr::Compare(text.GetStr() + (length - n), suffix, true) != 0) return false;
  text = QivGuiBase::CleanStr(text.Copy(length - n));
  return true;
}

WideStr RemoveCodeUnits(uint32_t count, const WideStr& text) {
  const uint64_t length = text.GetLen();
  // Five more units go than asked, to pay for " ... ": 20 units less 5 keep 10, and with the mark
  // make 15. If nothing can be kept, the mark alone is returned. The sum is 64-bit so that a huge
  // count does not wrap.
  const uint64_t keep = uint64_t{count} + 5 < length ? length - count - 5 : 0;
  const char16_t* units = text.GetStr();
  // The head ends before, the tail starts after, a pair that the cut would split.
  uint64_t head = keep / 2;
  // Each side that would split a pair gives up its half, so the result can be up to two units
  // shorter than asked.
  if (head > 0 && IsHighSurrogate(units[head - 1]) && IsLowSurrogate(units[head])) --head;
  uint64_t tailStart = length - (keep - keep / 2);
  if (tailStart > 0 && tailStart < length && IsLowSurrogate(units[tailStart]) &&
      IsHighSurrogate(units[tailStart - 1]))
    ++tailStart;
  WideStr result(units, static_cast<unsigned>(head));
  result += u" ... ";
  result += WideStr(units + tailStart, static_cast<unsigned>(length - tailStart));
  return result;
}

AnsiStr GetListDisplayText(const QivGuiBase::Store<AnsiStr>& list) {
  AnsiStr result;
  bool first = true;
  for (const auto* node = list.Get(1); node != nullptr; node = node->next) {
    if (!first) {
      result += ", ";
      // Tested before an item is added, never within one, so the result can pass 60 and a single
      // long item is shown whole. A list cut short ends in ", ...".
      if (result.GetLen() > 60) {
        result += "...";
        break;
      }
    }
    first = false;
    result += node->value;
  }
  return result;
}

AnsiStr WrapHtmlFragment(const AnsiStr& fragment) {
  static constexpr char kHead[] =
      "Version:1.0\r\n"
      "StartHTML:000000000\r\n"
      "EndHTML:000000000\r\n"
      "StartFragment:000000000\r\n"
      "EndFragment:000000000\r\n";
  static constexpr char kDocument[] =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD W3 HTML//EN\">\r\n"
      "<HTML>\r\n"
      "<BODY>\r\n"
      "<!--StartFragment-->";
  static constexpr char kTail[] =
      "<!--EndFragment-->\r\n"
      "</BODY>\r\n"
      "</HTML>\r\n";
  constexpr uint64_t kHeadLen = sizeof kHead - 1;
  constexpr uint64_t kDocumentLen = sizeof kDocument - 1;
  constexpr uint64_t kTailLen = sizeof kTail - 1;
  // The offsets count bytes from the start of the header. The fields have a fixed width, so all
  // are known before any is written: "hello" gives StartHTML 101, StartFragment 187, EndFragment
  // 192 and EndHTML 230.
  const uint64_t startFragment = kHeadLen + kDocumentLen;
  const uint64_t endFragment = startFragment + fragment.GetLen();
  const uint64_t endHtml = endFragment + kTailLen;
  // Every offset is at most endHtml; one of ten digits has no room in its field.
  if (endHtml > 999999999u) {
    // The code is already a failing HRESULT, so a later HrFromSystem passes it on unchanged.
    SetLastError(static_cast<DWORD>(DISP_E_OVERFLOW));
    return AnsiStr();
  }
  AnsiStr result(kHead);
  result += kDocument;
  result += fragment;
  result += kTail;
  if (result.GetLen() != endHtml) return AnsiStr();  // a part could not be had
  // Each field's digits follow its name, the field before it and its line end.
  const unsigned startHtmlField = static_cast<unsigned>(std::strlen("Version:1.0\r\nStartHTML:"));
  const unsigned endHtmlField = startHtmlField + static_cast<unsigned>(std::strlen("000000000\r\nEndHTML:"));
  const unsigned startFragmentField = endHtmlField + static_cast<unsigned>(std::strlen("000000000\r\nStartFragment:"));
  const unsigned endFragmentField = startFragmentField + static_cast<unsigned>(std::strlen("000000000\r\nEndFragment:"));
  result.Overwrite(startHtmlField, NineDigits(kHeadLen).data());
  result.Overwrite(endHtmlField, NineDigits(endHtml).data());
  result.Overwrite(startFragmentField, NineDigits(startFragment).data());
  result.Overwrite(endFragmentField, NineDigits(endFragment).data());
  return result;
}

AnsiStr Annotate(const AnsiStr& text, const AnsiStr& annotation) {
  AnsiStr result = text;
  JoinSuffix(annotation, ' ', '(', ')', result);
  return result;
}

AnsiStr Annotate(const AnsiStr& text, int32_t code) {
  AnsiStr message = CleanHResultMessage(code);
  // A code without a system text leaves the text bare instead of adding "(Unknown error)".
  if (message == kUnknownError) message.Clear();
  return Annotate(text, message);
}

AnsiStr GetCleanMessage(const AnsiStr& message, char end) {
  AnsiStr clean = QivGuiBase::CleanStrPunct(message);
  if (clean.GetLen() == 0 || clean == kUnknownError) return AnsiStr();
  // The end character follows only a real message, so an empty result stays empty.
  if (end != 0) clean += end;
  return clean;
}

AnsiStr GetCleanErrorMessage(HRESULT code, char end) {
  return GetCleanMessage(QivGuiBase::GetErrorMessage(static_cast<DWORD>(code), nullptr, nullptr, false, 0, 1), end);
}

HRESULT HrFromSystem() { return HrFromSystem(GetLastError()); }

HRESULT HrFromSystem(DWORD code) {
  // Zero would read as success, so it becomes a general failure. Negative codes are HRESULTs
  // already and pass through; others are wrapped as Win32 codes, 5 becoming 0x80070005.
  if (code == 0) return E_FAIL;
  if (static_cast<int32_t>(code) < 0) return static_cast<HRESULT>(code);
  return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

HRESULT HrFromSystem(AnsiStr& error) {
  const HRESULT code = HrFromSystem(GetLastError());
  error = CleanHResultMessage(code);
  return code;
}

HRESULT HrFromAlloc(AnsiStr& error, const void* pointer) { return Conditional(error, pointer == nullptr, E_OUTOFMEMORY); }

HRESULT HrFromCancel(AnsiStr& error, bool cancelled) {
  return Conditional(error, cancelled, HrFromSystem(static_cast<DWORD>(ERROR_CANCELLED)));
}

HRESULT HrFromTimeout(AnsiStr& error, bool timedOut) {
  return Conditional(error, timedOut, HrFromSystem(static_cast<DWORD>(ERROR_TIMEOUT)));
}

void AssignErrorInfo(HRESULT* result, AnsiStr* error) {
  if (result != nullptr) *result = S_OK;
  if (error != nullptr) error->Clear();
}

void AssignErrorInfo(HRESULT* result, AnsiStr* error, DWORD code, const char* message) {
  // A code of 0 also comes out as E_FAIL here; success is reported by the overload without a code.
  const HRESULT converted = HrFromSystem(code);
  if (result != nullptr) *result = converted;
  if (error == nullptr) return;
  AnsiStr text = message;
  const AnsiStr clean = GetCleanErrorMessage(converted, 0);
  if (clean.GetLen() != 0) {
    text += " (";
    text += clean;
    text += ')';
  }
  *error = text;
}

HRESULT ReturnComText(const WideStr& text, WCHAR** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const unsigned length = text.GetLen();
  if (length == 0) return OLE_E_BLANK;
  // The buffer passes to the caller, who frees it with CoTaskMemFree. The extra unit holds the
  // terminator, which the copy below includes.
  auto* buffer = static_cast<WCHAR*>(CoTaskMemAlloc((static_cast<SIZE_T>(length) + 1) * sizeof(WCHAR)));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  std::memcpy(buffer, text.GetStr(), (static_cast<size_t>(length) + 1) * sizeof(WCHAR));
  *out = buffer;
  return S_OK;
}

}  // namespace KroBase

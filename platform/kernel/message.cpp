// FormatMessage: the template (a system text or the caller's), its escapes and inserts, line breaks
// and the output buffer. One engine works in UTF-16; the A form converts at its edges through CP_ACP.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "plat/error.h"
#include "plat/message.h"
#include "plat/nls.h"
#include "plat/module.h"
#include "plat/resource.h"
#include "kernel/ressection.h"

namespace QivPlat {

// Returns null for a code without a text; FindTemplate relies on that to report a missing message.
const char16_t* SystemMessageText(DWORD code);  // message_table.cpp

namespace {

// Insert numbers have at most two digits, so 99 is the highest that ReadInsertNumber can return
// and the size that the value array needs.
constexpr int kMaxInserts = 99;

// Converts in two passes, first to measure and then to fill. With count -1 the input must end in a
// zero and the measured length includes it: "abc" gives 4 units, and the last is dropped. With an
// explicit count nothing is dropped. Null input or a failed conversion gives an empty string.
std::u16string FromCodePage(const char* text, int count = -1) {
  std::u16string out;
  if (text == nullptr) return out;
  int n = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, text, count, out.data(), n);
  if (count < 0 && !out.empty()) out.pop_back();  // the terminator
  return out;
}

// Where insert values come from: an array, or the values of a va_list read in order, each taken as
// pointer-sized. The va_list is read only as far as the highest insert the template uses.
class Arguments {
 public:
  Arguments(const DWORD_PTR* array, va_list* list) : array_(array), list_(list) {}
  bool Present() const { return array_ != nullptr || list_ != nullptr; }
  // Must run before Get when the values come from a va_list, because the slots stay zero until
  // then. Works on a copy, so the caller's list is not advanced. An array needs no preparation and
  // is indexed directly.
  void Prepare(int highest) {
    if (array_ != nullptr || list_ == nullptr) return;
    va_list copy;
    va_copy(copy, *list_);
    for (int i = 0; i < highest; ++i) values_[i] = va_arg(copy, DWORD_PTR);
    va_end(copy);
  }
  // Index is 1-based, as in the template: %1 is element 0. It must lie between 1 and 99, and for a
  // list no higher than what Prepare was given.
  DWORD_PTR Get(int index) const { return array_ != nullptr ? array_[index - 1] : values_[index - 1]; }

 private:
  const DWORD_PTR* array_;
  va_list* list_;
  DWORD_PTR values_[kMaxInserts] = {};
};

// Reads %N at text[i] (the '%' already passed); returns the insert number or 0.
int ReadInsertNumber(std::u16string_view text, size_t& i) {
  if (i >= text.size() || text[i] < u'1' || text[i] > u'9') return 0;
  int n = text[i++] - u'0';
  if (i < text.size() && text[i] >= u'0' && text[i] <= u'9') n = n * 10 + (text[i++] - u'0');
  return n;
}

// Tells Arguments how many values to read, since a va_list does not know its own length. "%2 %1"
// gives 2.
int HighestInsert(std::u16string_view text) {
  int highest = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    size_t j = i + 1;
    int n = ReadInsertNumber(text, j);
    if (n > highest) highest = n;
    // After a number, j - 1 is its last digit and the loop's increment moves on. Otherwise the
    // character after the percent sign is skipped, so "%%1" counts as an escaped percent followed
    // by a plain 1, not as insert 1.
    i = n != 0 ? j - 1 : i + 1;  // also steps over an escaped character
  }
  return highest;
}

// Width counts UTF-16 units and is a minimum: a longer value goes out whole, and -1 means no width
// was given.
void Pad(std::u16string& out, std::u16string_view value, int width, bool left) {
  size_t pad = width > 0 && static_cast<size_t>(width) > value.size() ? static_cast<size_t>(width) - value.size() : 0;
  if (!left) out.append(pad, u' ');
  out.append(value);
  if (left) out.append(pad, u' ');
}

// One insert with its printf conversion (directive is the text between the exclamation marks, "s" when
// none was given). False for a conversion the engine does not take.
bool FormatInsert(std::u16string& out, std::u16string_view directive, DWORD_PTR value, bool wide) {
  std::string flags;
  size_t i = 0;
  while (i < directive.size() && std::u16string_view(u"-+ #0").find(directive[i]) != std::u16string_view::npos)
    flags.push_back(static_cast<char>(directive[i++]));
  // Reads an optional decimal number, leaving -1 when there are no digits. A star is refused,
  // because it would take its width or precision from a further argument. The limit in the loop
  // stops the value from overflowing; digits left unread then fail the length check further down.
  auto number = [&](int& into) {
    into = -1;
    if (i < directive.size() && directive[i] == u'*') return false;
    if (i < directive.size() && directive[i] >= u'0' && directive[i] <= u'9') into = 0;
    while (i < directive.size() && directive[i] >= u'0' && directive[i] <= u'9' && into < 100000) into = into * 10 + (directive[i++] - u'0');
    return true;
  };
  int width = -1;
  int precision = -1;
  if (!number(width)) return false;
  if (i < directive.size() && directive[i] == u'.') {
    ++i;
    if (!number(precision)) return false;
    // A dot without digits means precision 0, as in printf, so "%1!.s!" shows no characters.
    if (precision < 0) precision = 0;
  }
  bool big = false;   // 64-bit integer
  int charSize = 0;   // 1 narrow, 2 wide, 0 as the conversion letter says
  std::u16string_view rest = directive.substr(i);
  if (rest.substr(0, 3) == u"I64" || rest.substr(0, 2) == u"ll") {
    big = true;
    i += rest[0] == u'I' ? 3 : 2;
  } else if (rest.substr(0, 3) == u"I32") {
    i += 3;
  } else if (!rest.empty() && rest[0] == u'I') {
    big = sizeof(DWORD_PTR) == 8;
    ++i;
  } else if (!rest.empty() && (rest[0] == u'h' || rest[0] == u'l' || rest[0] == u'w')) {
    // Only text and character conversions use this. For integers h, l and w are accepted without
    // effect, so "ld" prints a 32-bit value, matching the Windows long.
    charSize = rest[0] == u'h' ? 1 : 2;
    ++i;
  }
  // Exactly one character, the conversion letter, must remain. This rejects an empty rest as well
  // as trailing characters and makes the index below valid.
  if (i + 1 != directive.size()) return false;
  char16_t conversion = directive[i];
  bool left = flags.find('-') != std::string::npos;
  switch (conversion) {
    case u's':
    case u'S': {
      // Without a size prefix, lower case follows the calling form and upper case takes the
      // opposite: s is wide text in the W form and narrow in the A form, S the reverse.
      bool wideText = charSize != 0 ? charSize == 2 : ((conversion == u's') == wide);
      std::u16string text;
      if (value == 0) {
        text = u"(null)";
      } else if (wideText) {
        text = reinterpret_cast<const char16_t*>(value);
      } else {
        text = FromCodePage(reinterpret_cast<const char*>(value));
      }
      std::u16string_view shown(text);
      // Precision cuts after conversion, so it counts UTF-16 units even when the argument was
      // narrow.
      if (precision >= 0 && shown.size() > static_cast<size_t>(precision)) shown = shown.substr(0, static_cast<size_t>(precision));
      Pad(out, shown, width, left);
      return true;
    }
    case u'c':
    case u'C': {
      bool wideChar = charSize != 0 ? charSize == 2 : ((conversion == u'c') == wide);
      char16_t c = static_cast<char16_t>(value);
      if (!wideChar) {
        char narrow = static_cast<char>(value);
        // The explicit count of 1 is needed because a single char has no terminator to stop at.
        std::u16string converted = FromCodePage(&narrow, 1);
        c = converted.empty() ? u'?' : converted[0];
      }
      Pad(out, std::u16string_view(&c, 1), width, left);
      return true;
    }
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o':
    case u'p': {
      // Appended in place: a temporary made by "%" + flags is misread at -O3 as an overlapping copy.
      std::string format(1, '%');
      format += flags;
      if (width >= 0) format += std::to_string(width);
      if (precision >= 0) {
        format += '.';
        format += std::to_string(precision);
      }
      char buffer[160];
      if (conversion == u'p') {
        // Pointers are printed as upper-case hexadecimal digits without a prefix of their own.
        format += "llX";
        std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<unsigned long long>(value));
      } else if (conversion == u'd' || conversion == u'i') {
        format += "lld";
        // Unless 64 bits were asked for, only the low half of the slot counts, sign-extended:
        // 0xFFFFFFFF prints as -1 with d but as 4294967295 with I64d.
        long long v = big ? static_cast<long long>(static_cast<int64_t>(value))
                          : static_cast<long long>(static_cast<int32_t>(static_cast<uint32_t>(value)));
        std::snprintf(buffer, sizeof buffer, format.c_str(), v);
      } else {
        format += "ll";
        format.push_back(static_cast<char>(conversion));
        unsigned long long v = big ? static_cast<unsigned long long>(value)
                                   : static_cast<unsigned long long>(static_cast<uint32_t>(value));
        std::snprintf(buffer, sizeof buffer, format.c_str(), v);
      }
      for (const char* p = buffer; *p; ++p) out.push_back(static_cast<char16_t>(*p));
      return true;
    }
    default:
      return false;
  }
}

// Breaks lines longer than width at their last blank (or at the width when there is none).
std::u16string Wrap(const std::u16string& text, size_t width) {
  std::u16string out;
  size_t lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == u'\n') {
      lineStart = out.size();
      continue;
    }
    if (out.size() - lineStart > width) {
      size_t blank = out.find_last_of(u' ', out.size() - 1);
      // A blank at the very start of a line does not count, since breaking there would leave an
      // empty line.
      if (blank != std::u16string::npos && blank > lineStart) {
        out.replace(blank, 1, u"\r\n");
        // The replaced blank became two units, so the new line starts two past it.
        lineStart = blank + 2;
      } else {
        // No usable blank: the break goes in front of the unit that overflowed, which then becomes
        // the first of the new line.
        out.insert(out.size() - 1, u"\r\n");
        lineStart = out.size() - 1;
      }
    }
  }
  return out;
}

// Expands the template; false with the last error set when an insert cannot be made.
bool Expand(std::u16string_view text, DWORD flags, Arguments& args, bool wide, std::u16string& out) {
  const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
  // The list is read up front in one go, because a template may use its inserts in any order or
  // more than once.
  if (!ignoreInserts) args.Prepare(HighestInsert(text));
  for (size_t i = 0; i < text.size();) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      size_t breakLength = (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
      // With a width given, line breaks in the template turn into spaces so that the text can be
      // reflowed. A break written as %n is added below and survives.
      if (width == 0) out.append(text.substr(i, breakLength));
      else out.push_back(u' ');
      i += breakLength;
      continue;
    }
    // A percent sign at the very end has nothing to escape and is copied as it is.
    if (c != u'%' || i + 1 >= text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t start = i++;
    char16_t next = text[i];
    // %0 ends the message here, and what has been expanded so far is the successful result.
    if (next == u'0') return true;
    int number = ReadInsertNumber(text, i);
    if (number == 0) {
      switch (next) {
        case u'n': out.append(u"\r\n"); break;
        case u'r': out.push_back(u'\r'); break;
        case u't': out.push_back(u'\t'); break;
        default: out.push_back(next); break;  // %%, %., %!, "% " and any other: the character itself
      }
      // Only the escape paths need this step, as ReadInsertNumber leaves i on the character when
      // it finds no number.
      ++i;
      continue;
    }
    std::u16string_view directive = u"s";
    if (i < text.size() && text[i] == u'!') {
      size_t end = text.find(u'!', i + 1);
      // An unclosed directive is an error even when inserts are ignored, because its end must be
      // known to copy or skip it.
      if (end == std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      directive = text.substr(i + 1, end - i - 1);
      i = end + 1;
    }
    if (ignoreInserts) {
      // Copies the insert as written, including a directive such as !d!. Escapes like %n are still
      // expanded in this mode.
      out.append(text.substr(start, i - start));
      continue;
    }
    // Present is tested before Get, so a template that needs values fails when the caller passed
    // none. "%1!!" fails on its empty directive.
    if (!args.Present() || directive.empty() || !FormatInsert(out, directive, args.Get(number), wide)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  return true;
}

// The message of a module's message table (id 1); false with the last error set when there is none.
bool ModuleMessage(HMODULE module, DWORD messageId, std::u16string& text) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_MESSAGETABLE));
  if (resource == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  const auto* table = static_cast<const unsigned char*>(LockResource(LoadResource(module, resource)));
  const size_t size = SizeofResource(module, resource);
  size_t offset = 0, length = 0;
  bool unicode = false, damaged = false;
  if (table == nullptr || !FindMessageEntry(table, size, messageId, offset, length, unicode, damaged)) {
    // Tells a table that cannot be parsed apart from a valid one that simply lacks the message.
    SetLastError(damaged ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_MR_MID_NOT_FOUND);
    return false;
  }
  if (unicode) {
    text.resize(length / 2);
    // Copies whole units only: an odd length of 7 bytes gives 3 units and 6 bytes. memcpy also
    // avoids reading the resource through a pointer that may not be aligned for char16_t.
    std::memcpy(text.data(), table + offset, text.size() * 2);
  } else {
    // Zero is handled separately because MultiByteToWideChar treats a count of 0 as an error.
    text = length == 0 ? std::u16string() : FromCodePage(reinterpret_cast<const char*>(table + offset), static_cast<int>(length));
  }
  return true;
}

// The template for the flags; false with the last error set when there is none.
bool FindTemplate(DWORD flags, LPCVOID source, DWORD messageId, bool wide, std::u16string& storage,
                  std::u16string_view& text) {
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (source == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (wide) {
      // The caller's string is viewed without a copy, so it must be zero-terminated and stay valid
      // during the call.
      text = static_cast<const char16_t*>(source);
    } else {
      storage = FromCodePage(static_cast<const char*>(source));
      text = storage;
    }
    return true;
  }
  const bool fromModule = (flags & FORMAT_MESSAGE_FROM_HMODULE) != 0;
  const bool fromSystem = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
  if (!fromModule && !fromSystem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (fromModule) {
    if (ModuleMessage(static_cast<HMODULE>(const_cast<void*>(source)), messageId, storage)) {
      text = storage;
      return true;
    }
    // With both flags set, a failed module lookup falls through to the system texts; otherwise the
    // error set by ModuleMessage stands.
    if (!fromSystem) return false;
  }
  const char16_t* found = SystemMessageText(messageId);
  if (found == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return false;
  }
  text = found;
  return true;
}

bool Compose(DWORD flags, LPCVOID source, DWORD messageId, va_list* arguments, bool wide, std::u16string& out) {
  std::u16string storage;
  std::u16string_view text;
  if (!FindTemplate(flags, source, messageId, wide, storage, text)) return false;
  // With this flag the parameter is not a va_list but a pointer to an array of pointer-sized
  // values, so just one of the two sources is given to Arguments. A null pointer leaves both
  // empty.
  const DWORD_PTR* array = (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? reinterpret_cast<const DWORD_PTR*>(arguments) : nullptr;
  Arguments args(array, array != nullptr ? nullptr : arguments);
  if (!Expand(text, flags, args, wide, out)) return false;
  DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // The full mask value means no maximum: Expand has already turned template breaks into spaces,
  // but no new ones are inserted.
  if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) out = Wrap(out, width);
  return true;
}

// Hands out count units of T (the terminator added) as the flags say.
template <class T>
DWORD Deliver(DWORD flags, T* buffer, DWORD size, const T* data, size_t count) {
  // Keeps count + 1, which includes the terminator, within the range of a DWORD.
  if (count >= 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // In this mode buffer is really the address of the caller's pointer, passed under the type of a
  // text pointer; the text itself is never written there.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // An empty text gives 0, which callers take for failure and so would never free a block.
    if (count == 0) {
      *reinterpret_cast<T**>(buffer) = nullptr;
      SetLastError(ERROR_SUCCESS);
      return 0;
    }
    // Size acts as a minimum here: 5 units with size 0 allocate 6, with size 100 they allocate
    // 100.
    size_t units = count + 1 > size ? count + 1 : size;
    T* block = static_cast<T*>(std::malloc(units * sizeof(T)));
    if (block == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(block, data, count * sizeof(T));
    block[count] = 0;
    *reinterpret_cast<T**>(buffer) = block;
  } else {
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // The terminator needs room too, so 5 units require a size of 6. On failure nothing is
    // written, not even a shortened text.
    if (size < count + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, data, count * sizeof(T));
    buffer[count] = 0;
  }
  // The terminator is not counted, so 0 can also mean an empty text that was delivered
  // successfully.
  return static_cast<DWORD>(count);
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

// The language id is not looked at: every language gets the English text, the only one there is.
DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                            va_list* arguments) {
  (void)languageId;
  std::u16string out;
  if (!Compose(flags, source, messageId, arguments, true, out)) return 0;
  return Deliver<WCHAR>(flags, buffer, size, out.data(), out.size());
}

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                            va_list* arguments) {
  (void)languageId;
  std::u16string out;
  if (!Compose(flags, source, messageId, arguments, false, out)) return 0;
  std::string narrow;
  // An empty text skips the conversion, since WideCharToMultiByte rejects a length of 0.
  if (!out.empty()) {
    // Converting before delivery means that size is checked against the bytes of the code page, of
    // which one UTF-16 unit may need several.
    int n = WideCharToMultiByte(CP_ACP, 0, out.data(), static_cast<int>(out.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return 0;
    narrow.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, 0, out.data(), static_cast<int>(out.size()), narrow.data(), n, nullptr, nullptr);
  }
  return Deliver<CHAR>(flags, buffer, size, narrow.data(), narrow.size());
}

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  // Zero-filling is the only option accepted; other flags, such as movable memory, are refused
  // instead of being ignored.
  if (flags & ~LMEM_ZEROINIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A request for 0 bytes becomes 1, because malloc and calloc may return null for 0 and that
  // would look like running out of memory.
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

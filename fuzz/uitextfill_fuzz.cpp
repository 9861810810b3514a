// User-interface texts with the caller's arguments put in: the texts are data (the web application
// stores overrides), so any text must fill without reading past its end or an argument the caller did
// not give. The result is checked against a plain model of the rule on std::string, and a text
// without "%" comes back unchanged.
#include <cstring>
#include <string>
#include <vector>

#include "clients/common/texts/textfill.h"
#include "fuzz/fuzzcheck.h"

namespace {

struct Argument {
  bool number;
  std::string text;
  uint32_t value;
  std::string Shown() const { return number ? std::to_string(value) : text; }
};

std::string Model(const std::string& t, const std::vector<Argument>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '%') {
      out += t[i++];
      continue;
    }
    const char k = i + 1 < t.size() ? t[i + 1] : 0;
    if (k == '%') {
      out += '%';
      i += 2;
      continue;
    }
    if ((k == 's' || k == 'u') && next < args.size() && args[next].number == (k == 'u')) {
      out += args[next++].Shown();
      i += 2;
      continue;
    }
    if (k >= '1' && k <= '9') {
      size_t j = i + 2;
      size_t n = static_cast<size_t>(k - '0');
      if (j < t.size() && t[j] >= '0' && t[j] <= '9') n = n * 10 + static_cast<size_t>(t[j++] - '0');
      const char after = j < t.size() ? t[j] : 0;
      const char kind = j + 1 < t.size() ? t[j + 1] : 0;
      if (after == '$' && kind == 's' && n <= args.size() && !args[n - 1].number) {
        out += args[n - 1].text;
        i = j + 2;
        continue;
      }
      if (after != '$' && n <= args.size()) {
        out += args[n - 1].Shown();
        i = j;
        continue;
      }
    }
    out += '%';
    ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Bytes bytes(data, size);
  const unsigned count = bytes.Byte() % 13;
  std::vector<Argument> args;
  for (unsigned i = 0; i < count; ++i) {
    Argument a{bytes.Flag(), {}, 0};
    if (a.number) {
      a.value = bytes.U32();
    } else {
      a.text = std::string(1 + bytes.Byte() % 4, static_cast<char>('a' + i));
      if (bytes.Flag()) a.text += "%s%1$s";
    }
    args.push_back(a);
  }
  const std::string text = bytes.Rest();
  if (std::memchr(text.data(), 0, text.size()) != nullptr) return 0;
  std::vector<CX::TextArgument> given;
  for (const Argument& a : args) given.push_back(a.number ? CX::TextArgument(a.value) : CX::TextArgument(a.text.c_str()));
  const QivGuiBase::AnsiStr filled =
      CX::FillText(QivGuiBase::AnsiStr(text.c_str()), given.data(), static_cast<uint32_t>(given.size()));
  const std::string got(filled.GetStr(), filled.GetLen());
  FUZZ_CHECK(got == Model(text, args));
  if (text.find('%') == std::string::npos) FUZZ_CHECK(got == text);
  return 0;
}

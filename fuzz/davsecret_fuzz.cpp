// The stored secret of a DAV collection as the credential store gives it back (any program of the
// user can write it): user name and password come only from a dictionary of two texts, and the trace
// of a refused secret never carries its bytes. The identities text of a document request is traced
// piece by piece, its offsets within the text.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "clients/online/wincx/login/davcollection.h"
#include "clients/online/wincx/opening/docstart.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

bool Keep(const char* line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.emplace_back(line);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  static const bool handler = (QivGuiTrace::TraceSetStrHandler(&Keep), true);
  (void)handler;
  g_lines.clear();
  AnsiStr user("before"), password("before");
  CX::ParseSecretValue(AnsiStr(input.c_str()), user, password);
  if (user.GetLen() > 0 || password.GetLen() > 0) {
    FUZZ_CHECK(input.find('{') != std::string::npos);
  }
  // A refused secret is traced by a reason of fixed words: a type's name or the parser's message,
  // never a piece of the secret in brackets.
  const std::string invalid = "stored secret value is invalid|";
  for (const std::string& line : g_lines) {
    const size_t at = line.find(invalid);
    if (at == std::string::npos) continue;
    FUZZ_CHECK(user.GetLen() == 0 && password.GetLen() == 0);
    const size_t from = at + invalid.size();
    const size_t end = line.find('|', from);
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(line.substr(from, end - from).find(" [") == std::string::npos);
  }
  g_lines.clear();
  CX::TraceIdentities(AnsiStr(input.c_str()), static_cast<int64_t>(size));
  FUZZ_CHECK(!g_lines.empty());
  return 0;
}

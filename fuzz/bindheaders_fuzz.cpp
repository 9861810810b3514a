// A response head as the URL-moniker binding hands it to the binding callback, and the address it
// traces: whatever the text, every stored header has a non-empty name, a head without escapes
// stores no line break, and no query value of the address reaches the trace. (Escaped line breaks
// are unescaped into values, as the callback's unescaping of values asks.)
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/source/combind/bindprogressor.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

std::string g_bindFuzzQuery;
bool g_bindFuzzLeaked = false;

bool WatchBindTrace(const char* line) {
  const std::string text = line;
  if (text.find("BindProgressor: args [") != std::string::npos && !g_bindFuzzQuery.empty()) {
    // Every value is masked: the line holds no "=" that is not followed by "***".
    for (size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1))
      if (text.compare(at + 1, 3, "***") != 0) g_bindFuzzLeaked = true;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static const bool traced = [] {
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(&WatchBindTrace);
    return true;
  }();
  (void)traced;
  std::u16string head(size / 2, u'\0');
  if (!head.empty()) std::memcpy(head.data(), data, head.size() * 2);
  for (char16_t& unit : head)
    if (unit == 0) unit = u' ';
  QivGuiBase::KVMap headers;
  QivTP::BindProgressor::AssignResHeaders(QivGuiBase::WideStr(head.c_str()), headers);
  QivGuiBase::Array<QivGuiBase::AnsiStr> keys = headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = headers.GetValues();
  const bool escapes = head.find(u'%') != std::u16string::npos;
  for (int i = 0; i < static_cast<int>(keys.GetCount()); ++i) {
    FUZZ_CHECK(keys[i].GetLen() != 0);
    const QivGuiBase::AnsiStr value = values[i].GetStr();
    if (!escapes) FUZZ_CHECK(std::strpbrk(value.GetStr(), "\r\n") == nullptr);
  }
  std::string address(reinterpret_cast<const char*>(data), size);
  for (char& c : address)
    if (c == 0 || c == ']' || c == '=') c = 'x';  // names stay free of what the check reads
  address = "https://h/p?" + address + "=secret";
  g_bindFuzzQuery = address;
  g_bindFuzzLeaked = false;
  QivTP::BindProgressor::TraceUri(QivGuiBase::AnsiStr(address.c_str()));
  FUZZ_CHECK(!g_bindFuzzLeaked);
  return 0;
}

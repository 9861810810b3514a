// What the documents tests share: private places, the trace lines, an empty active-documents root
// and object keys of one domain and user, and the wall clock held at a set local time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "platform/testing/registrydump.h"

#include "clients/common/testing/frozenclock.h"
#include "clients/kro/base/KroBase.h"
#include "clients/base/documents/activitytexts.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/common/testing/tracelines.h"

namespace doctest {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

inline constexpr const char* kDomain = "https://srv.example/";
inline constexpr const char* kUser = "anna";
inline constexpr const char* kUrl = "https://srv.example/qrndav/x?mx=QOZ.1.1001.1.115747&name=report.docx";

inline std::string S(const AnsiStr& text) { return text.GetStr(); }

inline Registry UserKey() { return KroBase::GetCXRegistry(AnsiStr(kDomain), AnsiStr(kUser)); }

// The local time of the frozen clock: 2026-03-10 12:00:00 (universal; the test home has no zone).
inline datetime Noon() { return datetime{2026, 3, 10, 12, 0, 0}; }

inline datetime At(int secondsFromNoon) {
  datetime moment = CXTest::FrozenClock::LocalNow();
  QivGuiBase::AddSeconds(moment, secondsFromNoon);
  return moment;
}
inline std::string Iso(const datetime& moment) { return S(QivGuiBase::DateTime2ISOStr(moment, nullptr, nullptr)); }

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::ActiveDocumentsRoot().RemoveKey();
    UserKey().RemoveKey();
    CX::BuildActivityTexts();
  }
  void TearDown() override {
    CX::ActiveDocumentsRoot().RemoveKey();
    UserKey().RemoveKey();
  }

  CXTest::FrozenClock clock_{Noon()};
};

// Every value below the key as "sub\\key|name=TYPE:value", sorted (the default value has the empty name).
inline void TypedDump(HKEY key, const std::string& path, std::vector<std::string>& lines) {
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD units = 256;
    unsigned char data[2048] = {};
    DWORD size = sizeof data - 2, type = 0;
    if (RegEnumValueW(key, i, name, &units, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::string value;
    if (type == REG_SZ) value = "SZ:" + plattest::RegistryText(reinterpret_cast<const char16_t*>(data));
    else if (type == REG_DWORD) value = "DWORD:" + std::to_string(*reinterpret_cast<const uint32_t*>(data));
    else if (type == REG_QWORD) value = "QWORD:" + std::to_string(*reinterpret_cast<const uint64_t*>(data));
    else value = "other";
    lines.push_back(path + "|" + plattest::RegistryText(name) + "=" + value);
  }
  for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) {
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    TypedDump(sub, path.empty() ? plattest::RegistryText(name) : path + "\\" + plattest::RegistryText(name), lines);
    RegCloseKey(sub);
  }
}

// The typed values below a key of HKEY_CURRENT_USER given without its root.
inline std::vector<std::string> TypedValues(const std::string& below) {
  std::vector<std::string> lines;
  HKEY key = nullptr;
  std::u16string wide(below.begin(), below.end());
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return lines;
  TypedDump(key, "", lines);
  RegCloseKey(key);
  std::sort(lines.begin(), lines.end());
  return lines;
}
inline constexpr const char* kActiveBelow = "Software\\Quendrix\\WebClient\\ActiveDocuments";

inline CX::WsidReference Reference(const char* url = kUrl) {
  return CX::WsidReference(false, AnsiStr(url), AnsiStr(kUser));
}

}  // namespace doctest

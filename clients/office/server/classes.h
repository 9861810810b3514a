// The fourteen COM classes of the module, in the order DllGetClassObject tests them, with what
// their registration writes and which factory makes their objects.
#pragma once

#include <cstdint>

#include "clients/office/counters/counters.h"
#include "clients/office/export.h"
#include "clients/office/seams/later.h"
#include "plat/com.h"

namespace OxAddIn {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", hex digits in either case.
consteval GUID ParseGuid(const char (&t)[37]) {
  auto hex = [](char c) -> unsigned {
    return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : unsigned(c - 'A' + 10);
  };
  auto read = [&](int at, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) v = v * 16 + hex(t[at + i]);
    return v;
  };
  GUID g{};
  g.Data1 = read(0, 8);
  g.Data2 = static_cast<uint16_t>(read(9, 4));
  g.Data3 = static_cast<uint16_t>(read(14, 4));
  g.Data4[0] = static_cast<uint8_t>(read(19, 2));
  g.Data4[1] = static_cast<uint8_t>(read(21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(read(24 + 2 * i, 2));
  return g;
}

struct ClassRow {
  GUID clsid;
  const char* suffix;     // of the ProgID: "ZorelKT23" and this
  const char* name;       // display name; the Office key's friendly name follows the product's
  const char* officeKey;  // below HKEY_CURRENT_USER; null for none
  Family family;
  WindowFamily window;
  bool pane;
};

inline constexpr unsigned kClassCount = 14;
OXADDIN_API extern const ClassRow kClasses[kClassCount];
inline constexpr unsigned kPaneRow = 13;

// The product's display name, the first part of every friendly name.
inline constexpr const char* kProductName = "Quendrix Zorel 2023";

}  // namespace OxAddIn

// The registry's side of the renames pending for the next start: the value
// "PendingFileRenameOperations" of the machine's "Session Manager" key, each change read and written
// in one transaction so that registrations of several processes never lose one another.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/pendingrename.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "registry/registry_store.h"

namespace QivPlat {
namespace Registry {
namespace {

constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kValueName[] = u"PendingFileRenameOperations";

// The strings of REG_MULTI_SZ bytes (UTF-16LE, each terminated, an empty one ending the list); a
// pair's empty target is kept by position, so the list is read as pairs from the value's size.
std::vector<std::u16string> SplitMulti(const std::string& data) {
  std::vector<std::u16string> strings;
  std::u16string current;
  const size_t units = data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                                (static_cast<unsigned char>(data[2 * i + 1]) << 8));
    if (unit == 0) {
      strings.push_back(current);
      current.clear();
    } else {
      current += unit;
    }
  }
  if (!current.empty()) strings.push_back(current);
  // The final terminator of the list reads as one more empty string; pairs come in twos.
  if (strings.size() % 2 == 1 && strings.back().empty()) strings.pop_back();
  return strings;
}

std::string JoinMulti(const std::vector<std::u16string>& strings) {
  std::string data;
  auto put = [&data](char16_t unit) {
    data += static_cast<char>(unit & 0xFF);
    data += static_cast<char>(unit >> 8);
  };
  for (const std::u16string& text : strings) {
    for (char16_t unit : text) put(unit);
    put(0);
  }
  put(0);
  return data;
}

Name NameOf(const char16_t* text) {
  const size_t length = std::char_traits<char16_t>::length(text);
  return Name{std::u16string(text, length), Fold(text, length)};
}

// Reads the list, lets edit change it (false: nothing to write) and writes it back, in one write
// transaction of the machine hive.
template <class Edit>
LONG EditPending(Edit edit) {
  Hive& hive = MachineHive();
  if (hive.ReadOnly()) return ERROR_ACCESS_DENIED;
  std::vector<Name> names;
  if (!SplitPath(kSessionManager, names)) return ERROR_INVALID_PARAMETER;
  Hive::Hold hold(hive);
  LONG error = hive.Begin(true);
  if (error != ERROR_SUCCESS) return error;
  int64_t id = Hive::kRootId;
  std::string path;
  for (const Name& name : names) {
    std::string next = path;
    AppendComponent(next, name.folded);
    int64_t found = 0;
    error = hive.FindKey(next, found);
    if (error == ERROR_SUCCESS && found == 0) error = hive.CreateKey(id, path, name, nullptr, found);
    if (error != ERROR_SUCCESS) break;
    id = found;
    path = std::move(next);
  }
  const Name value = NameOf(kValueName);
  ValueRow row;
  bool found = false;
  if (error == ERROR_SUCCESS) error = hive.GetValue(id, value.folded, row, found);
  std::vector<std::u16string> strings;
  if (error == ERROR_SUCCESS && found && row.type == REG_MULTI_SZ) strings = SplitMulti(row.data);
  LONG result = ERROR_SUCCESS;
  if (error == ERROR_SUCCESS && edit(strings, result)) {
    if (strings.empty()) {
      bool existed = false;
      error = found ? hive.DeleteValue(id, path, value.folded, existed) : ERROR_SUCCESS;
    } else {
      const std::string data = JoinMulti(strings);
      error = hive.SetValue(id, path, value, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()));
    }
  }
  if (error != ERROR_SUCCESS) {
    hive.Rollback();
    return error;
  }
  error = hive.Commit();
  if (error != ERROR_SUCCESS) return error;
  ChangesCommitted();
  return result;
}

LONG Append(const std::u16string& source, const std::u16string& target) {
  return EditPending([&](std::vector<std::u16string>& strings, LONG&) {
    strings.push_back(source);
    strings.push_back(target);
    return true;
  });
}

LONG Take(std::vector<std::u16string>& taken) {
  return EditPending([&](std::vector<std::u16string>& strings, LONG&) {
    taken = strings;
    const bool had = !strings.empty();
    strings.clear();
    return had;
  });
}

LONG Withdraw(const std::u16string& source, const std::u16string& target) {
  return EditPending([&](std::vector<std::u16string>& strings, LONG& result) {
    for (size_t i = strings.size() / 2; i-- > 0;) {
      if (strings[2 * i] == source && strings[2 * i + 1] == target) {
        strings.erase(strings.begin() + static_cast<std::ptrdiff_t>(2 * i),
                      strings.begin() + static_cast<std::ptrdiff_t>(2 * i + 2));
        return true;
      }
    }
    result = ERROR_FILE_NOT_FOUND;
    return false;
  });
}

const PendingRenameStore kStore{Append, Take, Withdraw};

// Lent when the layer loads, before any caller can register a rename.
const bool g_lent = (LendPendingRenameStore(&kStore), true);

}  // namespace
}  // namespace Registry
}  // namespace QivPlat

// Network management, domain controllers and directory binding, for a machine outside any domain.
// See plat/netapi.h and plat/adsi.h.
#include "plat/netapi.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "security/accounts.h"
#include "plat/adsi.h"
#include "plat/error.h"
#include "plat/security.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

// The directory object a test planted for "LDAP://" paths.
std::atomic<IUnknown*> g_directoryObject{nullptr};

bool IsThisMachine(LPCWSTR server) {
  if (server == nullptr) return true;
  std::u16string name(server);
  if (name.compare(0, 2, u"\\\\") == 0) name.erase(0, 2);
  return name.empty() || name == u"." || EqualNoCase(name, ComputerNetBiosName()) ||
         EqualNoCase(name, Utf8ToUtf16(HostName()));
}

// One block: the record first, then its texts, each terminated; freed with NetApiBufferFree.
template <class Record, size_t N>
Record* Allocate(const std::u16string (&texts)[N], LPWSTR* (&slots)[N], Record*& record) {
  // With the texts PC and WORKGROUP the tail needs (2 + 1) + (9 + 1) = 13 units, 26 bytes behind
  // the record.
  size_t size = sizeof(Record);
  for (const std::u16string& text : texts) size += (text.size() + 1) * sizeof(char16_t);
  // Zeroed memory means a field the caller leaves alone reads as 0 or null. On failure neither
  // record nor the slots have been touched.
  void* block = calloc(1, size);
  if (block == nullptr) return nullptr;
  record = static_cast<Record*>(block);
  char16_t* at = reinterpret_cast<char16_t*>(static_cast<char*>(block) + sizeof(Record));
  for (size_t i = 0; i < N; ++i) {
    // Copying size() + 1 units takes the terminator along; after PC the next text starts 3 units
    // further on.
    memcpy(at, texts[i].c_str(), (texts[i].size() + 1) * sizeof(char16_t));
    *slots[i] = at;
    at += texts[i].size() + 1;
  }
  return record;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// The checks run in a fixed order: pointer, server, level. A foreign server asked with a wrong
// level therefore gets ERROR_BAD_NETPATH, and past the first check a failure leaves *buffer null.
NET_API_STATUS WINAPI NetWkstaGetInfo(LPWSTR server, DWORD level, LPBYTE* buffer) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (!IsThisMachine(server)) return ERROR_BAD_NETPATH;
  if (level != 100) return ERROR_INVALID_LEVEL;
  WKSTA_INFO_100* record = nullptr;
  const std::u16string texts[2] = {ComputerNetBiosName(), u"WORKGROUP"};
  // The record's address is unknown until Allocate has run, so the slots point into this local
  // shape. The pointers stored there lead into the heap block and stay valid when shape goes out
  // of scope.
  WKSTA_INFO_100 shape{};
  LPWSTR* slots[2] = {&shape.wki100_computername, &shape.wki100_langroup};
  if (Allocate(texts, slots, record) == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  record->wki100_platform_id = PLATFORM_ID_NT;
  record->wki100_computername = shape.wki100_computername;
  record->wki100_langroup = shape.wki100_langroup;
  record->wki100_ver_major = 10;
  record->wki100_ver_minor = 0;
  *buffer = reinterpret_cast<LPBYTE>(record);
  return NERR_Success;
}

NET_API_STATUS WINAPI NetServerGetInfo(LPWSTR server, DWORD level, LPBYTE* buffer) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (!IsThisMachine(server)) return ERROR_BAD_NETPATH;
  if (level != 101) return ERROR_INVALID_LEVEL;
  // The empty comment still takes one terminator in the block, so sv101_comment points at an empty
  // text and is not null.
  const std::u16string texts[2] = {ComputerNetBiosName(), u""};
  SERVER_INFO_101 shape{};
  LPWSTR* slots[2] = {&shape.sv101_name, &shape.sv101_comment};
  SERVER_INFO_101* record = nullptr;
  if (Allocate(texts, slots, record) == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  record->sv101_platform_id = PLATFORM_ID_NT;
  record->sv101_name = shape.sv101_name;
  record->sv101_comment = shape.sv101_comment;
  record->sv101_version_major = 10;
  record->sv101_version_minor = 0;
  record->sv101_type = SV_TYPE_WORKSTATION;
  *buffer = reinterpret_cast<LPBYTE>(record);
  return NERR_Success;
}

NET_API_STATUS WINAPI NetUserGetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE* buffer) {
  // A null user returns before *buffer is cleared, so the caller's old pointer value stays in it
  // on this path.
  if (buffer == nullptr || user == nullptr) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (!IsThisMachine(server)) return ERROR_BAD_NETPATH;
  if (level != 10) return ERROR_INVALID_LEVEL;
  uid_t uid;
  std::string fullName;
  if (!UserOfName(Utf16ToUtf8(user), uid, fullName)) return NERR_UserNotFound;
  // The name is given back as the caller spelled it; only the full name comes from the account
  // lookup.
  const std::u16string texts[4] = {std::u16string(user), u"", u"", Utf8ToUtf16(fullName)};
  USER_INFO_10 shape{};
  LPWSTR* slots[4] = {&shape.usri10_name, &shape.usri10_comment, &shape.usri10_usr_comment, &shape.usri10_full_name};
  USER_INFO_10* record = nullptr;
  // Here shape holds the four text pointers, so it can be copied over the record whole instead of
  // field by field.
  if (Allocate(texts, slots, record) == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *record = shape;
  *buffer = reinterpret_cast<LPBYTE>(record);
  return NERR_Success;
}

// The domain has no influence: a local server gets NERR_DCNotFound for whatever name is asked.
NET_API_STATUS WINAPI NetGetDCName(LPCWSTR server, LPCWSTR domain, LPBYTE* buffer) {
  (void)domain;
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (!IsThisMachine(server)) return ERROR_BAD_NETPATH;
  return NERR_DCNotFound;
}

NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer) {
  // Matches the calloc in Allocate. The texts lie in the same block as their record, so one call
  // releases both, and null is accepted.
  free(buffer);
  return NERR_Success;
}

// No DOMAIN_CONTROLLER_INFOW is ever allocated here, so *info is null after each call that passes
// a valid pointer.
DWORD WINAPI DsGetDcNameW(LPCWSTR computer, LPCWSTR domain, GUID* domainGuid, LPCWSTR site, ULONG flags,
                          PDOMAIN_CONTROLLER_INFOW* info) {
  (void)domain;
  (void)domainGuid;
  (void)site;
  (void)flags;
  if (info == nullptr) return ERROR_INVALID_PARAMETER;
  *info = nullptr;
  if (!IsThisMachine(computer)) return ERROR_BAD_NETPATH;
  return ERROR_NO_SUCH_DOMAIN;
}

HRESULT WINAPI ADsGetObject(LPCWSTR path, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (path == nullptr) return E_INVALIDARG;
  const std::u16string text(path);
  if (text.compare(0, 7, u"LDAP://") != 0) return E_ADS_BAD_PATHNAME;
  // Loaded once, so the null test and the call below see the same pointer even if another thread
  // plants a different object meanwhile.
  IUnknown* planted = g_directoryObject.load();
  if (planted != nullptr) return planted->QueryInterface(riid, object);
  return HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN);
}

}  // extern "C"

// Nothing is delivered: a well-formed call for this machine reports the recipient's name as not
// found.
extern "C" NET_API_STATUS WINAPI NetMessageBufferSend(LPCWSTR server, LPCWSTR recipient, LPCWSTR sender,
                                                      LPBYTE buffer, DWORD length) {
  (void)sender;
  (void)length;
  if (!recipient || !buffer) return ERROR_INVALID_PARAMETER;
  if (!IsThisMachine(server)) return ERROR_BAD_NETPATH;
  return NERR_NameNotFound;
}

namespace QivPlat {
// Stores the bare pointer without AddRef, so the planter must keep the object alive until it
// plants another one or null.
void PlantDirectoryObject(IUnknown* object) { g_directoryObject.store(object); }
}  // namespace QivPlat

// The machine on the network: MAC addresses of its adapters and its TCP/IP interfaces as the
// registry records them.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "plat/error.h"
#include "plat/iphlpapi.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/values/codecs.h"

namespace QivGuiBase {
namespace {

using TextStore = Store<AnsiStr, const AnsiStr&>;

constexpr const char* kZeroAddress = "00-00-00-00-00-00";
constexpr unsigned kStatusBytes = 4668;  // ADAPTER_STATUS and room for 256 NAME_BUFFER entries

AnsiStr AddressText(const BYTE* bytes, unsigned length) {
  AnsiStr text = Binary2B16Str(bytes, length, '-');
  text.ToUpper();
  return text;
}

// The stores in the reverse of their order, in place (elements a caller put there first included).
void Reverse(TextStore& store) {
  const unsigned count = store.GetCount();
  if (count < 2) return;
  AnsiStr* values = new (std::nothrow) AnsiStr[count];
  if (values == nullptr) return;
  for (unsigned i = 0; i < count; ++i) values[i] = store.GetValue(i + 1);
  store.Clear();
  for (unsigned i = count; i > 0; --i) store.Append(values[i - 1]);
  delete[] values;
}

// Inserted after the store's current element; the stores of one enumeration stay parallel.
void Put(TextStore& store, const AnsiStr& text) { store.Insert(text); }

void PutUnique(TextStore& store, const AnsiStr& text) {
  if (store.Find(text) == nullptr) store.Insert(text);
}

// The probe name: registered only for the moment of the status call.
void ProbeName(UCHAR name[NCBNAMSZ]) {
  const UCHAR bytes[NCBNAMSZ] = {0x01, 0x02, '_', '_', 'Q', 'V', '_', '_', 0x02, 0x01, ' ', ' ', ' ', ' ', ' ', ' '};
  memcpy(name, bytes, NCBNAMSZ);
}

bool NetBiosWay(TextStore& addresses, TextStore* names) {
  LANA_ENUM lanas;
  memset(&lanas, 0, sizeof lanas);
  NCB ncb;
  memset(&ncb, 0, sizeof ncb);
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&lanas);
  ncb.ncb_length = sizeof lanas;
  if (Netbios(&ncb) != NRC_GOODRET) return false;
  bool result = false;
  unsigned char* status = static_cast<unsigned char*>(malloc(kStatusBytes));
  if (status == nullptr) return false;
  for (unsigned i = 0; i < lanas.length && i <= MAX_LANA; ++i) {
    const UCHAR lana = lanas.lana[i];
    memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = NCBRESET;
    ncb.ncb_lana_num = lana;
    if (Netbios(&ncb) != NRC_GOODRET) continue;
    if (names != nullptr) {
      memset(&ncb, 0, sizeof ncb);
      ncb.ncb_command = NCBADDNAME;
      ncb.ncb_lana_num = lana;
      ProbeName(ncb.ncb_name);
      Netbios(&ncb);
    }
    memset(status, 0, kStatusBytes);
    memset(&ncb, 0, sizeof ncb);
    ncb.ncb_command = NCBASTAT;
    ncb.ncb_lana_num = lana;
    ncb.ncb_buffer = status;
    ncb.ncb_length = kStatusBytes;
    if (names != nullptr) {
      ProbeName(ncb.ncb_callname);
    } else {
      memset(ncb.ncb_callname, ' ', NCBNAMSZ);
      ncb.ncb_callname[0] = '*';
    }
    if (Netbios(&ncb) == NRC_GOODRET) {
      ADAPTER_STATUS adapter;
      memcpy(&adapter, status, sizeof adapter);
      const AnsiStr address = AddressText(adapter.adapter_address, 6);
      if (names != nullptr) {
        AnsiStr joined;
        TextStore taken;
        const unsigned count = adapter.name_count <= 256 ? adapter.name_count : 256;
        for (unsigned n = 0; n < count; ++n) {
          NAME_BUFFER entry;
          memcpy(&entry, status + sizeof(ADAPTER_STATUS) + n * sizeof(NAME_BUFFER), sizeof entry);
          const UCHAR first = entry.name[0];
          if (first == 0 || first >= 0x80 || first < 0x20 || first == ' ' || first == 0x7F) continue;
          char text[NCBNAMSZ];
          unsigned length = 0;
          for (unsigned k = 0; k < NCBNAMSZ - 1; ++k)
            if (entry.name[k] != 0) text[length++] = static_cast<char>(entry.name[k]);
          while (length > 0 && text[length - 1] == ' ') --length;
          const AnsiStr name(text, length);
          if (taken.Find(name) != nullptr) continue;
          taken.Append(name);
          if (joined.GetLen() != 0) joined += "\t";
          joined += name;
        }
        Put(addresses, address);
        Put(*names, joined);
      } else {
        PutUnique(addresses, address);
      }
      result = true;
    }
    if (names != nullptr) {
      memset(&ncb, 0, sizeof ncb);
      ncb.ncb_command = NCBDELNAME;
      ncb.ncb_lana_num = lana;
      ProbeName(ncb.ncb_name);
      Netbios(&ncb);
    }
  }
  free(status);
  return result;
}

// The process-wide caches: set once under the lazy-static lock, then only read.
AnsiStr* g_macAddress = nullptr;
TextStore* g_macAddresses = nullptr;

void CopyStore(const TextStore& from, TextStore& to) {
  to.Clear();
  for (unsigned i = 1; i <= from.GetCount(); ++i) to.Append(from.GetValue(i));
}

}  // namespace

namespace Internal {

bool CollectMACAddresses(TextStore& addresses, TextStore* names, const char* ipAddress, bool onlyOperational) {
  bool filtered = false;
  DWORD filterIndex = 0;
  if (ipAddress != nullptr) {
    filtered = true;
    DWORD best = 0;
    if (GetBestInterface(inet_addr(ipAddress), &best) == NO_ERROR) filterIndex = best;
  }
  bool result = false;
  ULONG size = 0;
  DWORD status = GetIfTable(nullptr, &size, TRUE);
  PMIB_IFTABLE table = nullptr;
  if (status == ERROR_INSUFFICIENT_BUFFER) {
    table = static_cast<PMIB_IFTABLE>(malloc(size));
    status = table == nullptr ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY) : GetIfTable(table, &size, TRUE);
  }
  if (status == NO_ERROR && table != nullptr) {
    bool zeroSeen = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_IFROW& row = table->table[i];
      if (row.dwPhysAddrLen < 6) continue;
      static const BYTE kZero[6] = {0, 0, 0, 0, 0, 0};
      if (memcmp(row.bPhysAddr, kZero, 6) == 0) {
        zeroSeen = true;
        continue;
      }
      const unsigned length = row.dwPhysAddrLen <= MAXLEN_PHYSADDR ? row.dwPhysAddrLen : MAXLEN_PHYSADDR;
      const AnsiStr address = AddressText(row.bPhysAddr, length);
      unsigned descriptionLength = 0;
      while (descriptionLength < MAXLEN_IFDESCR && row.bDescr[descriptionLength] != 0) ++descriptionLength;
      if (onlyOperational && row.dwOperStatus == IF_OPER_STATUS_NON_OPERATIONAL) continue;
      if (filtered && row.dwIndex != filterIndex) continue;
      if (names != nullptr) {
        Put(addresses, address);
        Put(*names, AnsiStr(reinterpret_cast<const char*>(row.bDescr), descriptionLength));
      } else {
        PutUnique(addresses, address);
      }
    }
    if (zeroSeen && addresses.IsEmpty()) Put(addresses, AnsiStr(kZeroAddress));
    result = true;
  } else {
    SetLastError(status);
    result = NetBiosWay(addresses, names);
  }
  free(table);
  Reverse(addresses);
  if (names != nullptr) Reverse(*names);
  return result;
}

}  // namespace Internal

bool Account::GetMACAddresses(TextStore& addresses, TextStore& names, bool onlyOperational) {
  return Internal::CollectMACAddresses(addresses, &names, nullptr, onlyOperational);
}

bool Account::GetMACAddresses(TextStore& addresses) {
  TextStore* cached = __atomic_load_n(&g_macAddresses, __ATOMIC_ACQUIRE);
  if (cached == nullptr) {
    TimedCriticalSection& lock = GetLazyStaticLock();
    lock.Enter("Account::GetMACAddresses");
    if (g_macAddresses == nullptr) {
      auto* made = new (std::nothrow) TextStore;
      if (made != nullptr) {
        if (Internal::CollectMACAddresses(*made, nullptr, nullptr, true)) {
          __atomic_store_n(&g_macAddresses, made, __ATOMIC_RELEASE);
        } else {
          delete made;
        }
      }
    }
    cached = g_macAddresses;
    lock.Leave();
  }
  if (cached == nullptr) return false;
  CopyStore(*cached, addresses);
  return true;
}

AnsiStr Account::GetMACAddress() {
  AnsiStr* cached = __atomic_load_n(&g_macAddress, __ATOMIC_ACQUIRE);
  if (cached != nullptr) return *cached;
  TimedCriticalSection& lock = GetLazyStaticLock();
  lock.Enter("Account::GetMACAddress");
  if (g_macAddress == nullptr) {
    TextStore found;
    Internal::CollectMACAddresses(found, nullptr, nullptr, true);
    const AnsiStr first = found.GetValue(1);
    if (first.GetLen() != 0) {
      if (auto* made = new (std::nothrow) AnsiStr(first)) __atomic_store_n(&g_macAddress, made, __ATOMIC_RELEASE);
    }
  }
  cached = g_macAddress;
  lock.Leave();
  return cached != nullptr ? *cached : AnsiStr();
}

AnsiStr Account::GetMACAddress(const AnsiStr& ipAddress) {
  TextStore found;
  Internal::CollectMACAddresses(found, nullptr, ipAddress.GetStr(), true);
  return found.GetValue(1);
}

bool Account::GetNetworkInterfaces(TextStore& addresses, TextStore& masks, TextStore& names) {
  addresses.Clear();
  masks.Clear();
  names.Clear();
  const char* kInterfaces = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlset\\Services\\Tcpip\\Parameters\\Interfaces";
  const char* kNetwork = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Network";
  const Registry interfaces{AnsiStr(kInterfaces)};
  if (!interfaces.IsKey()) return true;
  const Registry network{AnsiStr(kNetwork)};
  const unsigned count = interfaces.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) {
    const AnsiStr id = interfaces.GetKey(i);
    if (id.GetLen() == 0) continue;
    const AnsiStr sub = AnsiStr(kInterfaces) + "\\" + id;
    AnsiStr dhcpAddress, dhcpMask;
    if (RegReadUInt(sub.GetStr(), nullptr, "EnableDHCP", 0, true) != 0) {
      dhcpAddress = RegReadStrDefault(sub.GetStr(), nullptr, "DhcpIPAddress", AnsiStr());
      dhcpMask = RegReadStrDefault(sub.GetStr(), nullptr, "DhcpSubnetmask", AnsiStr());
    }
    // The connection's name, below the first network class whose "Class" is "Net".
    AnsiStr connection;
    const unsigned classes = network.GetKeyCount();
    for (unsigned c = 0; c < classes; ++c) {
      const AnsiStr klass = network.GetKey(c);
      const AnsiStr classPath = AnsiStr(kNetwork) + "\\" + klass;
      if (strcmp(RegReadStrDefault(classPath.GetStr(), nullptr, "Class", AnsiStr()).GetStr(), "Net") != 0) continue;
      const AnsiStr at = classPath + "\\" + id + "\\Connection";
      connection = RegReadStrDefault(at.GetStr(), nullptr, "Name", AnsiStr());
      break;
    }
    if (dhcpAddress.GetLen() != 0 && dhcpMask.GetLen() != 0) {
      addresses.Append(dhcpAddress);
      masks.Append(dhcpMask);
      names.Append(connection);
      continue;
    }
    Store<AnsiStr> ips, subnetMasks;
    RegReadList(sub.GetStr(), nullptr, "IPAddress", ips, nullptr);
    RegReadList(sub.GetStr(), nullptr, "Subnetmask", subnetMasks, nullptr);
    for (unsigned n = 1; n <= ips.GetCount() && n <= subnetMasks.GetCount(); ++n) {
      addresses.Append(ips.GetValue(n));
      masks.Append(subnetMasks.GetValue(n));
      names.Append(connection);
    }
  }
  return true;
}

}  // namespace QivGuiBase

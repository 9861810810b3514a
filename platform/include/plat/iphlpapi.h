// The IP helper's interface table and route choice, and NetBIOS.
//
// GetIfTable lists the host's links (getifaddrs, AF_PACKET) in interface-index order, leaving out
// container and tunnel links (names beginning with veth, docker, virbr or tun). The loopback link
// has no physical address, as Windows' loopback row has none. Description and name are the link's
// name. dwOperStatus comes from the link flags, in which the kernel reports the operational state:
// a link that is not up is NON_OPERATIONAL; one that is up reads DISCONNECTED without carrier
// (operstate down, lowerlayerdown, notpresent), CONNECTING when dormant, else (up, unknown)
// OPERATIONAL. A test may put rows of
// its own in place of the host's (QivPlat::SetTestInterfaceRows).
//
// GetBestInterface asks the kernel's routing table (a netlink route query) for the link that
// reaches the address. NetBIOS does not exist here: Netbios answers NRC_ENVNOTDEF for every command.
#pragma once

#include "plat/types.h"

#define MAX_INTERFACE_NAME_LEN 256
#define MAXLEN_PHYSADDR 8
#define MAXLEN_IFDESCR 256
#define ERROR_NETWORK_UNREACHABLE 1231L

#define IF_TYPE_OTHER 1
#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24

#define IF_OPER_STATUS_NON_OPERATIONAL 0
#define IF_OPER_STATUS_UNREACHABLE 1
#define IF_OPER_STATUS_DISCONNECTED 2
#define IF_OPER_STATUS_CONNECTING 3
#define IF_OPER_STATUS_CONNECTED 4
#define IF_OPER_STATUS_OPERATIONAL 5

typedef DWORD IPAddr;  // network byte order, as inet_addr gives it
typedef unsigned char UCHAR;

typedef struct _MIB_IFROW {
  WCHAR wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwLastChange;
  DWORD dwInOctets;
  DWORD dwInUcastPkts;
  DWORD dwInNUcastPkts;
  DWORD dwInDiscards;
  DWORD dwInErrors;
  DWORD dwInUnknownProtos;
  DWORD dwOutOctets;
  DWORD dwOutUcastPkts;
  DWORD dwOutNUcastPkts;
  DWORD dwOutDiscards;
  DWORD dwOutErrors;
  DWORD dwOutQLen;
  DWORD dwDescrLen;
  BYTE bDescr[MAXLEN_IFDESCR];
} MIB_IFROW, *PMIB_IFROW;

typedef struct _MIB_IFTABLE {
  DWORD dwNumEntries;
  MIB_IFROW table[1];
} MIB_IFTABLE, *PMIB_IFTABLE;

// NetBIOS control blocks, as far as a caller fills them.
#define NCBNAMSZ 16
#define NCBADDNAME 0x30
#define NCBDELNAME 0x31
#define NCBRESET 0x32
#define NCBASTAT 0x33
#define NCBENUM 0x37
#define NRC_GOODRET 0x00
#define NRC_ENVNOTDEF 0x34
#define MAX_LANA 254

typedef struct _NCB {
  UCHAR ncb_command;
  UCHAR ncb_retcode;
  UCHAR ncb_lsn;
  UCHAR ncb_num;
  UCHAR* ncb_buffer;
  WORD ncb_length;
  UCHAR ncb_callname[NCBNAMSZ];
  UCHAR ncb_name[NCBNAMSZ];
  UCHAR ncb_rto;
  UCHAR ncb_sto;
  void (*ncb_post)(struct _NCB*);
  UCHAR ncb_lana_num;
  UCHAR ncb_cmd_cplt;
  UCHAR ncb_reserve[18];
  HANDLE ncb_event;
} NCB, *PNCB;

typedef struct _LANA_ENUM {
  UCHAR length;
  UCHAR lana[MAX_LANA + 1];
} LANA_ENUM;

typedef struct _ADAPTER_STATUS {
  UCHAR adapter_address[6];
  UCHAR rev_major;
  UCHAR reserved0;
  UCHAR adapter_type;
  UCHAR rev_minor;
  WORD duration;
  WORD frmr_recv;
  WORD frmr_xmit;
  WORD iframe_recv_err;
  WORD xmit_aborts;
  DWORD xmit_success;
  DWORD recv_success;
  WORD iframe_xmit_err;
  WORD recv_buff_unavail;
  WORD t1_timeouts;
  WORD ti_timeouts;
  DWORD reserved1;
  WORD free_ncbs;
  WORD max_cfg_ncbs;
  WORD max_ncbs;
  WORD xmit_buf_unavail;
  WORD max_dgram_size;
  WORD pending_sess;
  WORD max_cfg_sess;
  WORD max_sess;
  WORD max_sess_pkt_size;
  WORD name_count;
} ADAPTER_STATUS;

typedef struct _NAME_BUFFER {
  UCHAR name[NCBNAMSZ];
  UCHAR name_num;
  UCHAR name_flags;
} NAME_BUFFER;

extern "C" {
// order is taken as given: the rows always come in index order. The size is in bytes; too small (or
// no table) gives ERROR_INSUFFICIENT_BUFFER with the size needed.
QIVPLAT_API DWORD WINAPI GetIfTable(PMIB_IFTABLE table, PULONG size, BOOL order);
QIVPLAT_API DWORD WINAPI GetBestInterface(IPAddr destination, PDWORD index);
QIVPLAT_API UCHAR WINAPI Netbios(PNCB ncb);
}

namespace QivPlat {
// Rows GetIfTable gives in place of the host's, in the order given (null: the host's again); with
// failWith set, GetIfTable fails with that error instead.
QIVPLAT_API void SetTestInterfaceRows(const MIB_IFROW* rows, DWORD count, DWORD failWith = 0);
}

// Simple MAPI: handing one mail to the user's mail program for him to edit and send. The layer's
// module "mapi32.dll" exports "MAPISendMail" (8-bit texts in CP_ACP) and "MAPISendMailW" (UTF-16) by
// name, one module per process; both forward to one back end: by default xdg-email, which opens the
// desktop's mail composer; tests put a recording one in its place.
//
// Entries named in QIVPLAT_HIDDEN_ENTRIES (names between commas or semicolons, "MAPISendMailW") are
// not there for GetProcAddress on the layer's module, as on a system whose MAPI32 lacks them;
// QIVPLAT_HIDDEN_MODULES hides the module itself.
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"

#define MAPI_ORIG 0u
#define MAPI_TO 1u
#define MAPI_CC 2u
#define MAPI_BCC 3u

#define MAPI_LOGON_UI 0x00000001u
#define MAPI_DIALOG 0x00000008u
#define MAPI_RECEIPT_REQUESTED 0x00000002u

#define SUCCESS_SUCCESS 0u
#define MAPI_USER_ABORT 1u
#define MAPI_E_USER_ABORT MAPI_USER_ABORT
#define MAPI_E_FAILURE 2u
#define MAPI_E_LOGON_FAILURE 3u
#define MAPI_E_INSUFFICIENT_MEMORY 5u

typedef struct {
  ULONG ulReserved;
  ULONG ulRecipClass;
  LPSTR lpszName;
  LPSTR lpszAddress;
  ULONG ulEIDSize;
  LPVOID lpEntryID;
} MapiRecipDesc, *lpMapiRecipDesc;

typedef struct {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;
  LPSTR lpszPathName;
  LPSTR lpszFileName;
  LPVOID lpFileType;
} MapiFileDesc, *lpMapiFileDesc;

typedef struct {
  ULONG ulReserved;
  LPSTR lpszSubject;
  LPSTR lpszNoteText;
  LPSTR lpszMessageType;
  LPSTR lpszDateReceived;
  LPSTR lpszConversationID;
  ULONG flFlags;
  lpMapiRecipDesc lpOriginator;
  ULONG nRecipCount;
  lpMapiRecipDesc lpRecips;
  ULONG nFileCount;
  lpMapiFileDesc lpFiles;
} MapiMessage, *lpMapiMessage;

typedef struct {
  ULONG ulReserved;
  ULONG ulRecipClass;
  LPWSTR lpszName;
  LPWSTR lpszAddress;
  ULONG ulEIDSize;
  LPVOID lpEntryID;
} MapiRecipDescW, *lpMapiRecipDescW;

typedef struct {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;
  LPWSTR lpszPathName;
  LPWSTR lpszFileName;
  LPVOID lpFileType;
} MapiFileDescW, *lpMapiFileDescW;

typedef struct {
  ULONG ulReserved;
  LPWSTR lpszSubject;
  LPWSTR lpszNoteText;
  LPWSTR lpszMessageType;
  LPWSTR lpszDateReceived;
  LPWSTR lpszConversationID;
  ULONG flFlags;
  lpMapiRecipDescW lpOriginator;
  ULONG nRecipCount;
  lpMapiRecipDescW lpRecips;
  ULONG nFileCount;
  lpMapiFileDescW lpFiles;
} MapiMessageW, *lpMapiMessageW;

typedef ULONG(WINAPI* LPMAPISENDMAIL)(ULONG_PTR session, ULONG_PTR uiParam, lpMapiMessage message, ULONG flags,
                                      ULONG reserved);
typedef ULONG(WINAPI* LPMAPISENDMAILW)(ULONG_PTR session, ULONG_PTR uiParam, lpMapiMessageW message, ULONG flags,
                                       ULONG reserved);

extern "C" {
QIVPLAT_API ULONG WINAPI MAPISendMail(ULONG_PTR session, ULONG_PTR uiParam, lpMapiMessage message, ULONG flags,
                                      ULONG reserved);
QIVPLAT_API ULONG WINAPI MAPISendMailW(ULONG_PTR session, ULONG_PTR uiParam, lpMapiMessageW message, ULONG flags,
                                       ULONG reserved);
}  // extern "C"

namespace QivPlat {

// One mail as the back end gets it. Texts of the W entry are UTF-8; those of the A entry are its
// bytes as they came (CP_ACP).
struct SimpleMapiMail {
  struct Recipient {
    ULONG recipClass;
    std::string name;
    std::string address;
  };
  struct Attachment {
    ULONG position;
    std::string path;
    std::string name;
  };
  bool wide = false;  // which entry was called
  ULONG flags = 0;    // the call's flags
  ULONG messageFlags = 0;
  ULONG_PTR uiParam = 0;
  std::string subject;
  std::string noteText;
  bool hasOriginator = false;
  Recipient originator;
  std::vector<Recipient> recipients;
  std::vector<Attachment> attachments;
};

// The mail's fate as a Simple MAPI code. Null puts xdg-email back.
using SimpleMapiBackEnd = ULONG (*)(const SimpleMapiMail& mail);
QIVPLAT_API void SetSimpleMapiBackEnd(SimpleMapiBackEnd backEnd);

}  // namespace QivPlat

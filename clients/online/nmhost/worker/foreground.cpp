// The methods whose call may bring the client UI process to the foreground: see msgsend.h.
#include <cstring>

#include "clients/online/nmhost/worker/msgsend.h"

namespace NM {

namespace {

constexpr const char* kForegroundNativeMethods[] = {
    // start and files
    "Init", "TempFileOperation", "TelemetryViewTempFile", "AppLoad", "CheckOffice365SecZone",
    // objects and documents
    "ObjOpen", "ObjSync", "ObjLoad", "DocLoadGetContent", "DocLoad", "CompareDocuments", "MergeToNewDocument",
    "MergeToNewDocumentSplit",
    // encryption
    "CryptContents", "CryptConfigGroup", "CryptReencrypt", "CryptGetAuditLog", "CryptEncrypt", "CryptUpdate", "CryptDecrypt",
    "CryptImportKey", "CryptDeleteKey", "CryptSignByKey",
    // clipboard and mail
    "ReadFromClipboard", "SendMail",
    // import
    "ImportReset", "ImportAdd", "ImportAddDDInfo", "ImportDDCreateDirectory", "ImportDDAppendFileData", "ImportDDAddFiles",
    "Import", "ImportBreak", "ImportConfirmed", "ImportResolveConflict", "ImportResolveMailsplit", "ImportResolveContact"};

}  // namespace

bool IsForegroundNativeMethod(const AnsiStr& method) {
  for (const char* name : kForegroundNativeMethods)
    if (strlen(name) == method.GetLen() && memcmp(name, method.GetStr(), method.GetLen()) == 0) return true;
  return false;
}

}  // namespace NM

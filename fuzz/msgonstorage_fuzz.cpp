// Message files as MAPI reads them through the layer (OpenIMsgOnIStg over the file's storage): whatever
// the bytes, the message's properties, its attachment table and each attachment are read without
// harm, and the table never holds more rows than attachments the reader looks for.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "plat/mapi.h"
#include "plat/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bigger files add sectors, not paths through the reader.
  if (size > (1u << 20)) return 0;
  static const int fd = memfd_create("msgonstorage_fuzz", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::u16string wide(path.begin(), path.end());
  IStorage* storage = nullptr;
  if (FAILED(StgOpenStorage(reinterpret_cast<const WCHAR*>(wide.c_str()), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                            nullptr, 0, &storage)) ||
      storage == nullptr)
    return 0;
  IMessage* message = nullptr;
  if (SUCCEEDED(OpenIMsgOnIStg(nullptr, nullptr, nullptr, nullptr, MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0,
                               0, &message)) &&
      message != nullptr) {
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (SUCCEEDED(message->GetProps(nullptr, MAPI_UNICODE, &count, &values))) MAPIFreeBuffer(values);
    IMAPITable* table = nullptr;
    if (SUCCEEDED(message->GetAttachmentTable(0, &table)) && table != nullptr) {
      struct {
        ULONG cValues;
        ULONG aulPropTag[3];
      } columns{3, {PR_ATTACH_NUM, 0x7FFE000Bu, 0x3707001Fu}};
      LPSRowSet rows = nullptr;
      if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)) &&
          rows != nullptr) {
        FUZZ_CHECK(rows->cRows <= 2048);
        for (ULONG i = 0; i < rows->cRows; ++i) {
          FUZZ_CHECK(rows->aRow[i].cValues == 3);
          IAttach* attachment = nullptr;
          if (SUCCEEDED(message->OpenAttach(static_cast<ULONG>(rows->aRow[i].lpProps[0].Value.l), nullptr,
                                            MAPI_BEST_ACCESS, &attachment)) &&
              attachment != nullptr)
            attachment->Release();
        }
        FreeProws(rows);
      }
      table->Release();
    }
    // The recipients: one row per recipient storage, its number in PR_ROWID.
    if (SUCCEEDED(message->GetRecipientTable(MAPI_UNICODE, &table)) && table != nullptr) {
      struct {
        ULONG cValues;
        ULONG aulPropTag[3];
      } columns{3, {PR_ROWID, 0x3001001Fu, 0x0C150003u}};
      LPSRowSet rows = nullptr;
      if (SUCCEEDED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows)) &&
          rows != nullptr) {
        FUZZ_CHECK(rows->cRows <= 2048);
        for (ULONG i = 0; i < rows->cRows; ++i) FUZZ_CHECK(rows->aRow[i].lpProps[0].Value.l == static_cast<LONG>(i));
        FreeProws(rows);
      }
      table->Release();
    }
    message->Release();
  }
  storage->Release();
  return 0;
}

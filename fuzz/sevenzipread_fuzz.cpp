// The 7z reader on any file that begins with the 7z signature.
#include "fuzz/archivecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned char kSignature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  CheckArchiveReader(data, size, "sevenzipread", kSignature, sizeof(kSignature), QivOssZip::ArchiveFormat7z);
  return 0;
}

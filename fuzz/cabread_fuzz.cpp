// The cabinet reader on any file that begins with the cabinet signature.
#include "fuzz/archivecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned char kSignature[] = {'M', 'S', 'C', 'F'};
  CheckArchiveReader(data, size, "cabread", kSignature, sizeof(kSignature), QivOssZip::ArchiveFormatCabinet);
  return 0;
}

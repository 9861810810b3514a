// Cab: the read-only back end of Microsoft cabinet files, over libmspack. It lists the files of a
// cabinet (a cabinet has no directory entries) and extracts them below a target; everything else is
// E_NOTIMPL.
#pragma once

#include "qiv/oss/zip/archive/ziparchive.h"

namespace QivOssZip {

// libmspack's error code as an HRESULT; a text of the table becomes the thread's error message.
QIVZIP_API HRESULT HrFromCabResult(int error);

class QIVZIP_API Cab final : public ZIPArchiveImp {
 public:
  explicit Cab(const File& file);
  ~Cab() override;

  // Only mode 1 (reading).
  HRESULT Open(Mode mode) override;
  HRESULT Close() override;
  int GetFormat() const override { return ArchiveFormatCabinet; }
  HRESULT GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) override;
  // Only the target itself is created: a name in a folder that does not exist there gives the open
  // error 0x8007006E.
  HRESULT Extract(const Directory& target) override;
  Mode GetMode() const override { return open_ ? ModeRead : ModeClosed; }

 private:
  bool open_ = false;
  void* decompressor_ = nullptr;  // mscab_decompressor
  void* cabinet_ = nullptr;       // mscabd_cabinet
  // libmspack takes 8-bit paths: the layer's own UTF-8 form of the archive's path.
  AnsiStr path_;
};

}  // namespace QivOssZip

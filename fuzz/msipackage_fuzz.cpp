// Installer packages as the signature check reads them: whatever the bytes, a compound file the
// reader takes is digested within its bounds, its streams and its elements' metadata alike (a nesting
// too deep is refused, never a stack overflow), the digest has its algorithm's length and is the same
// each time, and a signature stream in it is read without harm.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/com/compoundfile.cpp"
#include "platform/files/authenticode.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<QivPlatInternal::CompoundNode> root;
  uint16_t version = 0;
  if (QivPlatInternal::ParseCompoundFile(data, size, root, version) != S_OK) return 0;
  std::vector<unsigned char> first, second;
  if (QivPlatInternal::PackageDigest(*root, EVP_sha256(), first)) {
    FUZZ_CHECK(first.size() == 32);
    FUZZ_CHECK(QivPlatInternal::PackageDigest(*root, EVP_sha256(), second));
    FUZZ_CHECK(first == second);
  }
  if (QivPlatInternal::PackageMetadataDigest(*root, EVP_sha256(), first)) {
    FUZZ_CHECK(first.size() == 32);
    FUZZ_CHECK(QivPlatInternal::PackageDigest(*root, EVP_sha256(), second, &first));
    FUZZ_CHECK(second.size() == 32);
  }
  std::shared_ptr<QivPlatInternal::CompoundNode> stream = QivPlatInternal::FindElement(*root, QivPlatInternal::kSignatureStream);
  if (stream != nullptr && !stream->storage) {
    QivPlatInternal::AuthenticodeSignature signature;
    if (signature.Parse(stream->data.data(), stream->data.size())) signature.SignerSignatureHolds();
  }
  return 0;
}

// Authenticode signature blobs as a package's signature stream holds them: whatever the bytes, the
// reader stays inside them and ends; a blob it takes names a digest of its algorithm's length and a
// signer, and reading it again gives the same.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "platform/files/authenticode.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QivPlatInternal::AuthenticodeSignature signature;
  if (!signature.Parse(data, size)) return 0;
  FUZZ_CHECK(size <= QivPlatInternal::kMaxSignatureBlob);
  FUZZ_CHECK(signature.digestAlgorithm() != nullptr && signature.signer() != nullptr);
  FUZZ_CHECK(static_cast<int>(signature.digest().size()) == EVP_MD_get_size(signature.digestAlgorithm()));
  const bool holds = signature.SignerSignatureHolds();
  QivPlatInternal::AuthenticodeSignature again;
  FUZZ_CHECK(again.Parse(data, size));
  FUZZ_CHECK(again.digest() == signature.digest());
  FUZZ_CHECK(again.SignerSignatureHolds() == holds);
  return 0;
}

// Verifying a signed installer package of 50 MB: WinVerifyTrust of the layer (the package read and
// parsed, its digest over every stream, the signer's signature and chain with revocation from a CRL
// directory) beside OpenSSL's SHA-256 over the same file's bytes, the floor any verifier of its digest
// stands on. The package and its certificates lie in a temporary directory removed at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/wintrust.h"
#include "platform/testing/signedpackage.h"

namespace {

struct Package {
  std::string dir;
  std::string path;
  std::u16string wide;
  Package() {
    char pattern[] = "/tmp/msiverify_bench.XXXXXX";
    dir = mkdtemp(pattern);
    const std::string command = std::string(QIV_SOURCE_DIR "/tools/gen_package_signing_certs.sh ") + dir + " 'Bench Publisher'";
    if (std::system(command.c_str()) != 0) std::abort();
    std::filesystem::create_directories(dir + "/roots");
    std::filesystem::copy_file(dir + "/ca.pem", dir + "/roots/ca.pem");
    setenv("QIVPLAT_CERT_ROOTS", (dir + "/roots").c_str(), 1);
    setenv("QIVPLAT_CRL_DIR", (dir + "/crls").c_str(), 1);
    std::vector<QivPlatTesting::PackageStream> streams = QivPlatTesting::SamplePackageStreams();
    // Cabinets of 10 MB each, as a package carries its files.
    for (int i = 0; i < 5; ++i) {
      std::string bytes(10u << 20, '\0');
      for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((j * 2654435761u + i) >> 13);
      streams.push_back({u"Cab" + std::u16string(1, static_cast<char16_t>(u'0' + i)), bytes});
    }
    path = dir + "/big.msi";
    QivPlatTesting::WritePackage(path, streams,
                                 QivPlatTesting::SignDigest(QivPlatTesting::PackageDigestOf(streams), dir + "/signer.pem",
                                                            dir + "/signer.key"));
    wide = QivPlatTesting::WideOf(path);
  }
  ~Package() { std::filesystem::remove_all(dir); }
};

Package& ThePackage() {
  static Package package;
  return package;
}

void Ours(benchmark::State& state) {
  Package& package = ThePackage();
  for (auto _ : state) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = package.wide.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(nullptr, &action, &data);
    if (result != 0) state.SkipWithError("the package did not verify");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(package.path)));
}

void Sha256(benchmark::State& state) {
  Package& package = ThePackage();
  for (auto _ : state) {
    std::ifstream in(package.path, std::ios::binary);
    std::vector<char> bytes(std::filesystem::file_size(package.path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(package.path)));
}

BENCHMARK(Ours)->Name("msiverify/50MB::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256)->Name("msiverify/50MB::sha256")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

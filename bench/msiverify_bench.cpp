// Verifying a signed installer package of 50 MB, built by wixl and signed by osslsigncode:
// WinVerifyTrust of the layer (the package read and parsed, its digest over every stream, the signer's
// signature and chain with revocation from a CRL directory) beside `osslsigncode verify` of the same
// file with the same authority and CRL, and beside OpenSSL's SHA-256 over the file's bytes, the floor
// any verifier of its digest stands on. The package and its certificates lie in a temporary directory
// removed at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
    path = dir + "/big.msi";
    QivPlatTesting::WriteWixlPackage(dir + "/big.unsigned.msi", "Bench package", 50u << 20);
    QivPlatTesting::OsslSignPackage(dir + "/big.unsigned.msi", path, dir, "signer");
    std::filesystem::remove(dir + "/big.unsigned.msi");
    if (!QivPlatTesting::OsslVerifyPackage(path, dir)) std::abort();  // also leaves the CRL as PEM for the peer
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

// osslsigncode verify as a user runs it, its output thrown away; the program's start is part of it.
void Osslsigncode(benchmark::State& state) {
  Package& package = ThePackage();
  const std::string ca = package.dir + "/ca.pem", crl = package.dir + "/ca.crl.pem";
  std::vector<char*> argv = {const_cast<char*>("osslsigncode"), const_cast<char*>("verify"),
                             const_cast<char*>("-CAfile"),      const_cast<char*>(ca.c_str()),
                             const_cast<char*>("-CRLfile"),     const_cast<char*>(crl.c_str()),
                             const_cast<char*>("-in"),          const_cast<char*>(package.path.c_str()),
                             nullptr};
  FILE* null = std::fopen("/dev/null", "we");
  const int sink = null != nullptr ? fileno(null) : -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sink, 1);
  posix_spawn_file_actions_adddup2(&actions, sink, 2);
  for (auto _ : state) {
    pid_t pid = -1;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("osslsigncode did not verify the package");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  if (null != nullptr) std::fclose(null);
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

BENCHMARK(Ours)->Name("msiverify/50MB::ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Osslsigncode)->Name("msiverify/50MB::osslsigncode")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sha256)->Name("msiverify/50MB::sha256")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

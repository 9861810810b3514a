// The encryption client's file encryption and decryption of 100 MB and 1 GB files beside the openssl
// program doing the same CMS work: `openssl cms -sign` then `-encrypt` against Encrypt, and
// `openssl cms -decrypt` (and `-decrypt` then `-verify`, which is what Decrypt also does) against
// Decrypt. Ours runs against the real request path: the loopback product server and the key-server
// fake, which signs the digest and decrypts the content key with the test PKI, over libcurl. Its
// counters are the round trips per file to the key server and to the product server.
//
// The files lie in a temporary directory that is removed at the end.
#include <benchmark/benchmark.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clients/online/wincx/testing/loopback.h"
#include "qiv/etc/mivdra/QivMivdra.h"
#include "qiv/etc/mivdra/testing/transports.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace {

using mivdratest::A;
using QivSecTest::FileText;
using QivSecTest::PkiPath;

// main sets this before any benchmark runs. Until then it is empty, and Scratch would build paths
// directly under the file system's root.
std::string& Root() {
  static std::string root;
  return root;
}
std::string Scratch(const std::string& name) { return Root() + "/" + name; }

// Builds a JSON string literal. Newlines, quotes and backslashes are escaped and carriage returns
// dropped, so a PEM text with CRLF line ends comes out with \n alone. Other control characters
// pass through unchanged, so the input must not contain them.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '"' || c == '\\') {
      quoted += std::string("\\") + c;
    } else if (c != '\r') {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Repeats one block of 1 MiB and cuts the last write to what is left: 100,000,000 bytes are 95
// whole blocks and 385,280 bytes. left may fall below zero after that write, which ends the loop.
void MakeFile(const std::string& path, long long size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 11);
  for (long long left = size; left > 0; left -= static_cast<long long>(block.size()))
    out.write(block.data(), static_cast<std::streamsize>(left < static_cast<long long>(block.size()) ? left : block.size()));
}

// The file is made on first use and then shared by both sides, so they work on the same input. Its
// name holds only whole megabytes (100,000,000 gives "100m"), so two sizes within the same
// megabyte would collide.
std::string Plain(long long size) {
  const std::string path = Scratch(std::to_string(size / 1000000) + "m");
  if (!std::filesystem::exists(path)) MakeFile(path, size);
  return path;
}

// The product server and the key server of one room whose key validates, with its integrity key.
class Servers {
 public:
  // The steps depend on each other: the signed wrapper goes into the room key, the room key also
  // needs the key server's URL, and the product server serves the finished room key. Scratch files
  // are written here, so the temporary directory must exist.
  Servers() {
    const std::string wrappedContent = Scratch("wrapped.json");
    httptest::WriteFile(wrappedContent,
                        "{\"encodedInnerSigningCertificate\": " + Quoted(FileText(PkiPath("rsa-inner.pem"))) + "}");
    // The inner certificate is wrapped in a CMS signature made with its own key; -nodetach keeps
    // the JSON inside the signed message.
    if (std::system(("openssl cms -sign -nodetach -binary -in " + wrappedContent + " -signer " +
                     PkiPath("rsa-inner.pem") + " -inkey " + PkiPath("rsa-inner.key") + " -outform PEM -out " +
                     Scratch("wrapped.pem"))
                        .c_str()) != 0) {
      std::abort();
    }
    const std::string wrapped = FileText(Scratch("wrapped.pem"));
    const std::string certstore = FileText(PkiPath("rsa-root.pem")) + FileText(PkiPath("rsa-inter.pem"));
    const std::string truststore = FileText(PkiPath("rsa-issuer.pem"));
    // The fake hands out the leaf certificate and signs with the leaf key, while content keys are
    // decrypted with the room key. That last key belongs to rsa-room.pem, the certificate placed
    // in the room key below.
    fakes = std::make_unique<mivdratest::KeyServerFakes>(
        "{\"servers\": {\"K\": {\"texts\": {\"certstore\": " + Quoted(certstore) + ", \"truststore\": " +
        Quoted(truststore) + "}, \"types\": {\"getKeyRequest\": [{\"payload\": {\"type\": \"getKeyResponse\", " +
        "\"key\": {\"id\": \"integrity\", \"subId\": \"s1\", \"encodedCertificate\": " +
        Quoted(FileText(PkiPath("rsa-leaf.pem"))) + "}}}], \"signRequest\": [{\"sign\": " +
        Quoted(PkiPath("rsa-leaf.key")) + "}], \"decryptRequest\": [{\"decrypt\": " + Quoted(PkiPath("rsa-room.key")) +
        "}]}}}}");
    QivOssSec::Certificate leaf;
    QivGuiBase::AnsiStr digest;
    // The digest is computed from the certificate the key server hands out, so the product
    // server's integrity list stays in step when the test certificate is replaced.
    if (!leaf.Load(A(FileText(PkiPath("rsa-leaf.pem")))) || !leaf.GetDigest(2, 1, digest)) std::abort();
    const std::string roomKey = "{\"room\": \"R1\", \"group\": \"QOZ.7.1\", \"certificate\": " +
                                Quoted(FileText(PkiPath("rsa-room.pem"))) + ", \"data\": " + Quoted(wrapped) +
                                ", \"keyserver\": [" + Quoted(fakes->KeyServerUrl("K")) + "]}";
    // The body is JSON carried as a string within JSON, so it is quoted a second time: {"a": 1}
    // becomes "{\"a\": 1}".
    const auto answer = [](const std::string& body) { return "{\"status\": 200, \"body\": " + Quoted(body) + "}"; };
    // The paths must agree with other values: obj1 is the object the client is created for, and
    // QOZ.7.1 is the group named in the room key.
    product = std::make_unique<cxtest::LoopbackServer>(
        "{\"answers\": {\"GET /crypt/key/obj1\": " + answer(roomKey) + ", \"POST /crypt/key/obj1\": " +
        answer(roomKey) + ", \"POST /crypt/authztoken/obj1\": " + answer("{\"authztoken\": \"T\"}") +
        ", \"GET /crypt/certlist/QOZ.7.1/integrity/sha256\": " +
        answer("{\"integrity\": [" + Quoted(mivdratest::S(digest)) + "]}") + "}}");
  }
  std::unique_ptr<mivdratest::KeyServerFakes> fakes;
  std::unique_ptr<cxtest::LoopbackServer> product;
};

// Both servers start on the first call and serve all later benchmarks. Ours calls this ahead of
// its loop, which keeps the start-up out of the time.
Servers& TheServers() {
  static Servers servers;
  return servers;
}

void Ours(benchmark::State& state, bool encrypt, long long size) {
  Servers& servers = TheServers();
  const std::string plain = Plain(size);
  const std::string encrypted = plain + ".ours.enc";
  const std::string output = Scratch("out");
  mivdratest::CurlTransport http;
  const auto client = [&]() {
    return std::make_unique<QivMivdra::CryptClient>(&http, A(servers.product->Url("/")), A("user"), A("obj1"));
  };
  // Decryption reuses the file left by the encryption benchmark. If a filter skipped that one, the
  // file is made here, untimed.
  if (!encrypt && !std::filesystem::exists(encrypted)) {
    bool refused = false;
    if (!client()->Encrypt(QivGuiBase::File(plain.c_str()), QivGuiBase::File(encrypted.c_str()), refused)) std::abort();
  }
  // The servers are shared, so their request lists already hold earlier benchmarks and the
  // preparation above. Only the difference from these marks belongs to the loop.
  const size_t keyBefore = servers.fakes->Requests().size();
  const size_t productBefore = servers.product->Requests().size();
  for (auto _ : state) {
    // Each pass uses a new client, so state held in a client object does not carry over from one
    // file to the next and the counters show the requests for a single file.
    auto one = client();
    bool ok = false;
    if (encrypt) {
      bool refused = false;
      ok = one->Encrypt(QivGuiBase::File(plain.c_str()), QivGuiBase::File(encrypted.c_str()), refused);
    } else {
      bool isSigned = false;
      bool verified = false;
      // A file that decrypts but does not verify counts as a failure.
      ok = one->Decrypt(QivGuiBase::File(encrypted.c_str()), QivGuiBase::File(output.c_str()), isSigned, verified) &&
           verified;
    }
    if (!ok) {
      state.SkipWithError(one->GetErrorMessage().GetStr());
      break;
    }
  }
  const double files = static_cast<double>(state.iterations());
  state.counters["keyserver_requests"] = static_cast<double>(servers.fakes->Requests().size() - keyBefore) / files;
  state.counters["product_requests"] = static_cast<double>(servers.product->Requests().size() - productBefore) / files;
  state.SetBytesProcessed(state.iterations() * size);
  std::remove(output.c_str());
}

// kind is "encrypt", "decrypt" or "verify"; the last means decrypting and then verifying. The time
// includes starting the shell and the openssl processes.
void Peer(benchmark::State& state, const std::string& kind, long long size) {
  const std::string plain = Plain(size);
  const std::string signedFile = Scratch("peer.sig");
  const std::string encrypted = plain + ".peer.enc";
  const std::string output = Scratch("out");
  const std::string sign = "openssl cms -sign -binary -nodetach -md sha512 -stream -outform DER -in " + plain +
                           " -signer " + PkiPath("rsa-leaf.pem") + " -inkey " + PkiPath("rsa-leaf.key") + " -out " +
                           signedFile;
  const std::string envelope = "openssl cms -encrypt -binary -aes256 -stream -outform DER -in " + signedFile +
                               " -out " + encrypted + " " + PkiPath("rsa-room.pem");
  // Decryption writes the signed message back to the file that signing uses, and the verify
  // command reads it from there.
  const std::string open = "openssl cms -decrypt -binary -inform DER -in " + encrypted + " -recip " +
                           PkiPath("rsa-room.pem") + " -inkey " + PkiPath("rsa-room.key") + " -out " + signedFile;
  // -purpose any lifts openssl's check that the signer's certificate is meant for mail signing.
  // Error output is discarded, so the exit status alone tells of a failure.
  const std::string verify = "openssl cms -verify -binary -inform DER -in " + signedFile + " -CAfile " +
                             Scratch("cas.pem") + " -purpose any -out " + output + " 2>/dev/null";
  httptest::WriteFile(Scratch("cas.pem"), FileText(PkiPath("rsa-root.pem")) + FileText(PkiPath("rsa-inter.pem")) +
                                              FileText(PkiPath("rsa-issuer.pem")));
  if (kind != "encrypt" && !std::filesystem::exists(encrypted) &&
      std::system((sign + " && " + envelope).c_str()) != 0) {
    std::abort();
  }
  // && stops at the first failing step, so its status reaches the check in the loop.
  const std::string command = kind == "encrypt" ? sign + " && " + envelope : kind == "decrypt" ? open : open + " && " + verify;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("openssl failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  std::remove(output.c_str());
  // The encrypted file stays behind on purpose, as later decrypt and verify runs of the same size
  // reuse it.
  std::remove(signedFile.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the six X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/qiv_cryptfile_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  Root() = pattern;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (long long size : {100LL * 1000 * 1000, 1000LL * 1000 * 1000}) {
    const std::string label = size < 1000000000LL ? "100MB" : "1GB";
    const auto add = [](const std::string& name, auto function) {
      // Wall-clock time is used because the peer's work happens in child processes, which this
      // process's CPU time would not show. Each benchmark handles its file once.
      benchmark::RegisterBenchmark(name.c_str(), function)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    };
    add("cryptfile_encrypt/" + label + "::ours", [size](benchmark::State& s) { Ours(s, true, size); });
    add("cryptfile_encrypt/" + label + "::openssl cms -sign -encrypt",
        [size](benchmark::State& s) { Peer(s, "encrypt", size); });
    add("cryptfile_decrypt/" + label + "::ours", [size](benchmark::State& s) { Ours(s, false, size); });
    add("cryptfile_decrypt/" + label + "::openssl cms -decrypt",
        [size](benchmark::State& s) { Peer(s, "decrypt", size); });
    add("cryptfile_decrypt/" + label + "::openssl cms -decrypt -verify",
        [size](benchmark::State& s) { Peer(s, "verify", size); });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The overload with an error code does not throw, so a failed removal does not change the exit
  // status.
  std::filesystem::remove_all(Root(), ignored);
  return 0;
}

// CMS messages of 100 MB and 1 GB files beside the openssl program: enveloping for one RSA
// recipient (AES-256-CBC) against `openssl cms -encrypt -stream`, opening with the recipient's key
// against `openssl cms -decrypt`, signing with SHA-512 against `openssl cms -sign -stream`, and
// reading signed data (the signature checked, the content written) against `openssl cms -verify`.
// Each run is a fresh process, so that its peak memory is its own. Counters: bytes_per_second and
// memory_bytes, the process's high-water mark (ours from /proc, openssl's from wait4).
//
// The files lie in a temporary directory that is removed at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qiv/oss/sec/QivOssSec.h"
#include "qiv/oss/sec/testing/testpki.h"

extern char** environ;

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
// Marks a run of this program as a child. main looks for it before the benchmark library sees the
// arguments, and the kind of operation follows directly after the equals sign.
constexpr const char kChildOption[] = "--qiv-cms=";

// Set by main in the parent. A child leaves it empty and needs no value, as it gets complete paths
// in its arguments.
std::string& Root() {
  static std::string root;
  return root;
}

std::string Scratch(const std::string& name) { return Root() + "/" + name; }

// Fills the file with a repeated 1 MiB block computed from the index, so the content is the same
// on each run. 100,000,000 bytes take 95 full blocks (99,614,720 bytes) and a last write of
// 385,280; left then drops below zero and ends the loop.
void MakeFile(const std::string& path, long long size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 11);
  for (long long left = size; left > 0; left -= static_cast<long long>(block.size()))
    out.write(block.data(), static_cast<std::streamsize>(left < static_cast<long long>(block.size()) ? left : block.size()));
}

// The inputs of one size: the plain file, and its enveloped and signed forms made by openssl.
std::string Prepared(long long size) {
  const std::string name = std::to_string(size / 1000000) + "m";
  const std::string plain = Scratch(name);
  // The first benchmark of a size makes the files and the later ones reuse them. Testing the plain
  // file is enough, because a failed openssl command aborts the program and so no incomplete set
  // is met later.
  if (std::filesystem::exists(plain)) return name;
  MakeFile(plain, size);
  const std::string leaf = QivSecTest::PkiPath("rsa-leaf.pem");
  const std::string key = QivSecTest::PkiPath("rsa-leaf.key");
  // Both sides read the same openssl-made messages when decrypting and verifying, so they are
  // measured on equal input. -nodetach puts the content into the signed file, which the verify
  // runs need in order to write it out.
  const std::string commands[] = {
      "openssl cms -encrypt -binary -aes256 -stream -outform DER -in " + plain + " -out " + plain + ".env " + leaf,
      "openssl cms -sign -binary -nodetach -md sha512 -stream -outform DER -in " + plain + " -signer " + leaf +
          " -inkey " + key + " -out " + plain + ".sig"};
  for (const std::string& command : commands)
    if (std::system(command.c_str()) != 0) std::abort();
  return name;
}

// Reads the peak resident size from a line such as "VmHWM: 51200 kB": atol skips the blanks after
// the 6 characters of the label and stops before the unit. Without such a line the result is 0.
long OwnPeakKilobytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The child: one operation of ours, then its own peak on standard output.
int Child(const std::string& kind, const std::string& input, const std::string& output) {
  QivOssSec::Certificate leaf;
  if (!leaf.Load(QivSecTest::PkiText("rsa-leaf.pem"))) return 2;
  bool ok = false;
  if (kind == "encrypt") {
    QivOssSec::CMSMsg message;
    ok = message.CreateEnvelopedData(QivOssSec::CipherAes256Cbc) && message.AddRecipient(leaf) &&
         message.Save(QivOssSec::FormatBinary, File(input.c_str()), File(output.c_str()));
  } else if (kind == "decrypt") {
    QivOssSec::PrivateKey key;
    QivOssSec::CMSMsg message;
    ok = key.Load(QivSecTest::PkiText("rsa-leaf.key")) && message.Load(File(input.c_str())) &&
         message.SetRecipientKey(leaf, key) && message.GetContent(File(output.c_str()));
  } else if (kind == "sign") {
    QivSecTest::KeyFileSigner signer(QivSecTest::PkiPath("rsa-leaf.key"));
    QivGuiBase::KVMap attributes;
    attributes.Set(AnsiStr("1.3.6.1.4.1.55555.7.1"), QivGuiBase::Val("QOZ.group"));
    // A constant time is passed in place of the clock, so that the runs sign the same input.
    const datetime now{2026, 12, 29, 10, 0, 0};
    ok = QivOssSec::CryptoMessageSyntax::Sign(File(input.c_str()), File(output.c_str()), leaf, &signer, attributes,
                                              &now);
  } else if (kind == "verify") {
    QivOssSec::CMSMsg message;
    // The signature is checked before the content is written; if Verify fails, the chain stops and
    // GetContent is not called.
    ok = message.Load(File(input.c_str())) && message.Verify() && message.GetContent(File(output.c_str()));
  }
  if (!ok) return 3;
  // Printed after the work. The high-water mark does not fall when memory is freed, so it still
  // holds the peak although the message objects are already gone.
  std::printf("%ld\n", OwnPeakKilobytes());
  return 0;
}

// Starts a program and returns its process id, or -1 when it could not be started. An output of 0
// or more becomes the child's standard output; with -1 the child shares ours. The caller has to
// wait for the process.
pid_t Spawn(const std::vector<std::string>& arguments, int output) {
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, which outlive the call. The cast is needed
  // for the signature of posix_spawnp, which does not change the texts.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
  pid_t pid = -1;
  // The p variant looks up "openssl" in PATH, while "/proc/self/exe" contains slashes and is taken
  // as it stands. That link still names this program in the new process until the exec, so the
  // child runs the same binary.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The openssl command of the kind, for input and output.
std::vector<std::string> Peer(const std::string& kind, const std::string& input, const std::string& output) {
  const std::string leaf = QivSecTest::PkiPath("rsa-leaf.pem");
  const std::string key = QivSecTest::PkiPath("rsa-leaf.key");
  if (kind == "encrypt")
    return {"openssl", "cms", "-encrypt", "-binary", "-aes256", "-stream", "-outform", "DER", "-in", input, "-out", output, leaf};
  if (kind == "decrypt")
    return {"openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in", input, "-recip", leaf, "-inkey", key, "-out", output};
  if (kind == "sign")
    return {"openssl", "cms", "-sign", "-binary", "-nodetach", "-md", "sha512", "-stream", "-outform", "DER",
            "-in", input, "-signer", leaf, "-inkey", key, "-out", output};
  return {"openssl", "cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in", input, "-out", output};
}

void Run(benchmark::State& state, const std::string& kind, long long size, bool ours) {
  // Done before the loop, so that making the inputs is not part of the measured time.
  const std::string name = Prepared(size);
  // Decrypt reads the enveloped form and verify the signed one; encrypt and sign take the plain
  // file.
  const std::string input = Scratch(name) + (kind == "decrypt" ? ".env" : kind == "verify" ? ".sig" : "");
  const std::string output = Scratch("out");
  double peak = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = ours ? Spawn({"/proc/self/exe", kChildOption + kind, input, output}, fds[1])
                           : Spawn(Peer(kind, input, output), -1);
    // The parent's write end must be closed before the read: while it is open, a child that dies
    // without printing would never give end of file, and the read would block.
    close(fds[1]);
    char text[64] = {};
    // Blocks until our child prints its number at the end of its work. One read is enough for a
    // single short line, and the byte kept free leaves the text terminated by zero.
    const ssize_t got = ours ? read(fds[0], text, sizeof(text) - 1) : 0;
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 gives the resource use of this one child, where getrusage for children would mix in
    // the others. It also collects the process, so none is left as a zombie.
    wait4(pid, &status, 0, &usage);
    // A pid below 0 is tested first, because status then says nothing about a process of this run.
    // For ours an empty answer counts as a failure too, as there would be no memory figure.
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || (ours && got <= 0)) {
      state.SkipWithError("the operation failed");
      break;
    }
    // Both sources count in units of 1,024 bytes on Linux: a printed 51200 becomes 52,428,800
    // bytes.
    peak = (ours ? std::atof(text) : static_cast<double>(usage.ru_maxrss)) * 1024.0;
    std::remove(output.c_str());
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["memory_bytes"] = peak;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before anything else, so that a child makes no directory and registers no benchmarks.
  // sizeof counts the terminating zero, hence the - 1: 10 characters are compared and the kind
  // starts at the eleventh.
  if (argc == 4 && std::strncmp(argv[1], kChildOption, sizeof(kChildOption) - 1) == 0)
    return Child(argv[1] + sizeof(kChildOption) - 1, argv[2], argv[3]);
  char pattern[] = "/tmp/qiv_cms_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  Root() = pattern;
  // The children find the PKI where the parent made it.
  setenv("QIV_SEC_TEST_PKI", QivSecTest::Pki().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  // Initialize has taken the library's own flags out of argv by now, so whatever remains is
  // unknown and ends the program.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const struct {
    const char* kind;
    const char* peer;
  } kinds[] = {{"encrypt", "openssl cms -encrypt"},
               {"decrypt", "openssl cms -decrypt"},
               {"sign", "openssl cms -sign"},
               {"verify", "openssl cms -verify"}};
  for (long long size : {100LL * 1000 * 1000, 1000LL * 1000 * 1000}) {
    const std::string label = size < 1000000000LL ? "100MB" : "1GB";
    for (const auto& k : kinds) {
      const std::string path = std::string("cms_") + k.kind + "/" + label;
      const std::string kind = k.kind;
      // kind and size are captured by value because the function runs in RunSpecifiedBenchmarks,
      // after these loops and their variables have ended. One iteration each, as every pass is a
      // whole process working through the file.
      benchmark::RegisterBenchmark((path + "::ours").c_str(), [kind, size](benchmark::State& s) { Run(s, kind, size, true); })
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      benchmark::RegisterBenchmark((path + "::" + k.peer).c_str(),
                                   [kind, size](benchmark::State& s) { Run(s, kind, size, false); })
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // Removes the inputs and whatever output a failed run left behind. The error is ignored, so a
  // failed removal does not change the exit status.
  std::filesystem::remove_all(Root(), ignored);
  return 0;
}

// A mail of 1 MB (a 256 KB text body, its 256 KB HTML form and a 512 KB attachment) turned into MIME by
// the Office add-in's message-file conversion, through the stand-in of Outlook's MIME converter that
// COM makes, against msgconvert (libemail-outlook-message-perl) turning the same file into a mail.
// The message file is written once, before the runs, by the generator of tools/ (qivmsg); the layer's
// registry of this run lives in a scratch home of its own.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "clients/office/mapiconv/mimeconversion.h"
#include "plat/com.h"
#include "plat/registry.h"

namespace {

constexpr size_t kTextBytes = 256u << 10;
constexpr size_t kAttachmentBytes = 512u << 10;

std::string Scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_mailmime_bench_" + std::to_string(getpid()) + "/" + name;
}

bool Run(const std::string& command) {
  const int status = system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Words of a letter in lines of about 70 characters, escaped as qivmsg reads them.
std::string Letter(size_t bytes, const char* lineEnd) {
  static const char* const kWords[] = {"report ", "the ", "server ", "figures ", "of ", "and ", "quarter ", "mail ",
                                       "client ", "document "};
  std::mt19937 random(7);
  std::string text;
  size_t column = 0;
  while (text.size() < bytes) {
    const char* word = kWords[random() % 10];
    text += word;
    column += std::char_traits<char>::length(word);
    if (column > 70) {
      text += lineEnd;
      column = 0;
    }
  }
  return text;
}

const std::string& Message() {
  static const std::string path = [] {
    std::filesystem::create_directories(Scratch(""));
    const std::string attachment = Scratch("attachment.bin");
    {
      std::ofstream out(attachment, std::ios::binary);
      std::mt19937 random(3);
      for (size_t i = 0; i < kAttachmentBytes; ++i) out.put(static_cast<char>(random() & 0xFF));
    }
    const std::string description = Scratch("description.txt");
    {
      std::ofstream out(description, std::ios::binary);
      out << "str 001A IPM.Note\nstr 0037 Quarterly report\nstr 0C1A Ann Sender\nstr 0C1F ann@example.com\n"
          << "time 0039 2024-03-01T10:20:30Z\nstr 1000 " << Letter(kTextBytes, "\\r\\n") << "\nbin 1013 <html><body><p>"
          << Letter(kTextBytes, "</p>\\r\\n<p>") << "</p></body></html>\n"
          << "recip\nstr 3001 Bob Receiver\nstr 3003 bob@example.com\nint 0C15 1\nend\n"
          << "attach\nstr 3707 figures.bin\nbinfile 3701 " << attachment << "\nint 3705 1\nend\n";
    }
    const std::string file = Scratch("report.msg");
    if (!Run("'" QIVMSG_TOOL "' '" + file + "' '" + description + "'")) return std::string();
    return file;
  }();
  return path;
}

void ConvertOurs(benchmark::State& state) {
  if (Message().empty()) return state.SkipWithError("the message file could not be written");
  const std::string target = Scratch("ours.eml");
  std::ofstream(target).flush();
  const QivGuiBase::AnsiStr request(("C:" + Message() + "|C:" + target).c_str());
  for (auto _ : state)
    if (OxAddIn::ConvertMessageFileToMime(request) != 1) return state.SkipWithError("the conversion failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(Message())));
  state.counters["mime_bytes"] = static_cast<double>(std::filesystem::file_size(target));
}

void ConvertMsgconvert(benchmark::State& state) {
  if (Message().empty()) return state.SkipWithError("the message file could not be written");
  const std::string target = Scratch("msgconvert.eml");
  const std::string command = "msgconvert --outfile '" + target + "' '" + Message() + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (!Run(command)) return state.SkipWithError("msgconvert failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(Message())));
  state.counters["mime_bytes"] = static_cast<double>(std::filesystem::file_size(target));
}

BENCHMARK(ConvertOurs)->Name("MailMime/Ours/1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertMsgconvert)->Name("MailMime/Msgconvert/1MB")->Unit(benchmark::kMillisecond);

// The stand-in converter as COM's server of Outlook's converter class, in the run's own registry.
bool RegisterConverter() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      u"Software\\Classes\\CLSID\\{4E3A7680-B77A-11D0-9DA5-00C04FD65685}\\InprocServer32", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::string library = MIME_CONVERTER;
  const std::u16string wide(library.begin(), library.end());
  const bool set = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                  static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::create_directories(Scratch("home"));
  setenv("QIVPLAT_HOME", Scratch("home").c_str(), 1);
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK || !RegisterConverter()) {
    std::fprintf(stderr, "mailmime_bench: cannot register the converter\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CoUninitialize();
  std::error_code ignored;
  std::filesystem::remove_all(Scratch(""), ignored);
  return 0;
}

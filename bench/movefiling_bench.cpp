// Filing 1,000 mails of one subject into a move box's state directory: each gets a data file and its
// ".save" file under names that collide with nothing, ours by probing " [0001]", " [0002]", ... before
// the extension, beside a create with O_EXCL under a random suffix (one try, as a name with a random
// part rarely collides).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "qiv/etc/tp/source/tpunique/uniquenames.h"

namespace {

// Two ways of finding free file names are timed on the same load, each iteration starting with a
// new empty directory. Creating, checking and removing that directory happens while the clock is
// stopped, so just the file creations count. The first way derives every name from the same
// subject, so later mails meet the names of earlier ones; the second draws its suffix from a
// random generator.
constexpr int kFilingMails = 1000;

// mkdtemp fills in the pattern and creates the directory in one step. A failure is reported as an
// empty string.
std::string FilingScratch() {
  char pattern[] = "/tmp/qiv-movefiling-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made != nullptr ? made : "";
}

void BM_FilingOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = FilingScratch();
    const QivGuiBase::Directory target{QivGuiBase::AnsiStr(dir.c_str())};
    state.ResumeTiming();
    for (int i = 0; i < kFilingMails; ++i) {
      const QivGuiBase::File data =
          QivTP::CreateUniqueFileIn(target, QivGuiBase::AnsiStr("{Offer 2024}"), QivGuiBase::AnsiStr("x.msg"));
      // The second name is built from the tail of the data file's name, not from the subject, so
      // the pair stays recognisable after a number has been added.
      const QivGuiBase::File save = QivTP::CreateUniqueFileIn(target, data.GetTail(), QivGuiBase::AnsiStr("x.save"));
      benchmark::DoNotOptimize(save.GetName().GetStr());
    }
    state.PauseTiming();
    std::error_code ignored;
    // Two files for each of 1,000 mails must leave exactly 2,000 entries. A name handed out twice
    // would make the count fall short.
    if (std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()) !=
        2 * kFilingMails)
      state.SkipWithError("not every mail got its two files");
    std::filesystem::remove_all(dir, ignored);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFilingMails);
}
BENCHMARK(BM_FilingOurs)->Name("move_filing/1000mails_one_subject::ours")->Unit(benchmark::kMillisecond);

bool FilingCreateExclusive(const std::string& path) {
  // O_CREAT with O_EXCL makes the check and the creation one atomic step: the call fails if the
  // name exists, so no separate test is needed.
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void BM_FilingExclusiveRandom(benchmark::State& state) {
  // The fixed seed gives the same names in every run. The generator outlives the iterations and
  // carries on with its sequence in each new directory.
  std::mt19937_64 random(2024);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = FilingScratch();
    state.ResumeTiming();
    for (int i = 0; i < kFilingMails; ++i) {
      std::string data;
      do {
        char suffix[24];
        // A space, two brackets and 16 hex digits make 19 characters, which with the terminator
        // fit the 24 bytes.
        std::snprintf(suffix, sizeof suffix, " [%016llx]", static_cast<unsigned long long>(random()));
        data = dir + "/{Offer 2024}" + suffix + ".msg";
      } while (!FilingCreateExclusive(data));
      const bool saved = FilingCreateExclusive(data + ".save");
      benchmark::DoNotOptimize(saved);
    }
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFilingMails);
}
BENCHMARK(BM_FilingExclusiveRandom)
    ->Name("move_filing/1000mails_one_subject::o_excl_random")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

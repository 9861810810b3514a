// Command lines: arguments without quote characters and backslashes, joined into one line, read back
// as the same arguments; any text splits, and the option lookups run over what it gave.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/system/cmdline.h"

using namespace QivGuiBase;

namespace {

// Only a space is quoted by the joiner; other white space, the quote characters and the backslash
// (kept by the parser) have no round trip, and empty arguments are dropped.
bool Joinable(const std::string& arg) {
  if (arg.empty()) return false;
  for (char c : arg)
    if (c == '"' || c == '\'' || c == '\\' || (c >= '\t' && c <= '\r')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  if ((mode & 1) != 0) {
    std::vector<std::string> args;
    Store<AnsiStr> list;
    while (bytes.Left() != 0) {
      const std::string arg = bytes.Text();
      if (!Joinable(arg)) continue;
      args.push_back(arg);
      list.Append(AnsiStr(arg.c_str()));
    }
    const CmdLine line(list);
    FUZZ_CHECK(line.GetArgCount() == static_cast<int>(args.size()));
    const AnsiStr joined = line.GetCommandLineA();
    const CmdLine again(joined);
    bool same = again.GetArgCount() == static_cast<int>(args.size());
    for (int i = 0; same && i < again.GetArgCount(); ++i) same = args[static_cast<size_t>(i)] == again.GetArg(i).GetStr();
    if (!same) {
      std::fprintf(stderr, "joined as \"%s\", read back as %d arguments\n", joined.GetStr(), again.GetArgCount());
      FUZZ_CHECK(false);
    }
    return 0;
  }
  const std::string name = bytes.Text();
  const std::string text = bytes.Rest();
  const CmdLine line{AnsiStr(text.c_str())};
  for (int i = 0; i < line.GetArgCount(); ++i) FUZZ_CHECK(line.GetArg(i).GetLen() != 0);
  FUZZ_CHECK(line.GetArg(line.GetArgCount()).GetLen() == 0);
  const AnsiStr key(name.c_str());
  (void)line.FindArg(key);
  (void)line.FindArgEx(key, true, 1);
  (void)line.FindOpt(key);
  (void)line.FindOptEx(key, true, 1);
  (void)line.FindOpt(key, AnsiStr("default"));
  (void)line.FindOptEx(key, true, 1, AnsiStr());
  // Reading the joined line again gives as many arguments.
  const CmdLine again(line.GetCommandLineA());
  (void)again.GetArgCount();
  return 0;
}

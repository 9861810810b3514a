// Parsed command lines: argument texts with lookups of plain arguments and of options, and the
// process's own command line.
//
// Options are arguments that begin with "-" or "/". Value lookups take the name as a prefix of the
// option's rest: the value follows ":" or "=", or follows the name directly, or is the next argument
// when the option ends with the name and the next argument does not begin with "-". So "-url X",
// "-url:X", "-url=X", "/url=X" and "-urlX" all give X for the name "url". Index lookups compare the
// whole rest. Lookups start at argument 1; argument 0 is the program.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// A handle on a shared, immutable body, so copies are cheap and may be read on several threads.
class QIVGUI_API CmdLine {
 public:
  // No arguments.
  CmdLine();
  // One argument per element, taken as it is.
  explicit CmdLine(const Store<AnsiStr>& args);
  // Split at white space; double quotes and apostrophes group and a backslash escapes the next
  // character. A quote pair around a whole argument is removed; other quotes and every backslash
  // stay. Empty arguments are dropped.
  explicit CmdLine(const AnsiStr& text);
  // The process's arguments, split by the platform's own command-line rules; argc and argv are
  // not read. Empty when the split fails.
  CmdLine(int argc, char** argv);
  CmdLine(const CmdLine& other);
  CmdLine& operator=(const CmdLine& other);
  ~CmdLine();

  void Clear();
  explicit operator bool() const;
  int GetArgCount() const;
  // Empty outside 0 .. GetArgCount() - 1.
  AnsiStr GetArg(int index) const;

  // Index of the n-th argument (from 0) equal to name, or -1.
  int FindArg(const AnsiStr& name, unsigned n = 0) const;
  int FindArgEx(const AnsiStr& name, bool ignoreCase, unsigned n = 0) const;
  // Index of the n-th option whose rest equals name, or -1.
  int FindOpt(const AnsiStr& name, unsigned n = 0) const;
  int FindOptEx(const AnsiStr& name, bool ignoreCase, unsigned n = 0) const;
  // The value of the n-th option that begins with name, or def when there is none or it has no value.
  AnsiStr FindOpt(const AnsiStr& name, const AnsiStr& def) const;
  AnsiStr FindOpt(const AnsiStr& name, unsigned n, const AnsiStr& def) const;
  AnsiStr FindOptEx(const AnsiStr& name, bool ignoreCase, const AnsiStr& def) const;
  AnsiStr FindOptEx(const AnsiStr& name, bool ignoreCase, unsigned n, const AnsiStr& def) const;

  // The arguments as one line for starting a process: an argument holding a space or a double quote
  // goes between double quotes, with a backslash before each backslash and double quote in it.
  // Parsing the line again keeps those backslashes.
  AnsiStr GetCommandLineA() const;

  // Defined where the command lines are built; null only when it could not be allocated.
  struct Body;

 private:
  Body* body_;
};

// The process's command line, parsed like CmdLine(const AnsiStr&) on first use and kept to the end
// of the process.
QIVGUI_API const CmdLine& GetCmdLine();

}  // namespace QivGuiBase

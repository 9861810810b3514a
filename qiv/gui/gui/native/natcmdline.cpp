// Command templates, command lines and program files of the native integration.
#include "qiv/gui/gui/native/natcmdline.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/path.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::Registry;

namespace QivGuiGui {

namespace NatInternal {

void Trace(unsigned level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  QivGuiTrace::TraceStr(kNatTraceCategory, level, "QIVGUI", "native", 0, text);
}

}  // namespace NatInternal

using NatInternal::Trace;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view View(const AnsiStr& text) { return std::string_view(text.GetStr(), text.GetLen()); }

AnsiStr Make(std::string_view text) { return AnsiStr(text.data(), static_cast<unsigned>(text.size())); }

// The row of an enclosed placeholder letter in the order of precedence (lower wins), 0 for none.
int EnclosedRow(char c) {
  switch (c) {
    case 'l': return 1;
    case 'L': return 2;
    case '1': return 3;
    case '2': return 4;
    case '*': return 5;
    case 'u': return 13;
    default: return c >= '3' && c <= '9' ? 6 + (c - '3') : 0;
  }
}

enum class Insert { Document, Option, Nothing, QuotePair };

Insert WhatFor(char c, bool enclosed) {
  switch (c) {
    case 'l':
    case 'L':
    case '1': return Insert::Document;
    case '2':
    case '*': return Insert::Option;
    case 'u': return enclosed ? Insert::QuotePair : Insert::Nothing;
    default: return Insert::Nothing;
  }
}

// A value of a command line: blank-separated, a leading double quote running to the next one.
struct Value {
  size_t begin, end;  // in the line, quotes included
  bool quoted;
};

std::vector<Value> Values(std::string_view line) {
  std::vector<Value> values;
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  while (i < line.size()) {
    Value v{i, i, line[i] == '"'};
    if (v.quoted) {
      const size_t close = line.find('"', i + 1);
      v.end = close == std::string_view::npos ? line.size() : close + 1;
    } else {
      const size_t blank = line.find(' ', i);
      v.end = blank == std::string_view::npos ? line.size() : blank;
    }
    values.push_back(v);
    i = v.end;
    while (i < line.size() && line[i] == ' ') ++i;
  }
  return values;
}

std::string_view Unquoted(std::string_view value) {
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  }
  return value;
}

std::string_view RestAfter(std::string_view line, size_t end) {
  size_t i = end;
  while (i < line.size() && line[i] == ' ') ++i;
  return line.substr(i);
}

AnsiStr QuotedLine(const File& tool, std::string_view arguments) {
  std::string line = "\"";
  line += View(tool.GetName());
  line += '"';
  if (!arguments.empty()) {
    line += ' ';
    line += arguments;
  }
  return Make(line);
}

}  // namespace

Registry NatSelectCommandVerb(const Registry& root, const AnsiStr& progId, const AnsiStr& verb) {
  Registry shell(root);
  shell.Append(progId).Append("shell");
  if (verb.GetLen() != 0) return Registry(shell).Append(verb);
  std::string list(View(shell.Read(AnsiStr(), AnsiStr())));
  for (char& c : list)
    if (c == ',') c = ' ';
  std::string_view words = TrimView(list);
  if (words.empty()) words = "open play edit preview";
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && IsBlank(words[i])) ++i;
    size_t j = i;
    while (j < words.size() && !IsBlank(words[j])) ++j;
    if (j > i) {
      Registry key = Registry(shell).Append(Make(words.substr(i, j - i)));
      if (key.IsKey()) {
        if (key.IsValueName("NeverDefault") || key.IsValueName("ProgrammaticAccessOnly")) {
          Trace(2, "Command verb [%s] ignored", key.GetPath().GetStr());
        } else {
          return key;
        }
      }
    }
    i = j;
  }
  return Registry();
}

AnsiStr NatExpandCmdline(const AnsiStr& command, const AnsiStr& document, const AnsiStr& option, bool* noPlaceholder) {
  const std::string_view t = View(command);
  const std::string_view doc = View(document);
  const std::string_view opt = View(option);
  // The enclosed forms first: where two share a quote ("%2"%1"), the one of the earlier row takes
  // it, as replacing the rows one after another would.
  std::vector<size_t> candidates;
  for (size_t i = 0; i + 3 < t.size(); ++i)
    if (t[i] == '"' && t[i + 1] == '%' && t[i + 3] == '"' && EnclosedRow(t[i + 2]) != 0) candidates.push_back(i);
  std::vector<char> consumed(t.size(), 0);
  std::vector<char> accepted(t.size(), 0);
  for (int row = 1; row <= 13 && !candidates.empty(); ++row) {
    for (size_t c : candidates) {
      if (EnclosedRow(t[c + 2]) != row || consumed[c] || consumed[c + 3]) continue;
      std::memset(&consumed[c], 1, 4);
      accepted[c] = 1;
    }
  }
  bool any = false;
  std::string out;
  out.reserve(t.size() + 2 * (doc.size() + opt.size()) + 4);
  auto put = [&](Insert what, bool enclosed) {
    any = true;
    const std::string_view text = what == Insert::Document ? doc : what == Insert::Option ? opt : std::string_view();
    if (what == Insert::QuotePair) {
      out += "\"\"";
    } else if (enclosed && (what == Insert::Document || what == Insert::Option)) {
      if (!text.empty()) {
        out += '"';
        out += text;
        out += '"';
      }
    } else {
      out += text;
    }
  };
  size_t i = 0;
  while (i < t.size()) {
    if (accepted[i]) {
      put(WhatFor(t[i + 2], true), true);
      i += 4;
    } else if (t[i] == '%' && i + 1 < t.size() && EnclosedRow(t[i + 1]) != 0) {
      put(WhatFor(t[i + 1], false), false);
      i += 2;
    } else {
      out += t[i++];
    }
  }
  if (noPlaceholder != nullptr) *noPlaceholder = !any;
  return Make(out);
}

AnsiStr NatSplitCmdline(const AnsiStr& command, File& tool, AnsiStr& arguments, bool quiet) {
  const std::string line(View(command));
  const std::vector<Value> values = Values(line);
  if (values.empty()) {
    if (!quiet) Trace(1, "NatSplitCmdline: Empty command line");
    return AnsiStr();
  }
  auto head = [&](size_t last) { return TrimView(std::string_view(line).substr(0, values[last].end)); };
  const std::string_view first(line.data() + values[0].begin, values[0].end - values[0].begin);
  // An unquoted program path with blanks: the longest head that names a program wins, so a planted
  // file named like a shorter head ("C:\Program" before "C:\Program Files\...") never runs. The line
  // is rebuilt around the path that was checked.
  if (!values[0].quoted && values.size() > 1) {
    for (size_t last = values.size(); last-- > 0;) {
      const File found = File::Search(Make(head(last)));
      if (!found.IsValid() || !found.IsExecutable()) continue;
      if (last > 0 && !quiet) Trace(1, "NatSplitCmdline: Invalid command head [%s]", std::string(first).c_str());
      tool = found;
      const std::string_view rest = RestAfter(line, values[last].end);
      arguments = Make(rest);
      return QuotedLine(found, rest);
    }
  }
  tool = File::Search(Make(Unquoted(first)));
  if (tool.IsValid()) {
    const std::string_view rest = RestAfter(line, values[0].end);
    arguments = Make(rest);
    return QuotedLine(tool, rest);
  }
  if (!quiet) Trace(1, "NatSplitCmdline: Invalid command head [%s]", std::string(first).c_str());
  for (size_t last = 1; last < values.size(); ++last) {
    const std::string_view text = head(last);
    const File found = File::Search(Make(text));
    if (found.IsValid()) {
      tool = found;
      arguments = Make(RestAfter(line, values[last].end));
      return command;
    }
    if (!quiet) Trace(1, "NatSplitCmdline: Invalid command head [%s]", std::string(text).c_str());
  }
  if (!quiet) Trace(1, "NatSplitCmdline: Invalid command line [%s]", line.c_str());
  return AnsiStr();
}

File NatSearchTool(const AnsiStr& name) {
  const File found = File::Search(name);
  return found.IsValid() ? found : File(name);
}

File NatResolveTool(const File& tool, const AnsiStr& arguments) {
  if (!tool.IsValid()) return tool;
  const AnsiStr base = QivGuiBase::GetPathBasename(tool.GetName());
  if (AnsiStr::Compare(base.GetStr(), "rundll32", true) != 0) return tool;
  Trace(1, "NatResolveTool: dll host [%s]", tool.GetName().GetStr());
  Trace(1, "NatResolveTool: argument [%s]", arguments.GetStr());
  const std::string_view text = View(arguments);
  char quote = 0;
  size_t end = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '\\' && end + 1 < text.size() && (text[end + 1] == '"' || text[end + 1] == '\'')) {
      ++end;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      break;
    }
  }
  std::string_view token = TrimView(text.substr(0, end));
  if (token.size() >= 2 && (token.front() == '"' || token.front() == '\'') && token.back() == token.front())
    token = TrimView(token.substr(1, token.size() - 2));
  return NatSearchTool(Make(token));
}

}  // namespace QivGuiGui

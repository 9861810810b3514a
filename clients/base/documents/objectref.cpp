// Object references and parsed document options: see objectref.h.
#include "clients/base/documents/objectref.h"

#include <cstring>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

constexpr const char* kOptionNames[kOptionCount] = {
    "unknown",  "edit",      "read",    "print",  "project", "compare", "mailing", "mailmerge",
    "separatecontentfolder", "overwriteifexists", "removeonrelease", "base64", "iscloud", "crypt",
    "title",    "generatepdf"};

const std::vector<AnsiStr> kNoList;

bool IsBlank(char c) { return c >= 1 && c <= 32; }

// The option whose name the word is exactly (with case); kOptionCount for none. Index 0 ("unknown")
// is no option of the text.
uint32_t FindOption(const char* word, size_t length) {
  for (uint32_t i = 1; i < kOptionCount; ++i)
    if (std::strlen(kOptionNames[i]) == length && std::memcmp(kOptionNames[i], word, length) == 0) return i;
  return kOptionCount;
}

enum class TokenKind { End, Colon, Bar, Text, Option };

struct Token {
  TokenKind kind = TokenKind::End;
  AnsiStr text;
  uint32_t option = 0;
};

class Tokenizer {
 public:
  explicit Tokenizer(const char* text) : p_(text) {}

  Token Next(bool recognizeOptions) {
    Token token;
    while (IsBlank(*p_)) ++p_;
    if (*p_ == 0) return token;
    if (*p_ == ':') {
      ++p_;
      token.kind = TokenKind::Colon;
      return token;
    }
    if (*p_ == '|') {
      ++p_;
      token.kind = TokenKind::Bar;
      return token;
    }
    token.kind = TokenKind::Text;
    if (*p_ == '"' || *p_ == '\'') {
      const char quote = *p_++;
      std::string value;
      while (*p_ != 0 && *p_ != quote) {
        if (*p_ == '\\') {
          ++p_;
          if (*p_ == 0) break;  // a backslash at the very end is dropped
        }
        value.push_back(*p_++);
      }
      if (*p_ == quote) ++p_;
      token.text = AnsiStr(value.data(), static_cast<unsigned>(value.size()));
      return token;
    }
    const char* start = p_;
    const char* end = start;
    while (*end != 0 && *end != ':' && *end != '|') ++end;
    if (recognizeOptions) {
      // Words of the run, separated by blanks: an option name opens the run as a token of its own or
      // ends the run before it.
      const char* word = start;
      while (word < end) {
        const char* wordEnd = word;
        while (wordEnd < end && !IsBlank(*wordEnd)) ++wordEnd;
        const uint32_t option = FindOption(word, static_cast<size_t>(wordEnd - word));
        if (option != kOptionCount) {
          if (word == start) {
            p_ = wordEnd;
            token.kind = TokenKind::Option;
            token.option = option;
            return token;
          }
          end = word;
          break;
        }
        word = wordEnd;
        while (word < end && IsBlank(*word)) ++word;
      }
    }
    p_ = end;
    while (end > start && IsBlank(end[-1])) --end;
    token.text = AnsiStr(start, static_cast<unsigned>(end - start));
    return token;
  }

 private:
  const char* p_;
};

}  // namespace

const char* DocOptionName(uint32_t option) { return option < kOptionCount ? kOptionNames[option] : ""; }

ParsedOptions::ParsedOptions(const AnsiStr& text) {
  Tokenizer tokens(text.GetStr());
  Token token = tokens.Next(true);
  while (token.kind != TokenKind::End) {
    std::vector<AnsiStr>* list = &lists_[kOptionUnknown];
    if (token.kind == TokenKind::Option) {
      list = &lists_[token.option];
      if (list->empty()) list->emplace_back("true");
      token = tokens.Next(true);
    } else if (token.kind == TokenKind::Text) {
      lists_[kOptionUnknown].push_back(QivGuiBase::ExtendedQuote(token.text));
      token = tokens.Next(true);
    } else {
      lists_[kOptionUnknown].emplace_back("\"\"");
    }
    while (token.kind == TokenKind::Colon) {
      token = tokens.Next(false);
      if (token.kind == TokenKind::Text) {
        list->push_back(token.text);
        token = tokens.Next(true);
      } else {
        list->emplace_back("");
      }
    }
    if (token.kind == TokenKind::Bar) token = tokens.Next(true);
  }
  InitOptions();
}

const std::vector<AnsiStr>& ParsedOptions::GetList(uint32_t option) const {
  return option < kOptionCount ? lists_[option] : kNoList;
}

AnsiStr ParsedOptions::GetValue(uint32_t option, uint32_t number) const {
  const std::vector<AnsiStr>& list = GetList(option);
  return number < list.size() ? list[number] : AnsiStr();
}

void ParsedOptions::InitOptions() const {
  for (uint32_t i = kOptionUnknown; i <= kOptionTitle; ++i) TraceOption(lists_[i], kOptionNames[i]);
}

void ParsedOptions::TraceOption(const std::vector<AnsiStr>& list, const char* name) {
  for (size_t i = 0; i < list.size(); ++i)
    Trace(kTraceInfo, QivGuiBase::FmtArgs("ParsedOptions::TraceOption: %s[%d] = [%s]", name, static_cast<int>(i),
                                          list[i].GetStr()));
}

AnsiStr AppendReadMarker(const char* prefix, bool readOnly) {
  AnsiStr result(prefix != nullptr ? prefix : "");
  if (!readOnly) return result;
  if (result.GetLen() > 0) result += '|';
  result += "read";
  return result;
}

WsidReference::WsidReference(bool withoutObjectKey, const AnsiStr& uri, const AnsiStr& user)
    : uriText_(uri), uri_(uri), user_(user) {
  if (uri.GetLen() > 0) {
    domainHref_ = KroBase::DomainHrefFromUri(uri_);
    AnsiStr tail;
    wsidHead_ = KroBase::WsidHeadFromUri(uri_, nullptr, &tail, '$', &name_);
    wsid_ = wsidHead_ + tail;
  }
  if (!withoutObjectKey && wsidHead_.GetLen() > 0 && domainHref_.GetLen() > 0 && user_.GetLen() > 0) {
    objectKey_ = KroBase::GetCXRegistry(domainHref_, user_);
    objectKey_.Append(AnsiStr("objs"));
    objectKey_.Append(KroBase::MakeWsidKey(wsid_));
  }
  if (name_.GetLen() > 0) {
    const unsigned dot = name_.FindLast('.');
    if (dot < name_.GetLen() && dot > 0) {
      baseName_ = name_.Copy(0, dot);
      extension_ = name_.GetTail(dot + 1);
    } else {
      baseName_ = name_;
    }
  }
}

}  // namespace CX

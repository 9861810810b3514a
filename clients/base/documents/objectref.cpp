// Object references and parsed document options: see objectref.h.
#include "clients/base/documents/objectref.h"

#include <cstring>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

const std::vector<AnsiStr> kNoList;

}  // namespace

ParsedOptions::ParsedOptions(const AnsiStr& text) {
  OptionTokenizer tokens(text);
  uint32_t type = tokens.GetType();
  while (type != kOptionTokenEnd) {
    std::vector<AnsiStr>* list = &lists_[kOptionUnknown];
    if (type == kOptionTokenKeyword) {
      list = &lists_[tokens.GetSlot()];
      if (list->empty()) list->emplace_back("true");
      type = tokens.Next(true);
    } else if (type == kOptionTokenText || type == kOptionTokenQuoted) {
      lists_[kOptionUnknown].push_back(QivGuiBase::ExtendedQuote(tokens.GetText()));
      type = tokens.Next(true);
    } else {
      lists_[kOptionUnknown].emplace_back("\"\"");
    }
    while (type == kOptionTokenColon) {
      // A value may itself be a keyword's word.
      type = tokens.Next(false);
      if (type == kOptionTokenText || type == kOptionTokenQuoted) {
        list->push_back(tokens.GetText());
        type = tokens.Next(true);
      } else {
        list->emplace_back("");
      }
    }
    if (type == kOptionTokenBar) type = tokens.Next(true);
  }
  InitOptions();
}

ParsedOptions::ParsedOptions(const ParsedOptions& other) { *this = other; }

ParsedOptions& ParsedOptions::operator=(const ParsedOptions& other) {
  if (this == &other) return *this;
  for (uint32_t slot = kOptionCount; slot-- > 0;) lists_[slot] = other.lists_[slot];
  return *this;
}

const std::vector<AnsiStr>& ParsedOptions::GetList(uint32_t option) const {
  return option < kOptionCount ? lists_[option] : kNoList;
}

AnsiStr ParsedOptions::GetValue(uint32_t option, uint32_t number) const {
  const std::vector<AnsiStr>& list = GetList(option);
  return number < list.size() ? list[number] : AnsiStr();
}

void ParsedOptions::InitOptions() const {
  for (uint32_t i = kOptionUnknown; i <= kOptionTitle; ++i) TraceOption(lists_[i], DocOptionName(i));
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

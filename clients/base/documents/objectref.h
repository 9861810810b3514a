// What a document request of the web application names and asks: the parsed reference to one server
// object (with its key in the desktop client's settings) and the option text split into the lists of
// the document options.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/base/documents/optiontokenizer.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// An option that occurs has the list "true" followed by its values in the order of the text; one
// that does not occur has an empty list. Options are separated by "|", values follow a ":" and may be
// quoted ('...' or "...", a backslash taking the next character literally).
class ParsedOptions {
 public:
  ParsedOptions() = default;
  // Read with OptionTokenizer.
  explicit ParsedOptions(const QivGuiBase::AnsiStr& text);
  // Every list a copy of the source's, slot by slot.
  ParsedOptions(const ParsedOptions& other);
  ParsedOptions& operator=(const ParsedOptions& other);

  const std::vector<QivGuiBase::AnsiStr>& GetList(uint32_t option) const;
  bool IsGiven(uint32_t option) const { return !GetList(option).empty(); }
  // The explicit value number (1 for the first); empty when there is none.
  QivGuiBase::AnsiStr GetValue(uint32_t option, uint32_t number) const;

  // Traces every element of the lists "unknown" to "title".
  void InitOptions() const;
  static void TraceOption(const std::vector<QivGuiBase::AnsiStr>& list, const char* name);

 private:
  std::vector<QivGuiBase::AnsiStr> lists_[kOptionCount];
};

// The prefix, and with readOnly the option "read" after a "|" when the prefix is not empty.
QivGuiBase::AnsiStr AppendReadMarker(const char* prefix, bool readOnly);

// The parsed reference to the server object that a document URI names.
class WsidReference {
 public:
  // withoutObjectKey: no object key is derived even when domain, user and WSID head are known.
  WsidReference(bool withoutObjectKey, const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& user);
  ~WsidReference() = default;

  const QivGuiBase::AnsiStr& GetUriText() const { return uriText_; }
  const QivGuiBase::UriReference& GetUri() const { return uri_; }
  const QivGuiBase::Registry& GetObjectKey() const { return objectKey_; }
  const QivGuiBase::AnsiStr& GetDomainHref() const { return domainHref_; }
  const QivGuiBase::AnsiStr& GetUser() const { return user_; }
  const QivGuiBase::AnsiStr& GetWsidHead() const { return wsidHead_; }
  const QivGuiBase::AnsiStr& GetWsid() const { return wsid_; }
  const QivGuiBase::AnsiStr& GetName() const { return name_; }
  const QivGuiBase::AnsiStr& GetBaseName() const { return baseName_; }
  const QivGuiBase::AnsiStr& GetExtension() const { return extension_; }

 private:
  QivGuiBase::AnsiStr uriText_;
  QivGuiBase::UriReference uri_;
  QivGuiBase::Registry objectKey_;
  QivGuiBase::AnsiStr domainHref_;
  QivGuiBase::AnsiStr user_;
  QivGuiBase::AnsiStr wsidHead_;
  QivGuiBase::AnsiStr wsid_;
  QivGuiBase::AnsiStr name_;
  QivGuiBase::AnsiStr baseName_;
  QivGuiBase::AnsiStr extension_;
};

}  // namespace CX

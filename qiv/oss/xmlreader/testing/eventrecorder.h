// A content handler for the tests: writes every event as one line, can fail a chosen event, and
// normalises its record for comparison with Python's xml.sax.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivOssXml::Testing {

// Backslash, line feed, carriage return and tab written as escapes, so that a text is one line.
inline std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p != 0; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += *p;
    }
  }
  return out;
}

// The text of a name's view, which must end with a NUL just after its length and hold none before;
// one that does not shows as "<bad view>".
inline std::string EscapeView(const AnsiSubStr& view) {
  const char* text = view;
  if (text == nullptr || text[view.GetLen()] != 0 || strlen(text) != view.GetLen()) return "<bad view>";
  return Escape(text);
}

// The text of a Characters event, read by its length alone; a NUL inside shows as "<bad view>".
inline std::string EscapeText(const AnsiSubStr& view) {
  const char* text = view;
  if (text == nullptr || memchr(text, 0, view.GetLen()) != nullptr) return "<bad view>";
  return Escape(std::string(text, view.GetLen()).c_str());
}

class EventRecorder : public IQIVSaxContentHandler {
 public:
  // Lines: "SD", "ED", "SPM prefix uri", "EPM prefix", "SE {uri}local qname" followed by one
  // " @{uri}local qname=value" per attribute, "EE {uri}local qname", "C text", "ERR", "FATAL", "WARN".
  std::vector<std::string> events;
  std::vector<std::string> messages;  // of the error events
  // The event (by its line's first word) and its occurrence (1 = first) that answers failWith.
  std::string failOn;
  int failAt = 1;
  HRESULT failWith = E_FAIL;
  HRESULT errorAnswer = S_OK;  // what Error, FatalError and IgnorableWarning answer
  // GetValueEncoding: the stored value, or failure when answerEncoding is false.
  bool answerEncoding = true;
  _XmlLibEncoding encoding = XmlLibEncodingUtf8;
  bool keepAttributes = false;
  IQIVSaxAttributes* kept = nullptr;
  int refs = 1;

  ~EventRecorder() {
    if (kept != nullptr) kept->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IQIVSaxContentHandler) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }  // lives on the test's stack
  HRESULT CheckParser(_XmlLibParser kind) override { return kind == XmlLibParserLibxml2 ? S_OK : E_UNEXPECTED; }
  HRESULT SetValueEncoding(_XmlLibEncoding value) override {
    encoding = value;
    return S_OK;
  }
  HRESULT GetValueEncoding(_XmlLibEncoding& value) override {
    if (!answerEncoding) return E_NOTIMPL;
    value = encoding;
    return S_OK;
  }
  HRESULT Error(int, int, const AnsiStr& message, LONG) override { return Problem("ERR", message); }
  HRESULT FatalError(int, int, const AnsiStr& message, LONG) override { return Problem("FATAL", message); }
  HRESULT IgnorableWarning(int, int, const AnsiStr& message, LONG) override { return Problem("WARN", message); }
  HRESULT StartPrefixMapping(const AnsiSubStr& prefix, const AnsiSubStr& uri) override {
    return Add("SPM " + EscapeView(prefix) + " " + EscapeView(uri));
  }
  HRESULT EndPrefixMapping(const AnsiSubStr& prefix) override { return Add("EPM " + EscapeView(prefix)); }
  HRESULT StartDocument() override { return Add("SD"); }
  HRESULT EndDocument() override { return Add("ED"); }
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       IQIVSaxAttributes* attributes) override {
    std::string line = "SE {" + EscapeView(uri) + "}" + EscapeView(localName) + " " + EscapeView(qName);
    int count = 0;
    attributes->GetCount(count);
    for (int i = 0; i < count; ++i) {
      AnsiStr u, l, q, t, v;
      attributes->GetAttribute(i, u, l, q, t, v);
      line += " @{" + Escape(u) + "}" + Escape(l) + " " + Escape(q) + "=" + Escape(v);
    }
    if (keepAttributes) {
      if (kept != nullptr) kept->Release();
      attributes->AddRef();
      kept = attributes;
    }
    return Add(line);
  }
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override {
    return Add("EE {" + EscapeView(uri) + "}" + EscapeView(localName) + " " + EscapeView(qName));
  }
  HRESULT Characters(const AnsiSubStr& text) override { return Add("C " + EscapeText(text)); }

  std::string Joined() const {
    std::string out;
    for (const std::string& e : events) out += e + "\n";
    return out;
  }

 private:
  HRESULT Problem(const char* kind, const AnsiStr& message) {
    messages.push_back(message.GetStr());
    HRESULT hr = Add(kind);
    return FAILED(hr) ? hr : errorAnswer;
  }
  HRESULT Add(std::string line) {
    std::string word = line.substr(0, line.find(' '));
    events.push_back(std::move(line));
    if (word == failOn && --failAt == 0) return failWith;
    return S_OK;
  }
};

// The record in the form the Python tool writes: adjacent texts merged, declaration attributes
// ("xmlns", "xmlns:p") and qualified names left out, and the mapping ends after one end tag sorted.
inline std::string Normalised(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  auto sortTail = [&out](size_t from) { std::sort(out.begin() + static_cast<long>(from), out.end()); };
  size_t mappingEnds = std::string::npos;
  for (const std::string& e : events) {
    if (e.rfind("EPM ", 0) == 0) {
      if (mappingEnds == std::string::npos) mappingEnds = out.size();
      out.push_back(e);
      continue;
    }
    if (mappingEnds != std::string::npos) {
      sortTail(mappingEnds);
      mappingEnds = std::string::npos;
    }
    if (e.rfind("C ", 0) == 0 && !out.empty() && out.back().rfind("C ", 0) == 0) {
      out.back() += e.substr(2);
      continue;
    }
    if (e.rfind("SE ", 0) == 0 || e.rfind("EE ", 0) == 0) {
      // "SE {uri}local qname @{u}l q=v ...": drop qualified names and declaration attributes.
      std::string line = e.substr(0, e.find(' ', 3));
      size_t at = e.find(" @{");
      while (at != std::string::npos) {
        size_t next = e.find(" @{", at + 3);
        std::string attribute = e.substr(at, next == std::string::npos ? std::string::npos : next - at);
        size_t close = attribute.find('}');
        size_t space = attribute.find(' ', close);
        size_t equals = attribute.find('=', space);
        std::string qname = attribute.substr(space + 1, equals - space - 1);
        bool declaration = attribute.compare(0, 4, " @{}") == 0 && close == 3 &&
                           attribute.substr(close + 1, space - close - 1).empty() &&
                           (qname == "xmlns" || qname.rfind("xmlns:", 0) == 0);
        if (!declaration) line += attribute.substr(0, space) + attribute.substr(equals);
        at = next;
      }
      out.push_back(line);
      continue;
    }
    out.push_back(e);
  }
  if (mappingEnds != std::string::npos) sortTail(mappingEnds);
  std::string joined;
  for (const std::string& e : out) joined += e + "\n";
  return joined;
}

}  // namespace QivOssXml::Testing

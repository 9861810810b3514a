// Helpers of the response handlers' tests: a parse of a text or a file through the XML reader, the
// trace lines written meanwhile, and a multistatus handler that writes its callbacks as lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "qiv/etc/davcli/multistatus/multistatus.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

namespace QivDavCli::Testing {

// Reads the text (or the file) with the XML reader and hands the events to the handler.
inline HRESULT Parse(IQIVSaxContentHandler* handler, const std::string& text, bool isFile = false) {
  QivOssXml::CSaxReader* reader = nullptr;
  HRESULT hr = QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &reader);
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr)) return hr;
  reader->SetContentHandler(handler);
  hr = isFile ? reader->ParseFile(text.c_str()) : reader->Parse(text.c_str());
  reader->SetContentHandler(nullptr);
  reader->Release();
  return hr;
}

// The bare texts of the trace lines written on this thread while the object lives.
class TraceLines {
 public:
  TraceLines() {
    Lines().clear();
    saved_ = QivGuiTrace::TraceGetOutput();
    QivGuiTrace::TraceSetOutput(QivGuiTrace::TraceFieldsBare);
    QivGuiTrace::TraceSetStrHandler(&Keep);
  }
  ~TraceLines() {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivGuiTrace::TraceSetOutput(saved_);
  }
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;

  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> hold(Lock());
    return Lines();
  }
  // The lines that hold the text.
  std::vector<std::string> With(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : Get()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static bool Keep(const char* line) {
    std::lock_guard<std::mutex> hold(Lock());
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Lines().push_back(text);
    return true;
  }
  unsigned saved_ = 0;
};

// A text on one line: backslash, quote, line feed, carriage return and tab as escapes.
inline std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != 0; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += *p;
    }
  }
  return out + "\"";
}

inline std::string Status(const HttpStatusLine& status) {
  return std::to_string(status.GetStatusCode()) + " " + Quoted(status.GetReason().GetStr());
}

// Writes each callback as one line (the form tools/multistatus_callbacks.py writes):
//   ResponseHref "text", ResponseDesc "text", ResponseStat 200 "OK", ResponseDone,
//   PropertyAttr {uri}local @{uri}name="value"..., PropertyData {uri}local "text",
//   PropertySetDone "description" 200 "OK".
// Attributes are listed without the namespace declarations.
class MultiStatusRecorder : public MultiStatusHandler {
 public:
  std::vector<std::string> calls;
  unsigned characterCalls = 0;

  // The calls' names alone.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const std::string& call : calls) names.push_back(call.substr(0, call.find(' ')));
    return names;
  }
  bool AllFlagsClear() const {
    return !inMultistatus_ && !inResponse_ && !inResponseDescription_ && !inHref_ && !inStatus_ && !inPropstat_ &&
           !inProp_ && depth_ == 0;
  }

  HRESULT Characters(const AnsiSubStr& text) override {
    ++characterCalls;
    return MultiStatusHandler::Characters(text);
  }

 protected:
  void ResponseHref(const AnsiStr& href) override { calls.push_back("ResponseHref " + Quoted(href)); }
  void ResponseDesc(const AnsiStr& description) override { calls.push_back("ResponseDesc " + Quoted(description)); }
  void ResponseStat(const HttpStatusLine& status) override { calls.push_back("ResponseStat " + Status(status)); }
  void ResponseDone() override { calls.push_back("ResponseDone"); }
  void PropertyAttr(const AnsiStr& uri, const AnsiStr& localName, IQIVSaxAttributes* attributes) override {
    std::string line = "PropertyAttr {" + std::string(uri.GetStr()) + "}" + localName.GetStr();
    int count = 0;
    if (attributes != nullptr) attributes->GetCount(count);
    for (int i = 0; i < count; ++i) {
      AnsiStr u, l, q, t, v;
      if (attributes->GetAttribute(i, u, l, q, t, v) != S_OK) continue;
      const std::string qname = q.GetStr();
      if (qname == "xmlns" || qname.rfind("xmlns:", 0) == 0) continue;
      line += " @{" + std::string(u.GetStr()) + "}" + l.GetStr() + "=" + Quoted(v);
    }
    calls.push_back(line);
  }
  void PropertyData(const AnsiStr& uri, const AnsiStr& localName, const AnsiStr& data) override {
    calls.push_back("PropertyData {" + std::string(uri.GetStr()) + "}" + localName.GetStr() + " " + Quoted(data));
  }
  void PropertySetDone(const AnsiStr& description, const HttpStatusLine& status) override {
    calls.push_back("PropertySetDone " + Quoted(description) + " " + Status(status));
  }
};

}  // namespace QivDavCli::Testing

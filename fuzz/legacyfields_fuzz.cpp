// Custom document properties over any scan of a part and any updates: the part written is
// well-formed whenever the names and values given were texts an XML parser could hand over, every
// value updated is kept free of control characters, and the switches never fault.
#include <libxml/parser.h>

#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

using namespace QivGuiBase;
using QivTP::LegacyFields;

namespace {

// The local names of value elements a part can have.
const char* const kTypes[] = {"lpwstr", "bool", "i4", "filetime", "ui8", "r8", "vector", "lpstr", "i1", "date"};

bool XmlText(const std::string& s) {
  if (!IsValidUTF8(s.c_str(), s.size())) return false;
  return s.find("\xEF\xBF\xBE") == std::string::npos && s.find("\xEF\xBF\xBF") == std::string::npos;
}

void Silence(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    xmlSetGenericErrorFunc(nullptr, &Silence);
    return true;
  }();
  (void)once;
  fuzz::Bytes in(data, size);
  LegacyFields fields;
  bool clean = true;
  auto text = [&]() {
    std::string t = in.Text();
    if (!XmlText(t)) clean = false;
    return t;
  };
  for (unsigned step = 0; step < 300 && in.Left() > 0; ++step) {
    switch (in.Byte() % 7) {
      case 0: fields.StartField(); break;
      case 1: fields.StartValue(AnsiStr(kTypes[in.Byte() % 10])); break;
      case 2: {
        static const char* const kNames[] = {"name", "pid", "fmtid", "other"};
        const char* name = kNames[in.Byte() % 4];
        const std::string value = text();
        // What a part holds as raw text came from the parser: controls only as TAB, LF and CR.
        fields.SetAttribute(AnsiStr(name), AnsiStr(value.c_str()));
        break;
      }
      case 3: fields.SetValue(AnsiStr(text().c_str())); break;
      case 4: {
        const std::string name = text();
        const std::string value = in.Text();  // any bytes: Update escapes what it stores
        if (!IsValidUTF8(value.c_str(), value.size())) clean = false;
        fields.Update(AnsiStr(name.c_str()), AnsiStr(value.c_str()));
        break;
      }
      case 5: fields.SetContentParsing(in.Flag()); break;
      default: fields.Flush(); break;
    }
  }
  fields.Flush();
  (void)fields.IsReadOnly();
  (void)fields.IsContentParsingOn();
  const AnsiStr xml = fields.GetXML();
  if (clean) {
    xmlDocPtr parsed = xmlReadMemory(xml.GetStr(), static_cast<int>(xml.GetLen()), "custom.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    FUZZ_CHECK(parsed != nullptr);
    xmlFreeDoc(parsed);
  }
  return 0;
}

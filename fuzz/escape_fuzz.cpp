// Escaping and unescaping: each escaping form is undone by its reverse (HTML, XML, URL, labels, the
// escape character, quoting with escapes, JSON string literals); the unescapers take any text.
#include <cstring>
#include <string>

#include <libxml/parser.h>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/quote.h"

using namespace QivGuiBase;

namespace {

void Expect(const AnsiStr& back, const AnsiStr& text, const char* what, const AnsiStr& between) {
  if (back == text) return;
  std::fprintf(stderr, "%s: \"%s\" came back as \"%s\" (escaped \"%s\")\n", what, text.GetStr(), back.GetStr(),
               between.GetStr());
  FUZZ_CHECK(false);
}

// Characters XML cannot hold, which its escape replaces: control bytes, U+FFFE and U+FFFF.
bool XmlCannotHold(const AnsiStr& text) {
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
    if (c == 0xEF && i + 2 < text.GetLen() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE)
      return true;
  }
  return false;
}

void RoundTrips(const AnsiStr& text, const AnsiStr& chars, char escape, char open, char close, bool names) {
  const AnsiStr url = EscapeURL(text);
  Expect(UnEscapeURL(url), text, "URL", url);
  const AnsiStr label = EscapeLabel(text);
  Expect(UnEscapeLabel(label), text, "label", label);
  const AnsiStr html = EscapeHTML(text);
  Expect(UnEscapeHTML(html, true), text, "HTML", html);
  const bool wellFormed = IsValidUTF8(text.GetStr());
  // Markup stays as it is in the entity form: only a text without ampersands comes back whole.
  if (wellFormed && std::strchr(text.GetStr(), '&') == nullptr) {
    const AnsiStr entities = EscapeHTML(text, true, names);
    Expect(UnEscapeHTML(entities, true), text, "HTML entities", entities);
  }
  // What XML cannot hold becomes U+FFFD.
  if (wellFormed && !XmlCannotHold(text)) {
    const AnsiStr xml = EscapeXML(text);
    Expect(UnEscapeXML(xml), text, "XML", xml);
  }
  // An escape that is a continuation byte would join the character before it; callers use ASCII.
  if (escape != 0 && (static_cast<unsigned char>(escape) & 0xC0) != 0x80) {
    const AnsiStr escaped = Escape(text, chars, escape);
    Expect(UnEscape(escaped, escape), text, "escape", escaped);
    if (open != 0 && close != 0 && static_cast<unsigned char>(open) < 0x80 && static_cast<unsigned char>(close) < 0x80) {
      const AnsiStr quoted = ExtendedEscapeQuote(text, open, close, escape);
      Expect(ExtendedEscapeUnQuote(quoted, open, close, escape), text, "escaped quote", quoted);
    }
  }
  if (wellFormed) {
    AnsiStr literal;
    AnsiStr error;
    FUZZ_CHECK(QuoteEscapeJSON(text.GetStr(), literal, &error, false));
    AnsiStr back;
    AnsiStrBuilder builder(back);
    const char* end = nullptr;
    FUZZ_CHECK(UnQuoteEscapeJSON(literal.GetStr(), builder, &error, &end, true));
    FUZZ_CHECK(*end == 0);
    Expect(builder.GetStr(), text, "JSON", literal);
  }
}

// Whatever the text, what the XML escape writes parses as an attribute value and as element text.
void EscapedXmlParses(const AnsiStr& text) {
  const AnsiStr escaped = EscapeXML(text);
  const std::string doc = "<a v=\"" + std::string(escaped.GetStr(), escaped.GetLen()) + "\">" +
                          std::string(escaped.GetStr(), escaped.GetLen()) + "</a>";
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "escaped.xml", "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (parsed == nullptr) std::fprintf(stderr, "EscapeXML wrote what does not parse: \"%s\"\n", escaped.GetStr());
  FUZZ_CHECK(parsed != nullptr);
  xmlFreeDoc(parsed);
}

void AnyText(const AnsiStr& text, char escape, char open, char close) {
  (void)UnEscape(text, escape);
  (void)UnEscapeHTML(text);
  (void)UnEscapeHTML(text, false);
  (void)UnEscapeXML(text);
  (void)UnEscapeLabel(text);
  (void)UnEscapeURL(text);
  (void)ExtendedEscapeUnQuote(text, open, close, escape);
  (void)ExtendedUnQuote(text);
  (void)ExtendedUnQuote(text, open, close);
  (void)SimpleUnQuote(text);
  (void)SimpleUnQuote(text, open, close);
  for (const char* p = std::strchr(text.GetStr(), '&'); p != nullptr; p = std::strchr(p + 1, '&')) {
    AnsiStr out;
    const char* cursor = p;
    if (HTMLEntity2Char(out, cursor)) FUZZ_CHECK(cursor > p && cursor <= text.GetStr() + text.GetLen());
    else FUZZ_CHECK(cursor == p);
    unsigned codePoint = 0;
    const char* end = nullptr;
    if (p[1] == '#' && ReadNumericCharRef(p, codePoint, &end)) FUZZ_CHECK(codePoint != 0 && codePoint <= 0x10FFFF);
  }
  AnsiStr target;
  AnsiStrBuilder builder(target);
  AnsiStr error;
  const char* end = nullptr;
  (void)UnQuoteEscapeJSON(text.GetStr(), builder, &error, &end, (escape & 1) != 0);
  FUZZ_CHECK(end != nullptr && end >= text.GetStr() && end <= text.GetStr() + text.GetLen());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  const char escape = static_cast<char>(bytes.Byte());
  const char open = static_cast<char>(bytes.Byte());
  const char close = static_cast<char>(bytes.Byte());
  const std::string chars = bytes.Text();
  const std::string text = bytes.Rest();
  if ((mode & 1) != 0)
    RoundTrips(AnsiStr(text.c_str()), AnsiStr(chars.c_str()), escape, open, close, (mode & 2) != 0);
  else
    AnyText(AnsiStr(text.c_str()), escape, open, close);
  EscapedXmlParses(AnsiStr(text.c_str()));
  // A counted reference that holds a NUL is read within its limit only.
  if (bytes.Left() == 0 && size > 4) {
    AnsiStr out;
    const char* begin = reinterpret_cast<const char*>(data);
    const char* cursor = static_cast<const char*>(std::memchr(begin, '&', size));
    if (cursor != nullptr) {
      const char* start = cursor;
      if (HTMLEntity2Char(out, cursor, begin + size)) FUZZ_CHECK(cursor > start && cursor <= begin + size);
    }
  }
  return 0;
}

// The contact conversion both ways. With a first byte of 'B' the rest is a downloaded vCard: its
// property image is always a valid JSON object of the fixed head and the table's members, each at most
// once per row, and the hint is the UID member's text. With any other first byte the rest is a
// property image: its vCard holds only whole CR LF lines, so no value can start a line of its own.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/import/vcardread.h"
#include "clients/online/wincx/import/vcardwrite.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

void FuzzReadCard(const std::string& text) {
  CX::MsCardContent content;
  content.ReadVCard(AnsiStr(text.c_str()));
  AnsiStr members;
  {
    QivGuiBase::AnsiStrBuilder out(members);
    content.WritePropertyImage(out);
  }
  const std::string json = "{" + std::string(members.GetStr(), members.GetLen()) + "}";
  QivGuiBase::Val image;
  AnsiStr error;
  FUZZ_CHECK(QivGuiBase::JSON2Val(AnsiStr(json.c_str()), image, error));
  FUZZ_CHECK(image.GetType() == QivGuiBase::VAL_DIC);
  const QivGuiBase::KVMap dictionary = image.GetDic();
  FUZZ_CHECK(dictionary.Has(AnsiStr("propsets")) && dictionary.Has(AnsiStr("proplids")));
  // Two head members, then at most one member per row.
  FUZZ_CHECK(dictionary.GetKeys().GetCount() <= CX::kCardRowCount + 2);
  const AnsiStr uid = CX::CardNamedKey(CX::kMapiString, 0, static_cast<unsigned>(CX::ContactLidIndex(0x8051)));
  // The member holds the hint as the JSON writer quotes it (bytes that are no UTF-8 as \u00XX).
  if (content.GetHint().GetLen() != 0) {
    const AnsiStr quoted = QivGuiBase::QuoteEscapeJSON(content.GetHint());
    const std::string member = "\"" + std::string(uid.GetStr()) + "\":" + std::string(quoted.GetStr(), quoted.GetLen());
    FUZZ_CHECK(quoted.GetLen() != 0 && json.find(member) != std::string::npos);
  }
}

void FuzzWriteCard(const std::string& text) {
  const KroBase::ValSource source{AnsiStr(text.c_str())};
  AnsiStr error;
  QivGuiBase::KVMap dictionary;
  const AnsiStr card = CX::MakeVCard(source, AnsiStr(""), error, dictionary);
  if (card.GetLen() == 0) {
    FUZZ_CHECK(error.GetLen() != 0);
    return;
  }
  const std::string lines(card.GetStr(), card.GetLen());
  FUZZ_CHECK(lines.rfind("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:", 0) == 0);
  FUZZ_CHECK(lines.size() >= 11 && lines.compare(lines.size() - 11, 11, "END:VCARD\r\n") == 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == '\r') FUZZ_CHECK(i + 1 < lines.size() && lines[i + 1] == '\n');
    if (lines[i] == '\n') FUZZ_CHECK(i > 0 && lines[i - 1] == '\r');
  }
  // What was written reads again.
  FuzzReadCard(lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (text.find('\0') != std::string::npos) return 0;
  if (data[0] == 'B')
    FuzzReadCard(text);
  else
    FuzzWriteCard(text);
  return 0;
}

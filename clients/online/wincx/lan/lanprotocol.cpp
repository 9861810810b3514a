// The texts of the LAN exchange: see lanprotocol.h.
#include "clients/online/wincx/lan/lanprotocol.h"

#include <vector>

#include "clients/online/wincx/base/commandargs.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/sec/digest/digest.h"

namespace CX {

// A false return leaves out untouched, so a caller that reuses one map still holds the previous
// argument's fields. When there is no further argument, text is left as it was too.
bool NextJsonArgument(AnsiStr& text, KVMap& out) {
  CommandArguments arguments(text);
  AnsiStr argument;
  if (!arguments.GetNext(argument)) return false;
  // The rest is stored before the JSON is looked at, so a rejected argument is still consumed and
  // a caller that loops over the text moves on.
  text = arguments.GetRest();
  const QivGuiBase::Val value = JsonParse(argument);
  if (value.GetType() != QivGuiBase::VAL_DIC) return false;
  KVMap fields = value.GetDic();
  if (!fields.IsValid()) return false;
  out = fields;
  return true;
}

void AppendCommandLineValue(AnsiStr& text, const QivGuiBase::Val& value) {
  if (text.GetLen() > 0) text += " ";
  text += QivGuiBase::ExtendedQuote(QivGuiBase::Val2JSONStr(value, true));
}

AnsiStr LanField(const KVMap& fields, const char* name) {
  const QivGuiBase::Val* value = fields.GetPtr(AnsiStr(name));
  return value != nullptr ? value->GetStr() : AnsiStr();
}

AnsiStr MakeLanPeerUrl(const AnsiStr& address, const AnsiStr& port, const char* kind, const AnsiStr& part1,
                       const AnsiStr& part2, const AnsiStr& part3) {
  AnsiStr url("https://");
  // Find yields a position below the length only when there is a colon. An IPv6 address needs the
  // brackets because its own colons would otherwise run into the one before the port: fe80::1 with
  // port 6789 becomes [fe80::1]:6789.
  if (address.Find(':') < address.GetLen()) {
    url += "[";
    url += address;
    url += "]";
  } else {
    url += address;
  }
  if (port.GetLen() > 0) {
    url += ":";
    url += port;
  }
  url += "/";
  url += kind;
  url += "/";
  // Only the parts are escaped. A slash inside one becomes %2F and cannot open a further path
  // segment, while address, port and kind go in exactly as given.
  url += QivGuiBase::EscapeURL(part1);
  url += "/";
  url += QivGuiBase::EscapeURL(part2);
  if (part3.GetLen() > 0) {
    url += "/";
    url += QivGuiBase::EscapeURL(part3);
  }
  return url;
}

AnsiStr MakeLanToken(LanTokenUse use, const AnsiStr& key, const AnsiStr& wsid, const AnsiStr& date,
                     const AnsiStr& requester, const AnsiStr& holder) {
  if (key.GetLen() == 0) return AnsiStr();
  // Two digits make one byte, and the extra one keeps the buffer non-empty for a one-digit key: 32
  // digits give room for 17 bytes.
  std::vector<unsigned char> bytes(key.GetLen() / 2 + 1);
  // Goes in as the capacity and comes back as the number of decoded bytes; the HMAC key is just
  // those, not the whole buffer.
  unsigned length = static_cast<unsigned>(bytes.size());
  if (!QivGuiBase::B16Str2Binary(key, bytes.data(), length) || length == 0) return AnsiStr();
  // The date enters as text, so both sides must hold it character for character: 08:00:00Z and
  // 09:00:00+01:00 give different tokens.
  const AnsiStr message = QivGuiBase::FmtArgs("%s-%s-%s-%s-%s", use == LanTokenUse::Ack ? "ack" : "get",
                                              wsid.GetStr(), date.GetStr(), requester.GetStr(), holder.GetStr());
  return QivOssSec::CreateHMAC(bytes.data(), length, message.GetStr(), message.GetLen(), QivOssSec::SecDigestSha256,
                               QivOssSec::SecEncodingBase64);
}

bool LanTokenMatches(const AnsiStr& expected, const AnsiStr& received) {
  return expected.GetLen() > 0 && expected == received;
}

AnsiStr MakeLanETagOfFields(const AnsiStr& wsid, LONG year, LONG month, LONG day, LONG hour, LONG minute,
                            LONG second) {
  // Has to come before the formatting: 99 is hashed as 1999, whereas 100 stays and is padded to
  // 0100.
  if (year < 100) year += 1900;
  const AnsiStr text = QivGuiBase::FmtArgs("%s%04ld%02ld%02ld%02ld%02ld%02ld", wsid.GetStr(), static_cast<long>(year),
                                           static_cast<long>(month), static_cast<long>(day), static_cast<long>(hour),
                                           static_cast<long>(minute), static_cast<long>(second));
  const AnsiStr digest = QivOssSec::CreateDigest(text, QivOssSec::SecDigestSha1, QivOssSec::SecEncodingHex);
  // Without this check a failed digest would come back as a pair of quotes, which a caller testing
  // for an empty text would take for an ETag.
  if (digest.GetLen() == 0) return AnsiStr();
  return AnsiStr("\"") + digest + "\"";
}

AnsiStr MakeLanETag(const AnsiStr& wsid, const AnsiStr& date) {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (QivGuiBase::ISOStr2DateTime(date.GetStr(), nullptr, &day, &month, &year, &hour, &minute, &second, nullptr,
                                  nullptr, nullptr) != 0)
    return AnsiStr();
  return MakeLanETagOfFields(wsid, year, month, day, hour, minute, second);
}

}  // namespace CX

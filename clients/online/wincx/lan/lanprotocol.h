// The texts of the exchange between desktop clients on the local network: the arguments of the LAN
// messages (blank-separated JSON objects in the base library's extended quoting), the peer URLs, the
// token that proves both sides know a document's LAN secret, and the ETag of a served document.
#pragma once

#include "clients/online/wincx/base/lanversion.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

// The next argument of the text, consumed from its front, parsed as JSON; true only for a dictionary
// with at least one entry (anything else is consumed all the same).
bool NextJsonArgument(AnsiStr& text, KVMap& out);
// A blank when the text is not empty, then the value's JSON in extended quoting.
void AppendCommandLineValue(AnsiStr& text, const QivGuiBase::Val& value);
// A field as text: empty when absent or of another type (the value layer reports the latter).
AnsiStr LanField(const KVMap& fields, const char* name);

// "https://" address (bracketed when it holds a colon) [":" port] "/" kind "/" part1 "/" part2
// ["/" part3], each part percent-encoded.
AnsiStr MakeLanPeerUrl(const AnsiStr& address, const AnsiStr& port, const char* kind, const AnsiStr& part1,
                       const AnsiStr& part2, const AnsiStr& part3 = AnsiStr());

// An acknowledgement and a download are proven with different messages, so that what a holder sends
// to anyone who asked can never be replayed to fetch the document.
enum class LanTokenUse { Ack, Get };
// The HMAC under the hexadecimal key of "ack-" or "get-" and wsid-date-requester-holder; empty when
// the key decodes to no bytes.
AnsiStr MakeLanToken(LanTokenUse use, const AnsiStr& key, const AnsiStr& wsid, const AnsiStr& date,
                     const AnsiStr& requester, const AnsiStr& holder);
// Whether a received token is the expected one; an empty expected token never matches.
bool LanTokenMatches(const AnsiStr& expected, const AnsiStr& received);

// The quoted digest of the wsid and the date's fields; empty when the date is not ISO text.
AnsiStr MakeLanETag(const AnsiStr& wsid, const AnsiStr& date);
// The same of fields already read; a year below 100 counts from 1900.
AnsiStr MakeLanETagOfFields(const AnsiStr& wsid, LONG year, LONG month, LONG day, LONG hour, LONG minute, LONG second);

}  // namespace CX

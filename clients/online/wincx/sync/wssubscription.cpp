/*
 * Keeps a change subscription on the server through four JSON posts: create it, ask which objects
 * changed, update its object list and delete it. Each request builds its address from one service
 * path and posts through the engine. The request for changes and the update share one body
 * builder, and the changes are read token by token by ChangedObjectsReader. HTTP failures go to
 * the store's common judgement, while unreadable answers give MK_E_SYNTAX with a text in the
 * current operation's record. That record is shared by the four requests, so its texts belong to
 * the latest one.
 */
#include "clients/online/wincx/sync/wssubscription.h"

#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/numtext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::JSONParser;

// Number of the text for an unreadable answer; what was found in place of the expected content is
// filled into it.
constexpr int32_t kTextSubscriptionDefect = 206;
// Has no slash in front because it is appended to the service base, and one at its end because the
// name of the called method follows directly.
constexpr const char* kSubscriptionService = "wsjson/QRNOWSSTDSERVICES@1.1001:WebService/";

// The name is written without escaping, so it has to be a plain literal.
void SubscriptionMember(AnsiStr& body, const char* name) {
  body.Append('"');
  body.Append(name);
  body.Append("\":");
}

void SubscriptionText(AnsiStr& body, const AnsiStr& text) { body.Append(QivGuiBase::QuoteEscapeJSON(text)); }

// The token kind is tested first because the punctuation character only counts while the parser
// stands on a punctuation token.
bool SubscriptionPunctuation(const JSONParser& parser, char c) {
  return parser.GetToken() == JSONParser::kPunctuation && parser.GetPunctuation() == c;
}

}  // namespace

// Each optional member writes its own comma after it. That works because the id list is always
// written, and written last. A query for S since a date gives subscription, refdate and objects;
// an update of S with date 0 gives subscription, reset true and add, with no date.
AnsiStr BuildSubscriptionRequest(const AnsiStr& subscription, bool update, uint64_t date, const Tyvo::TextList& ids) {
  AnsiStr body("{");
  if (subscription.GetLen() != 0) {
    SubscriptionMember(body, "subscription");
    SubscriptionText(body, subscription);
    body.Append(',');
  }
  if (update) {
    SubscriptionMember(body, "reset");
    // An update without a reference time asks the server to start over. With one, reset is false
    // and the time follows as changedat.
    body.Append(date == 0 ? "true" : "false");
    body.Append(',');
  }
  if (date != 0) {
    SubscriptionMember(body, update ? "changedat" : "refdate");
    SubscriptionText(body, QivGuiBase::TimeStamp2ISOStr(date, false));
    body.Append(',');
  }
  body.Append("\r\n ");
  SubscriptionMember(body, update ? "add" : "objects");
  body.Append('[');
  for (unsigned i = 0; i < ids.GetCount(); ++i) {
    if (i != 0) body.Append(',');
    SubscriptionText(body, ids[i]);
  }
  body.Append("]}");
  return body;
}

// Describes the token on which reading stopped, for the error text. It does not move the parser,
// so it has to be called before anything else reads on.
AnsiStr DescribeToken(const JSONParser& parser) {
  switch (parser.GetToken()) {
    case JSONParser::kEnd:
      return AnsiStr("[end of JSON string]");
    case JSONParser::kPunctuation: {
      const char text[2] = {parser.GetPunctuation(), '\0'};
      return FmtArgs("OP [%s]", text);
    }
    case JSONParser::kString:
      return FmtArgs("STRING [%s]", parser.GetString().GetStr());
    case JSONParser::kInteger:
      return FmtArgs("INTEGER [%lld]", static_cast<long long>(parser.GetInteger()));
    case JSONParser::kReal:
      return FmtArgs("REAL [%s]", QivGuiBase::Double2Str(parser.GetReal(), 2).GetStr());
    case JSONParser::kTrue:
      return AnsiStr("BOOLEAN [true]");
    case JSONParser::kFalse:
      return AnsiStr("BOOLEAN [false]");
    case JSONParser::kNull:
      return AnsiStr("[null]");
    default:
      return FmtArgs("ERROR [%s]", parser.GetError().GetStr());
  }
}

// Reads one object and stops at its closing brace. Members may come in any order and unknown ones
// are skipped. A name that is not empty has to follow the opening brace and each comma, so an
// empty object is refused.
bool ChangedObjectsReader::Read(JSONParser& parser) {
  parser.ToNext();
  if (!SubscriptionPunctuation(parser, '{')) return false;
  for (;;) {
    if (parser.ToNext() != JSONParser::kString || parser.GetString().GetLen() == 0) return false;
    const AnsiStr name = parser.GetString();
    parser.ToNext();
    if (!SubscriptionPunctuation(parser, ':')) return false;
    parser.ToNext();
    bool read;
    if (name == "objects") {
      // A value that is neither a text nor a list, such as null, is refused without moving the
      // parser, and is then skipped as a whole. After a failure inside a list the parser stands in
      // the middle of it: for ["a",5] the 5 is skipped, the "]" matches neither "}" nor ",", and
      // the whole answer is refused.
      read = ReadIds(parser) || SkipValue(parser, 0);
    } else if (name == "changedates") {
      read = ReadDates(parser) || SkipValue(parser, 0);
    } else {
      read = SkipValue(parser, 0);
    }
    if (!read) return false;
    // Each value reader leaves the parser on the token after its value, so the separator is
    // examined here without another step.
    if (SubscriptionPunctuation(parser, '}')) return true;
    if (!SubscriptionPunctuation(parser, ',')) return false;
  }
}

// Accepts a single text as well as a list, so "W1" and ["W1"] give the same result. An empty list
// is valid and adds nothing.
bool ChangedObjectsReader::ReadIds(JSONParser& parser) {
  if (parser.GetToken() == JSONParser::kString) {
    ids_.Add(parser.GetString());
    parser.ToNext();
    return true;
  }
  if (!SubscriptionPunctuation(parser, '[')) return false;
  parser.ToNext();
  if (SubscriptionPunctuation(parser, ']')) {
    parser.ToNext();
    return true;
  }
  for (;;) {
    if (parser.GetToken() != JSONParser::kString) return false;
    if (!ids_.Add(parser.GetString())) return false;
    parser.ToNext();
    if (SubscriptionPunctuation(parser, ']')) {
      parser.ToNext();
      return true;
    }
    if (!SubscriptionPunctuation(parser, ',')) return false;
    parser.ToNext();
  }
}

bool ChangedObjectsReader::ReadDates(JSONParser& parser) {
  // Moves past the text even when it is no valid time. The skipping that follows a failure then
  // meets a separator or a bracket and fails too, so one malformed date makes the whole answer
  // unreadable.
  const auto take = [&]() {
    uint64_t stamp = 0;
    const bool converts = QivGuiBase::ISOStr2TimeStamp(parser.GetString().GetStr(), stamp) == 0;
    parser.ToNext();
    return converts && dates_.Add(static_cast<int64_t>(stamp));
  };
  if (parser.GetToken() == JSONParser::kString) return take();
  if (!SubscriptionPunctuation(parser, '[')) return false;
  parser.ToNext();
  if (SubscriptionPunctuation(parser, ']')) {
    parser.ToNext();
    return true;
  }
  for (;;) {
    if (parser.GetToken() != JSONParser::kString || !take()) return false;
    if (SubscriptionPunctuation(parser, ']')) {
      parser.ToNext();
      return true;
    }
    if (!SubscriptionPunctuation(parser, ',')) return false;
    parser.ToNext();
  }
}

bool ChangedObjectsReader::SkipValue(JSONParser& parser, unsigned depth) {
  // The answer comes from outside: nesting is bounded as the parser bounds its own.
  if (depth >= JSONParser::kMaxDepth) return false;
  switch (parser.GetToken()) {
    case JSONParser::kString:
    case JSONParser::kInteger:
    case JSONParser::kReal:
    case JSONParser::kTrue:
    case JSONParser::kFalse:
    case JSONParser::kNull:
      parser.ToNext();
      return true;
    default:
      break;
  }
  if (SubscriptionPunctuation(parser, '{')) {
    parser.ToNext();
    if (SubscriptionPunctuation(parser, '}')) {
      parser.ToNext();
      return true;
    }
    for (;;) {
      if (parser.GetToken() != JSONParser::kString) return false;
      parser.ToNext();
      if (!SubscriptionPunctuation(parser, ':')) return false;
      parser.ToNext();
      if (!SkipValue(parser, depth + 1)) return false;
      if (SubscriptionPunctuation(parser, '}')) {
        parser.ToNext();
        return true;
      }
      if (!SubscriptionPunctuation(parser, ',')) return false;
      parser.ToNext();
    }
  }
  if (SubscriptionPunctuation(parser, '[')) {
    parser.ToNext();
    if (SubscriptionPunctuation(parser, ']')) {
      parser.ToNext();
      return true;
    }
    for (;;) {
      // The recursive call ends on the token after the element, which has to be the closing
      // bracket or a comma.
      if (!SkipValue(parser, depth + 1)) return false;
      if (SubscriptionPunctuation(parser, ']')) {
        parser.ToNext();
        return true;
      }
      if (!SubscriptionPunctuation(parser, ',')) return false;
      parser.ToNext();
    }
  }
  return false;
}

// ---- The store's four requests ----

HRESULT STDMETHODCALLTYPE WSStore::CreateChangeSubscription(Tyvo::MonTransaction* tx, AnsiStr& answer) {
  // Cleared first because the server's reply is handed to the caller unparsed, and a failed
  // request must not leave an older text there.
  answer.Clear();
  AnsiStr url = MakeServiceUrl(AnsiStr(FmtArgs("%sCreateChangeSubscription", kSubscriptionService)));
  LONG status = 0;
  bool race = false;
  HRESULT hr =
      engine_->HttpPostData(tx, operation_.errorTexts[0], url, jsonContentType_, AnsiStr(), answer, status, false, false);
  hr = CheckTextResponse(hr, status, url, false, 0, answer, race);
  // In a race the call does not fail, so the body of the server's refusal could be taken for the
  // new subscription; an empty answer prevents that.
  if (race) answer.Clear();
  return hr;
}

HRESULT STDMETHODCALLTYPE WSStore::GetChangedObjects(Tyvo::MonTransaction* tx, const AnsiStr& subscription,
                                                     int64_t latestChange, const Tyvo::TextList& known,
                                                     Tyvo::TextList& changed, Tyvo::TimeList& changedAt,
                                                     uint64_t& requestSize) {
  changed.Clear();
  changedAt.Clear();
  uint64_t reference = static_cast<uint64_t>(latestChange);
  // Without an earlier change the query starts at a fixed early date, because a reference of 0
  // would leave refdate out of the body.
  if (reference == 0) QivGuiBase::ISOStr2TimeStamp("2000-01-01T12:00:00Z", reference);
  const AnsiStr body = BuildSubscriptionRequest(subscription, false, reference, known);
  const AnsiStr url = MakeServiceUrl(AnsiStr(FmtArgs("%sGetChangedObjects", kSubscriptionService)));
  AnsiStr response;
  LONG status = 0;
  const HRESULT hr =
      engine_->HttpPostData(tx, operation_.errorTexts[0], url, jsonContentType_, body, response, status, false, false);
  // Adds to the caller's total and does not replace it. This happens before the failure check, so
  // the bytes of a failed request count as well.
  requestSize += body.GetLen();
  if (FAILED(hr)) {
    bool race = false;
    return HandleHttpFailure(hr, status, url, false, false, race);
  }
  AddBytes(requestSize);
  AddBytes(response.GetLen());
  JSONParser parser(response);
  ChangedObjectsReader reader(changed, changedAt);
  // Ids and dates read before the defect remain in the caller's lists, so after MK_E_SYNTAX the
  // lists must not be taken as complete. The two are filled independently: an answer without
  // changedates gives ids and no dates.
  if (!reader.Read(parser)) {
    SetErrorText(operation_.errorTexts, kTextSubscriptionDefect, DescribeToken(parser), 0);
    return MK_E_SYNTAX;
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE WSStore::UpdateChangeSubscriptionObjects(Tyvo::MonTransaction* tx,
                                                                   const AnsiStr& subscription, int64_t& referenceTime,
                                                                   const Tyvo::TextList& wsids, uint64_t& requestSize) {
  const AnsiStr body = BuildSubscriptionRequest(subscription, true, static_cast<uint64_t>(referenceTime), wsids);
  const AnsiStr url = MakeServiceUrl(AnsiStr(FmtArgs("%sUpdateChangeSubscriptionObjects", kSubscriptionService)));
  AnsiStr response;
  LONG status = 0;
  const HRESULT hr =
      engine_->HttpPostData(tx, operation_.errorTexts[0], url, jsonContentType_, body, response, status, false, false);
  // The old time went into the body above, and from here on the parameter is only an output. Each
  // failure below leaves it at 0, and an update called with 0 sends reset true.
  referenceTime = 0;
  requestSize += body.GetLen();
  if (FAILED(hr)) {
    bool race = false;
    return HandleHttpFailure(hr, status, url, false, false, race);
  }
  AddBytes(requestSize);
  AddBytes(response.GetLen());
  // The order matters: the values are fetched below by their position in this table, 0 for
  // changedat and 1 for errorcount.
  static const KroBase::DictionaryMemberDesc kMembers[] = {
      {"changedat", 0, QivGuiBase::VAL_STR},
      {"errorcount", KroBase::MEMBER_DEFAULTED, QivGuiBase::VAL_INT},
      {nullptr, 0, QivGuiBase::VAL_NIL},
  };
  const KroBase::ValSource source(response);
  if (source.error.GetLen() != 0) {
    SetErrorText(operation_.errorTexts, kTextSubscriptionDefect, AnsiStr("JSON"), 0);
    operation_.errorTexts[1] = source.error;
    return MK_E_SYNTAX;
  }
  KroBase::WellknownDic answer(source, kMembers);
  // A member of the wrong type is reported by the table's check and counts as absent.
  for (unsigned i = 0; i < answer.errors.GetCount(); ++i)
    TraceLine(FmtArgs("| WS | subscription answer: %s", answer.errors.Get(static_cast<int>(i)).GetStr()));
  // Checked before the time, so that an answer reporting errors gives E_FAIL with the count and
  // not a complaint about a missing time. An errorcount of 0 passes.
  const QivGuiBase::Val count = answer.values.Get(1);
  if (count.GetType() == QivGuiBase::VAL_INT && count.GetInt() > 0) {
    operation_.errorTexts[0] = FmtArgs("error count = %lld", static_cast<long long>(count.GetInt()));
    return E_FAIL;
  }
  const QivGuiBase::Val changedAt = answer.values.Get(0);
  const AnsiStr text = changedAt.GetType() == QivGuiBase::VAL_STR ? changedAt.GetStr() : AnsiStr();
  uint64_t stamp = 0;
  // A missing time, an empty one and an unreadable one end alike: the caller needs a time for its
  // next request, so the update is not reported as done without one.
  if (text.GetLen() == 0 || QivGuiBase::ISOStr2TimeStamp(text.GetStr(), stamp) != 0) {
    SetErrorText(operation_.errorTexts, kTextSubscriptionDefect, text, 0);
    return MK_E_SYNTAX;
  }
  referenceTime = static_cast<int64_t>(stamp);
  return hr;
}

// The caller supplies the complete body, which is posted as it is. The race flag stays inside, so
// the caller has only the result to go by.
HRESULT STDMETHODCALLTYPE WSStore::DeleteChangeSubscription(Tyvo::MonTransaction* tx, const AnsiStr& request) {
  const AnsiStr url = MakeServiceUrl(AnsiStr(FmtArgs("%sDeleteChangeSubscription", kSubscriptionService)));
  AnsiStr response;
  LONG status = 0;
  bool race = false;
  const HRESULT hr =
      engine_->HttpPostData(tx, operation_.errorTexts[0], url, jsonContentType_, request, response, status, false, false);
  return CheckTextResponse(hr, status, url, false, request.GetLen(), response, race);
}

}  // namespace CX

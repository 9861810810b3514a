/*
 * Patches descriptive values into user contexts, finds their registry keys and matches paths
 * against a domain URI. New values run through PatchText or PatchNumber, which compare them with
 * the held field, have ListChange trace and list the change, and only then replace the field.
 * SaveUserAccess alone writes to the registry, so a caller of the patch methods has to store what
 * changed. A DomainUserContext holds copies of its texts, while a WsContext holds only the href,
 * the user id and a key, and reads names from that key or its parent on request.
 */
#include "clients/kro/base/context/domaincontext.h"

#include <cstdio>
#include <cstring>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/scope/kt/scope.h"

namespace KroBase {

namespace {

// As the subkey argument of Read and Write it addresses the key itself, not one below it.
const AnsiStr& NoSub() { return AnsiStr::GetEmpty(); }

// The last argument is the default, so a missing value reads as the empty text, which callers
// treat as "not set".
AnsiStr ReadText(const Registry& key, const char* name) { return key.Read(NoSub(), AnsiStr(name), AnsiStr()); }

AnsiStr Decimal(uint32_t value) {
  // The largest value, 4294967295, takes 10 digits and the terminator, so nothing is cut off.
  char text[16];
  snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  return AnsiStr(text);
}

// The trace gets the prefix and a closing '|', the caller's list only the bare line: "update x
// from|1|to|0" is traced as "|SYCX|  patch num|update x from|1|to|0|".
void ListChange(TextArray& changes, const char* trace, const AnsiStr& line) {
  AnsiStr traced = trace;
  traced += line;
  traced += '|';
  QivGuiTrace::TraceStr(0x1000, 2, __FILE__, __LINE__, traced);
  changes.Append(line);
}

void PatchText(TextArray& changes, AnsiStr& field, const AnsiStr& value, const char* name) {
  // An empty value means "not supplied", so a text once set cannot be cleared this way.
  if (value.GetLen() == 0 || field == value) return;
  AnsiStr line;
  // The old value decides the wording: an empty field gives "assign|Acme|to domain name", a filled
  // one "update domain name from|Acme|to|Acme Corp". The line quotes the old value, so it must be
  // built before the field is overwritten.
  if (field.GetLen() != 0) {
    line = "update ";
    line += name;
    line += " from|";
    line += field;
    line += "|to|";
    line += value;
  } else {
    line = "assign|";
    line += value;
    line += "|to ";
    line += name;
  }
  ListChange(changes, "|SYCX|  patch str|", line);
  field = value;
}

// Unlike PatchText this accepts 0 as a new value; callers for whom 0 means "not supplied" have to
// filter it out first, as Patch does.
void PatchNumber(TextArray& changes, uint32_t& field, uint32_t value, const char* name) {
  if (field == value) return;
  AnsiStr line = "update ";
  line += name;
  line += " from|";
  line += Decimal(field);
  line += "|to|";
  line += Decimal(value);
  ListChange(changes, "|SYCX|  patch num|", line);
  field = value;
}

AnsiStr TextAt(const QivGuiBase::Array<QivGuiBase::Val>& values, unsigned index) {
  // Arrays may be shorter than the six positions the constructor asks for; the positions beyond
  // the end become empty texts.
  if (index >= values.GetCount()) return AnsiStr();
  // Get is not const: a copy shares the body.
  QivGuiBase::Array<QivGuiBase::Val> shared = values;
  const QivGuiBase::Val& value = shared[static_cast<int>(index)];
  if (value.GetType() != QivGuiBase::VAL_STR) return AnsiStr();
  return value.GetStr();
}

}  // namespace

void DomainAccessId::Assign(const DomainAccessId& other) {
  domainHref_ = other.domainHref_;
  userId_ = other.userId_;
  number_ = other.number_;
}

void DomainAccessId::Assign(const AnsiStr& domainHref, const AnsiStr& userId) {
  domainHref_ = domainHref;
  userId_ = userId;
  number_ = 0;
}

DomainUserContext::DomainUserContext() : useLoginToken_(scope_token_default) {}

DomainUserContext::DomainUserContext(const AnsiStr& domainHref, const AnsiStr& userId)
    : DomainAccessId(domainHref, userId), useLoginToken_(scope_token_default) {}

DomainUserContext::DomainUserContext(const QivGuiBase::Array<QivGuiBase::Val>& values)
    : DomainAccessId(TextAt(values, 2), TextAt(values, 3)),
      domainId_(TextAt(values, 0)),
      domainName_(TextAt(values, 1)),
      userName_(TextAt(values, 4)),
      userLogName_(TextAt(values, 5)),
      useLoginToken_(scope_token_default) {}

// Domain and user values all come from the one key here, whereas WsContext reads the domain's
// values from the parent of its user key. Telemetry, feedback and access numbers are not read and
// start at 0.
DomainUserContext::DomainUserContext(const AnsiStr& domainHref, const AnsiStr& userId, const Registry& settings)
    : DomainAccessId(domainHref, userId),
      domainId_(ReadText(settings, "DomainId")),
      domainName_(ReadText(settings, "DomainName")),
      domainGroup_(ReadText(settings, "DomainGroup")),
      monitoringTarget_(ReadText(settings, "Telemetry")),
      userName_(ReadText(settings, "UserName")),
      userLogName_(ReadText(settings, "UserLogName")),
      userRoleArgs_(ReadText(settings, "UrlArguments")),
      useLoginToken_(scope_token_default) {}

bool DomainUserContext::Patch(TextArray& changes, const AnsiStr& domainGroup, const AnsiStr& domainId,
                              const AnsiStr& domainName, const AnsiStr& monitoringTarget, const AnsiStr& userName,
                              const AnsiStr& userLogName, uint32_t userTelemetry, uint32_t userFeedback) {
  // The caller's list may already hold lines, so the result compares counts and does not ask
  // whether the list is empty.
  const unsigned before = changes.GetCount();
  PatchText(changes, domainGroup_, domainGroup, "domain group");
  PatchText(changes, domainId_, domainId, "domain id");
  PatchText(changes, domainName_, domainName, "domain name");
  PatchText(changes, monitoringTarget_, monitoringTarget, "monitoring target");
  PatchText(changes, userName_, userName, "user name");
  PatchText(changes, userLogName_, userLogName, "user logname");
  if (userTelemetry != 0) PatchNumber(changes, userTelemetry_, userTelemetry, "user telemetry");
  if (userFeedback != 0) PatchNumber(changes, userFeedback_, userFeedback, "user feedback");
  return changes.GetCount() > before;
}

bool DomainUserContext::PatchUseLoginToken(const char*, TextArray& changes, uint32_t value) {
  const unsigned before = changes.GetCount();
  // PatchNumber works on a plain reference, so it gets a local copy; the shared field itself is
  // touched only by the atomic load and store, because other threads may read it meanwhile.
  uint32_t field = GetUseLoginToken();
  PatchNumber(changes, field, value, "use login token");
  StoreUseLoginToken(field);
  return changes.GetCount() > before;
}

void DomainUserContext::MergeUserOffline(uint32_t state) {
  switch (state) {
    case 0:
      userAccess_ = 0;
      break;
    case 15:
    case 20:
    case 25:
      userAccess_ = 20;  // the server cannot be reached
      break;
    case 16:
    case 21:
    case 26:
      userAccess_ = 21;  // no credentials for the server
      break;
    // Any other state keeps the access as it was: after 26 has set 21, a state of 22 leaves 21.
    default:
      break;
  }
}

bool DomainUserContext::SaveUserAccess(const Registry& userKey, uint32_t value) {
  if (value == userAccess_) return true;
  // Set before the write, so the new value stays held even when the write fails and the result is
  // false.
  userAccess_ = value;
  return userKey.Write(NoSub(), AnsiStr("UserAccess"), static_cast<unsigned>(value), true);
}

bool DomainUserContext::SaveValueUserAccess(const char*, uint32_t value) {
  if (value == userAccess_) return true;
  return SaveUserAccess(GetCXRegistry(domainHref_, userId_), value);
}

WsContext::WsContext(const AnsiStr& domainHref, const AnsiStr& userId)
    : DomainAccessId(domainHref, userId), key_(GetCXRegistry(domainHref, userId)) {}

// The number is not taken over: a copy starts with 0, and assignment resets it to 0 as well.
WsContext::WsContext(const WsContext& other) : DomainAccessId(other.domainHref_, other.userId_), key_(other.key_) {}

WsContext& WsContext::operator=(const WsContext& other) {
  DomainAccessId::Assign(other.domainHref_, other.userId_);
  key_ = other.key_;
  return *this;
}

WsContext& WsContext::Assign(const AnsiStr& domainHref, const AnsiStr& userId) {
  DomainAccessId::Assign(domainHref, userId);
  key_ = GetCXRegistry(domainHref, userId);
  return *this;
}

WsContext& WsContext::Assign(const AnsiStr& domainHref, const AnsiStr& userId, const Registry& key) {
  DomainAccessId::Assign(domainHref, userId);
  key_ = key;
  return *this;
}

uint32_t WsContext::Collect(QivGuiBase::Array<WsContext>& out) {
  out.Clear();
  const Registry client(QivGuiBase::RegistryCompany, GetCXProcessName());
  const unsigned domains = client.GetKeyCount();
  for (unsigned d = 0; d < domains; ++d) {
    // Append changes the key object itself, so each level extends a copy and the parent stays
    // usable for the next index.
    Registry domainKey = client;
    domainKey.Append(client.GetKey(d));
    const AnsiStr href = ReadText(domainKey, "DomainHref");
    if (href.GetLen() == 0) continue;
    const unsigned users = domainKey.GetKeyCount();
    for (unsigned u = 0; u < users; ++u) {
      Registry userKey = domainKey;
      userKey.Append(domainKey.GetKey(u));
      const AnsiStr user = ReadText(userKey, "UserId");
      if (user.GetLen() == 0) continue;
      WsContext context;
      // Keeps the key that was enumerated instead of deriving one from href and user id, so the
      // context reads the entry it was found in.
      context.Assign(href, user, userKey);
      out.Append(context);
    }
  }
  return out.GetCount();
}

AnsiStr WsContext::GetLabel(bool withUser) const {
  Registry domainKey = key_;
  // Reduce drops the last path part and so leads from the user key to the domain key; it works on
  // a copy, for key_ must go on naming the user.
  domainKey.Reduce();
  return Annotate(ReadText(domainKey, "DomainName"), withUser ? GetUserNameA() : AnsiStr());
}

AnsiStr WsContext::GetDomainId() const {
  Registry domainKey = key_;
  domainKey.Reduce();
  return ReadText(domainKey, "DomainId");
}

AnsiStr WsContext::GetUserNameA() const { return ReadText(key_, "UserName"); }

AnsiStr WsContext::GetUserLogName() const { return ReadText(key_, "UserLogName"); }

// host_ is computed from uri_, so uri_ has to stay declared before it in the class.
DomainReference::DomainReference(const AnsiStr& uri, const AnsiStr& label, const TextList& first,
                                 const TextList& second)
    : uri_(uri), label_(label), host_(QivGuiBase::UnEscapeURL(uri_.Host().Get())) {
  first_.Insert(first);
  second_.Insert(second);
  MakePath(uri_, segments_);
}

DomainReference::~DomainReference() = default;

void DomainReference::Dump() {}

void DomainReference::MakePath(const QivGuiBase::UriReference& uri, TextList& out) {
  out.Clear();
  const char* path = uri.Path().GetPointer();
  const unsigned len = uri.Path().GetLen();
  if (path == nullptr) return;
  unsigned begin = 0;
  // Runs one step past the last byte so that a final segment without a closing '/' is added too.
  for (unsigned i = 0; i <= len; ++i) {
    if (i < len && path[i] != '/') continue;
    // Unescaping comes after the split, so an escaped slash stays inside its segment:
    // "/a%20b/%2F/c" gives "a b", "/" and "c".
    if (i > begin) out.Append(QivGuiBase::UnEscapeURL(AnsiStr(path + begin, i - begin)));
    begin = i + 1;
  }
}

bool DomainReference::ContainsUri(const AnsiStr& host, const TextList& segments) const {
  if (!host.IsEqual(host_, true)) return false;
  // Also guards the loop below, which advances both lists together and checks only its own for the
  // end. Positions in these lists start at 1.
  if (segments.GetCount() < segments_.GetCount()) return false;
  auto* theirs = segments.Get(1);
  for (auto* mine = segments_.Get(1); mine != nullptr; mine = mine->next, theirs = theirs->next)
    if (!mine->value.IsEqual(theirs->value, true)) return false;
  return true;
}

// The search starts at index 11, so an earlier '$' does not count; the length test comes first to
// keep that start inside the text.
bool IsComplexWSID(const AnsiStr& wsid) { return wsid.GetLen() > 11 && wsid.Find('$', 11) < wsid.GetLen(); }

void SplitWSID(AnsiStr& wsid, AnsiStr& tail) {
  const unsigned at = wsid.Find('$');
  if (at >= wsid.GetLen()) {
    tail.Clear();
    return;
  }
  // The tail must be taken before the WSID is cut: "h$t1$t2" gives "t1$t2" and then "h".
  tail = wsid.GetTail(at + 1);
  wsid = wsid.Copy(at);
}

AnsiStr GetWSDisplayname(const AnsiStr& name) {
  const unsigned dot = name.FindLast('.');
  // Without a '.' the index found is not below the length, and the name is returned whole;
  // ".profile" is kept because cutting at 0 would leave nothing.
  if (dot == 0 || dot >= name.GetLen()) return name;
  return name.Copy(dot);
}

AnsiStr PluginUserContext_ToString(const AnsiStr& t1, const AnsiStr& t2, const AnsiStr& t3, const AnsiStr& t4,
                                   const AnsiStr& t5, const AnsiStr& t6, const AnsiStr& t7, const AnsiStr& t8,
                                   const AnsiStr& t9, const AnsiStr& t10) {
  AnsiStr third = t3;
  third.Replace('|', '/');
  AnsiStr fifth = t5;
  fifth.Replace('|', '/');
  const AnsiStr* parts[] = {&t1, &t2, &third, &t4, &fifth, &t6, &t7, &t8, &t9, &t10};
  AnsiStr text;
  // Empty texts keep their place, so ten empty ones give nine bars. Bars in texts other than the
  // third and fifth are passed on unchanged.
  for (unsigned i = 0; i < 10; ++i) {
    if (i != 0) text += '|';
    text += *parts[i];
  }
  return text;
}

}  // namespace KroBase

/*
 * Chooses which user context applies to the current document and records the choice as the desktop
 * client's current one. SetToplevelContext runs first: it stores the document's context, narrows
 * the ribbon slots and falls back to the recorded external context when the document names no
 * domain or user. PersistToplevelContext then picks between the two stored contexts by the same
 * ContextKnown test, so both steps agree. PersistExternalContext handles a switch made by the user
 * and drops the task panes along with the old context.
 */
#include "clients/kro/base/current/currentcx.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/ribbon/customui.h"
#include "clients/office/ribbon/taskpanes.h"

namespace OxAddIn {

namespace {

const AnsiStr& ContextsNoSub() { return AnsiStr::GetEmpty(); }

void ContextsTrace(unsigned level, const char* head, const AnsiStr& a) {
  AnsiStr line(head);
  line += a;
  line += "|";
  OxTrace(level, line);
}

// Empty parts keep their separators: head "| OX |   top wscx|" with two empty strings and tail "|"
// gives "| OX |   top wscx|||".
void ContextsTrace(unsigned level, const char* head, const AnsiStr& a, const AnsiStr& b, const char* tail) {
  AnsiStr line(head);
  line += a;
  line += "|";
  line += b;
  line += tail;
  OxTrace(level, line);
}

// Both parts are needed; a domain without a user counts as unknown and leads to the external
// context.
bool ContextKnown(const KroBase::WsContext& context) {
  return context.GetDomainHref().GetLen() != 0 && context.GetUserId().GetLen() != 0;
}

}  // namespace

KroBase::WsContext CustomUI::SetToplevelContext(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds,
                                                const AnsiStr& domain, const AnsiStr& user, bool typeIndependent) {
  toplevelContext.Assign(domain, user);
  const bool known = ContextKnown(toplevelContext);
  if (typeIndependent) {
    ContextsTrace(1, "| OX |           |user interface does not depend on type|", extension);
  } else {
    // A file that does not exist cannot be written; no local file at all counts as a locked copy.
    const bool locked = !fileEntry.IsValid() || fileEntry.IsWritable();
    const bool readonly = !locked;
    const bool tracked = wsid.GetLen() != 0;
    // An external document needs a file and an extension, so with nothing open neither tracked nor
    // external holds.
    const bool external = !known && file.GetLen() != 0 && extension.GetLen() != 0;
    for (std::vector<CustomUISite>* sites : {&afterSites, &addtoSites, &itemsSites})
      for (CustomUISite& site : *sites) site.LookupForDocument(typeIds, posIds, locked, readonly, tracked, wsid, external);
  }
  if (known) {
    ContextsTrace(1, "| OX |   top name|", file);
    ContextsTrace(1, "| OX |   top wsid|", wsid);
    ContextsTrace(1, "| OX |   top lock|", lockToken);
    ContextsTrace(1, "| OX |   top cpnt|", serverModifiedAt);
    ContextsTrace(1, "| OX |   top wscx|", domain, user, "|");
    return toplevelContext;
  }
  const QivGuiBase::Registry userKey = KroBase::GetCurrentCX(KroBase::CurrentDomainExternal, true);
  AnsiStr externalUser;
  AnsiStr externalDomain;
  if (userKey.GetPath().GetLen() != 0) {
    externalUser = userKey.Read(ContextsNoSub(), AnsiStr("UserId"), AnsiStr());
    // The href is stored one level above the user id, so a copy of the key is reduced by one level
    // to reach it.
    QivGuiBase::Registry domainKey = userKey;
    domainKey.Reduce();
    externalDomain = domainKey.Read(ContextsNoSub(), AnsiStr("DomainHref"), AnsiStr());
  }
  ContextsTrace(1, "| OX |   top name|", file);
  ContextsTrace(1, "| OX |   top wscx|", externalDomain, externalUser, "|");
  // Runs even when no external user is recorded; both strings are then empty and clear what an
  // earlier document left here.
  externalContext.Assign(externalDomain, externalUser);
  return externalContext;
}

bool CustomUI::PersistToplevelContext() {
  const bool tracked = ContextKnown(toplevelContext);
  const KroBase::WsContext& chosen = tracked ? toplevelContext : externalContext;
  ContextsTrace(2, "| OX |   --WSCX->|", chosen.GetDomainHref(), chosen.GetUserId(),
                tracked ? "|switched by tracked document activation|" : "|switched by external document activation|");
  if (KroBase::PersistCurrentCX(KroBase::CurrentDomainTopLevel, chosen.GetDomainHref(), chosen.GetUserId())) return true;
  ContextsTrace(4, "| OX |   ? WSCX ?|", chosen.GetDomainHref(), chosen.GetUserId(),
                "|unable to persist top level context identity|");
  return false;
}

bool CustomUI::PersistExternalContext(const AnsiStr& domain, const AnsiStr& user, CreatedTaskPanes& panes) {
  ContextsTrace(2, "| OX |   --WSCX->|", domain, user, "|switched by user, applies to external documents|");
  if (!KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, domain, user)) {
    ContextsTrace(4, "| OX |   ? WSCX ?|", domain, user, "|unable to persist external context identity|");
    return false;
  }
  // Done only after the switch was recorded, so a refused one leaves the panes and externalContext
  // as they were.
  panes.Free();
  externalContext.Assign(domain, user);
  return true;
}

}  // namespace OxAddIn

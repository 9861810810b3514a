// The contact sync's table of contexts: built from the desktop client's registry of domains and
// users, searched by key, name, load code and Outlook folder, and cleaned up when Outlook lost a
// context's folders.
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapisync.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

using QivGuiBase::Registry;

namespace {

void TableWarn(const AnsiStr& text) { OxTraceFailure(text); }
void TableLastError(const AnsiStr& text) {
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, text.GetStr());
}

HRESULT TableGet(IDispatch* object, DISPID id, VARIANT& result) {
  // Initialised before the call so that the caller can clear the result even when Invoke fails.
  // Clearing it is the caller's duty.
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
}

// An empty value or a null string counts as success with empty text. Any other type, such as a
// number, is answered with DISP_E_TYPEMISMATCH.
HRESULT TableText(IDispatch* object, DISPID id, AnsiStr& text) {
  VARIANT result;
  HRESULT hr = TableGet(object, id, result);
  text = AnsiStr();
  if (SUCCEEDED(hr) && result.vt == VT_BSTR && result.bstrVal != nullptr)
    text = AnsiStr(QivGuiBase::WideStr(result.bstrVal));
  else if (SUCCEEDED(hr) && result.vt != VT_BSTR && result.vt != VT_EMPTY)
    hr = DISP_E_TYPEMISMATCH;
  // Frees the string the property returned, which has been copied into text by now.
  VariantClear(&result);
  return hr;
}

// A failed read and an object of another kind both give null, which ends a climb through the
// parents.
IDispatch* TableParent(IDispatch* object) {
  VARIANT result;
  if (FAILED(TableGet(object, MapiSync::kDispParent, result)) || result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return nullptr;
  }
  // The result is not cleared on purpose: its reference passes to the caller, who must release it.
  return result.pdispVal;
}

// Folds only the letters A to Z. Other bytes must be equal, and differing lengths settle the
// answer at once.
bool TableSameText(const AnsiStr& a, const AnsiStr& b) {
  if (a.GetLen() != b.GetLen()) return false;
  for (unsigned i = 0; i < a.GetLen(); ++i) {
    char x = a.GetStr()[i], y = b.GetStr()[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Fills the table from the front. The variable kept is both the number of accepted contexts and
// the slot of the next candidate, so the indexes have no gaps.
void MapiSync::InitContexts() {
  const Registry client(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  ContactSyncLater& later = GetContactSyncLater();
  uint32_t kept = 0;
  const unsigned domains = client.GetKeyCount();
  for (unsigned d = 0; d < domains; ++d) {
    const AnsiStr domainName = client.GetKey(d);
    // Only subkeys whose name begins with a bracket are taken for domains.
    if (domainName.GetLen() == 0 || domainName.GetStr()[0] != '[') continue;
    // A copy, so that appending the domain's name leaves the client key ready for the next round.
    Registry domain(client);
    domain.Append(domainName);
    const AnsiStr href = domain.Read(AnsiStr(), AnsiStr("DomainHref"), AnsiStr());
    if (!href.IsValid()) continue;
    const unsigned users = domain.GetKeyCount();
    for (unsigned u = 0; u < users; ++u) {
      const AnsiStr user = domain.Read(domain.GetKey(u), AnsiStr("UserId"), AnsiStr());
      if (!user.IsValid()) continue;
      // Grows only when no slot is free; a slot left by a refused candidate is used again.
      if (kept == contexts_.size()) contexts_.emplace_back();
      // Wipes what a refused candidate left behind, since Initialize sets only the identity.
      contexts_[kept] = ContactContext();
      contexts_[kept].Initialize(href, user, loadCodeBase_, kept);
      // A context whose folders cannot be connected gives its record to the next candidate.
      if (later.ConnectFolders(*this, contexts_[kept])) ++kept;
    }
  }
  // Drops the record of a refused last candidate and any surplus from a longer table.
  contexts_.resize(kept);
  if (kept != 0) ScheduleNextCycle(kIdleMs);
}

// The records stay in the table; only their connections are let go.
void MapiSync::ExitContexts() {
  for (ContactContext& context : contexts_) {
    GetContactSyncLater().DisconnectContext(*this, context);
    context.Disconnect();
  }
}

// Ignores case because registry key names do. Dormant contexts are found too, and on a miss index
// equals the table size.
bool MapiSync::LookupKeyIndex(const AnsiStr& key, uint32_t& index) const {
  for (index = 0; index < contexts_.size(); ++index)
    if (TableSameText(contexts_[index].GetRegistryKey(), key)) return true;
  return false;
}

bool MapiSync::LookupNameIndex(const AnsiStr& name, uint32_t& index) const {
  for (index = 0; index < contexts_.size(); ++index)
    if (contexts_[index].GetName() == name) return true;
  return false;
}

bool MapiSync::AnyActiveContext() const {
  for (const ContactContext& context : contexts_)
    if (!context.IsDormant()) return true;
  return false;
}

// Finds the context of a registry key or adds one for it. With reify, a dormant context is woken
// and a new one is kept even if its folders cannot be connected yet.
bool MapiSync::LookupContextKey(const AnsiStr& key, bool reify, uint32_t& index) {
  if (!key.IsValid()) return false;
  if (LookupKeyIndex(key, index)) {
    ContactContext& context = contexts_[index];
    if (!context.IsDormant()) return true;
    // Index already names the dormant record here, although the answer is false.
    if (!reify) return false;
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|      <%02u> |creation|pending|%s|context will be reified|", index,
                                   context.GetName().GetStr()));
    context.SetDormant(false);
    return true;
  }
  const Registry userKey(key);
  Registry domainKey(key);
  // The user's key holds UserId and the key above it DomainHref, the same layout that InitContexts
  // walks.
  domainKey.Reduce();
  const AnsiStr user = userKey.Read(AnsiStr(), AnsiStr("UserId"), AnsiStr());
  const AnsiStr href = domainKey.Read(AnsiStr(), AnsiStr("DomainHref"), AnsiStr());
  if (!user.IsValid() || !href.IsValid()) return false;
  index = static_cast<uint32_t>(contexts_.size());
  // Appended at the end so that existing indexes and load codes stay valid. Growing the vector can
  // move the records, so references taken earlier must not be used afterwards.
  contexts_.emplace_back();
  contexts_[index].Initialize(href, user, loadCodeBase_, index);
  if (GetContactSyncLater().ConnectFolders(*this, contexts_[index])) {
    TableWarn(QivGuiBase::FmtArgs("|SYMA|      <%02u> |        |%s|state of current context not seen initially|", index,
                                  contexts_[index].GetName().GetStr()));
    return true;
  }
  if (reify) {
    // Kept without folder state until its folders are made.
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|      <%02u> |creation|pending|%s|", index, contexts_[index].GetName().GetStr()));
    return true;
  }
  // Takes the trial record away again; index then equals the table size and names no context.
  contexts_.pop_back();
  return false;
}

bool MapiSync::LookupCurrentContext(bool reify, uint32_t& index) {
  const Registry key = KroBase::GetCurrentCX(KroBase::CurrentDomainExternal, true);
  if (LookupContextKey(key.GetPath(), reify, index)) return true;
  OxTrace(1, AnsiStr("|SYMA|           |top level context not configured|"));
  return false;
}

// Reverses the sum made in Initialize. With base 5000 and three contexts, 5002 gives index 2,
// while 4999 and 5003 are refused and traced.
bool MapiSync::KnownContextCode(int64_t code, uint32_t& index) const {
  if (code < loadCodeBase_) {
    TableWarn(QivGuiBase::FmtArgs("|SYMA|   loadcode|%lld < %lld|", static_cast<long long>(code),
                                  static_cast<long long>(loadCodeBase_)));
    return false;
  }
  const int64_t at = code - loadCodeBase_;
  if (at < static_cast<int64_t>(contexts_.size())) {
    // Narrowed only after both bounds were checked in 64 bits.
    index = static_cast<uint32_t>(at);
    return true;
  }
  TableWarn(QivGuiBase::FmtArgs("|SYMA|   cx index|%lld >= %lld|", static_cast<long long>(at),
                                static_cast<long long>(contexts_.size())));
  return false;
}

// Climbs from the folder's parent until a name matches a context. The folder's own name is never
// compared.
bool MapiSync::LookupContextObject(IDispatch* folder, uint32_t& index) {
  index = static_cast<uint32_t>(contexts_.size());
  if (folder == nullptr) return false;
  IDispatch* at = TableParent(folder);
  unsigned depth = 0;
  bool found = false;
  AnsiStr name;
  while (at != nullptr) {
    ++depth;
    // A parent whose name cannot be read is passed over and the climb goes on.
    if (SUCCEEDED(TableText(at, kDispName, name)) && LookupNameIndex(name, index)) {
      found = true;
      break;
    }
    // The next parent is fetched before the current object is released, because the call still
    // needs it.
    IDispatch* up = TableParent(at);
    at->Release();
    at = up;
  }
  // Leaving the loop on a match still holds one reference.
  if (at != nullptr) at->Release();
  if (!found) {
    index = static_cast<uint32_t>(contexts_.size());
    return false;
  }
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|    lookup |%s|found|depth %u|", name.GetStr(), depth));
  // The folder must lie below the context's root collection folder, not be it.
  return depth > 1;
}

// The record is made dormant instead of erased, because erasing it would shift the indexes and
// load codes of those after it.
void MapiSync::ForgetClientState(ContactContext& context) {
  GetContactSyncLater().DisconnectContext(*this, context);
  context.Disconnect();
  context.SetDormant(true);
  const QivGuiBase::Directory& state = context.GetStateDirectory();
  // Without the "dc" directory no state is taken to exist, and nothing is removed.
  if (!QivGuiBase::Directory(state, AnsiStr("dc")).ExistsAsDirectory()) return;
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|nuked      |forget  |context %s|", context.GetName().GetStr()));
  for (const char* part : {"ds", "dc", "uc", "us"}) {
    const QivGuiBase::Directory directory(state, AnsiStr(part));
    // A failed removal is traced and the remaining directories are still tried.
    if (!directory.Remove(true, true))
      TableLastError(QivGuiBase::FmtArgs("|SYMA|   removing|%s|", directory.GetName().GetStr()));
  }
}

bool MapiSync::ForgetState(const QivGuiBase::File& file, const char* what) {
  // A file without a name is refused silently, before any removal.
  if (!file.GetName().IsValid()) return false;
  if (file.Remove(true)) {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|   drop  %s|%s|", what, file.GetTail().GetStr()));
    return true;
  }
  TableLastError(QivGuiBase::FmtArgs("|SYMA|   drop? %s|%s|", what, file.GetName().GetStr()));
  return false;
}

// Writes the text only into an empty property. Text already there is left alone, which gives false
// without an error.
bool MapiSync::AssignContext(const AnsiStr& text, IDispatch* item) {
  AnsiStr current;
  AnsiStr error;
  bool assigned = false;
  HRESULT hr = item != nullptr ? TableText(item, kDispUser2, current) : E_POINTER;
  if (FAILED(hr)) {
    error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(hr));
  } else if (!current.IsValid()) {
    const QivGuiBase::WideStr wide(text);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(wide.GetStr());
    // A property put must pass its value as an argument named DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    hr = item->Invoke(kDispUser2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    // The caller of Invoke keeps its arguments, so the allocated string is freed here whether the
    // call worked or not.
    VariantClear(&value);
    assigned = SUCCEEDED(hr);
    if (!assigned) error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(hr));
  }
  // Called on each path; the error text is empty when the write worked or was not needed.
  ShowError(error, "failed to assign context");
  return assigned;
}

}  // namespace OxAddIn

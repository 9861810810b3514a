// Identity rewrite of bound content controls: see docidentity.h.
#include "qiv/etc/tp/source/tpoffice/docidentity.h"

#include <cstring>

#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpword/wordrange.h"
#include "qiv/etc/tp/source/tpxmlstore/identities.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP::ComAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::AutomationObject;
using QivGuiBase::CollectionObject;
using QivGuiBase::Invocation;

// Moves content controls of a Word document to new field references. UpdateIdentitiesOf walks the
// controls, keeps those mapped to a custom XML part in the fields namespace and hands each XPath
// to RewriteFieldReference, which works on strings alone and touches no document. Where that
// yields a new reference, the control gets it first in its tag and then in its mapping, on the
// same part. The Server methods are entries to this walk, one for the active document with an
// empty table and one for a given document and table.
constexpr unsigned long kIdentityLocale = LOCALE_USER_DEFAULT;
constexpr char kIdentityPrefix[] = "/*[name()='f:fields']/*[name()='f:record']/*[name()='f:field' and @ref='";
constexpr unsigned kIdentityPrefixLength = sizeof(kIdentityPrefix) - 1;
// Pins the offset at which the reference starts: the first two steps take 21 characters each and
// the opening of the third 30, so 72. The rewrite cuts and joins at this offset.
static_assert(kIdentityPrefixLength == 72);
constexpr char kIdentityRelated[] = "objprimaryrelated__0_";

void IdentityTrace(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, text.GetStr()); }

}  // namespace

bool RewriteFieldReference(const AnsiStr& xpath, const QivGuiBase::KVMap& identities, AnsiStr& reference,
                           AnsiStr& rewritten) {
  const char* p = xpath.GetStr();
  const size_t n = xpath.GetLen();
  if (n < kIdentityPrefixLength || std::memcmp(p, kIdentityPrefix, kIdentityPrefixLength) != 0) return false;
  const std::string whole(p, n);
  // For [x] the bracket stands at 72 and close is 74, so name is x and fresh is
  // objprimaryrelated__0_x. Whatever follows the closing bracket, such as ']/@text, is kept, and
  // the table is not consulted.
  if (n > kIdentityPrefixLength && p[kIdentityPrefixLength] == '[') {
    const size_t close = whole.find(']', kIdentityPrefixLength + 1);
    if (close == std::string::npos) return false;
    const std::string name = whole.substr(kIdentityPrefixLength + 1, close - kIdentityPrefixLength - 1);
    const std::string fresh = std::string(kIdentityRelated) + name;
    reference = AnsiStr(fresh.c_str());
    rewritten = AnsiStr((std::string(kIdentityPrefix) + fresh + whole.substr(close + 1)).c_str());
    return true;
  }
  // Starting one past the prefix means that a quote directly after it, an empty reference, is not
  // taken as the end.
  const size_t quote = whole.find('\'', kIdentityPrefixLength + 1);
  if (quote == std::string::npos) return false;
  const CustomXmlIdentities table(identities);
  unsigned position = kIdentityPrefixLength;
  unsigned changes = 0;
  const AnsiStr translated = table.Translate(xpath, position, static_cast<unsigned>(quote), changes);
  // Returning here leaves both outputs as the caller passed them. With 1001 mapped to 2002 the
  // quote is at 76, so only the four characters from 72 on are exchanged.
  if (changes == 0) return false;
  reference = translated;
  rewritten = AnsiStr((std::string(kIdentityPrefix) + translated.GetStr() + whole.substr(quote)).c_str());
  return true;
}

unsigned UpdateIdentitiesOf(IDispatch* document, const QivGuiBase::KVMap& identities) {
  if (document == nullptr) return 0;
  // Has to live across the whole loop: nothing else here looks after the saved state that the
  // header promises to keep.
  CleanWordDocContext clean(document);
  const AnsiStr prefixMapping = QivGuiBase::FmtArgs("xmlns:f='%s'", kFieldsNamespace);
  unsigned count = 0;
  IDispatch* controls = nullptr;
  Invocation(document, 508, "ContentControls", 0, false, kIdentityLocale).Get(&controls);
  if (controls == nullptr) return 0;
  AutomationObject controlsHolder(controls);
  // The holder keeps a reference of its own, so the one from Get is given back at once and the
  // early exits below need no cleanup.
  controls->Release();
  long total = 0;
  Invocation(controlsHolder, 103, "Count", 0, false, kIdentityLocale).Get(total);
  // By Count and Item: the rewrite changes no control's place in the collection.
  for (long n = 1; n <= total; ++n) {
    IDispatch* item = nullptr;
    Invocation(controlsHolder, 0, "Item", 1, false, kIdentityLocale).Arg(1, n).Call().Res(&item);
    if (item == nullptr) continue;
    AutomationObject control(item);
    item->Release();
    IDispatch* mapping = nullptr;
    Invocation(control, 4, "XMLMapping", 0, false, kIdentityLocale).Get(&mapping);
    if (mapping == nullptr) continue;
    AutomationObject mappingHolder(mapping);
    mapping->Release();
    IDispatch* part = nullptr;
    Invocation(mappingHolder, 1, "CustomXMLPart", 0, true, kIdentityLocale).Get(&part);
    if (part == nullptr) continue;
    AutomationObject partHolder(part);
    part->Release();
    AnsiStr uri;
    Invocation readUri(partHolder, 0x60030003, "NamespaceURI", 0, false, kIdentityLocale);
    readUri.Get(uri);
    // An XPath of the right shape can also belong to a control on another part, so the part's
    // namespace decides first. A negative status is a failed read.
    if (static_cast<long>(readUri) < 0 || !(uri == kFieldsNamespace)) continue;
    AnsiStr xpath;
    Invocation readPath(mappingHolder, 6, "XPath", 0, false, kIdentityLocale);
    readPath.Get(xpath);
    if (static_cast<long>(readPath) < 0) continue;
    AnsiStr reference;
    AnsiStr rewritten;
    if (!RewriteFieldReference(xpath, identities, reference, rewritten) || reference.GetLen() == 0 ||
        rewritten.GetLen() == 0)
      continue;
    Invocation tag(control, 27, "Tag", 1, false, kIdentityLocale);
    tag.Put(reference);
    // A refused tag is only traced; the mapping is still tried, and the count follows the mapping
    // alone.
    if (static_cast<long>(tag) < 0) {
      AnsiStr error;
      tag.Msg(error);
      IdentityTrace(QivGuiBase::FmtArgs("UpdateIdentities: tag update failed (%s)", error.GetStr()));
    }
    Invocation set(mappingHolder, 3, "SetMapping", 3, false, kIdentityLocale);
    set.Arg(1, rewritten).Arg(2, prefixMapping).Arg(3, static_cast<IDispatch*>(partHolder)).Call();
    if (static_cast<long>(set) < 0) {
      AnsiStr error;
      set.Msg(error);
      IdentityTrace(QivGuiBase::FmtArgs("UpdateIdentities: xpath update failed (%s)", error.GetStr()));
      continue;
    }
    IdentityTrace(QivGuiBase::FmtArgs("UpdateIdentities: xpath [%s]", xpath.GetStr()));
    IdentityTrace(QivGuiBase::FmtArgs("UpdateIdentities: patch [%s]", rewritten.GetStr()));
    ++count;
  }
  return count;
}

unsigned Server::UpdateDocProperties() {
  if (hostType_ != kHostWord || application_ == nullptr) return 0;
  IDispatch* document = nullptr;
  Invocation(application_, 3, "ActiveDocument", 0, true, kIdentityLocale).Get(&document);
  if (document == nullptr) return 0;
  // The empty table leaves plain references alone, so the identity pass rewrites only bracketed
  // ones. The result adds up both kinds of update.
  const unsigned count = DocumentUpdateLegacyFields(document) + DocumentUpdateIdentities(document, QivGuiBase::KVMap());
  document->Release();
  return count;
}

unsigned Server::DocumentUpdateIdentities(IDispatch* document, const QivGuiBase::KVMap& identities) {
  return UpdateIdentitiesOf(document, identities);
}

}  // namespace QivTP::ComAddIn

/*
 * Carries out one Outlook request on a tree node: it reads the root, the keys, a name or property
 * values and a type from the values, finds the node the keys name, and has the add-in create,
 * modify or remove. The answer text doubles as the error state: once the arguments are parsed,
 * text in it ends the request, and success leaves it empty. Hence the caller has to pass it in
 * empty. A create ends with the new node's keys written to the export root.
 */
#include "clients/office/operations/treeoperation.h"

#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/operations/dictargument.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using Server = QivTP::ComAddIn::Server;

constexpr const char* kTreeRule =
    "--------------------------------------------------------------------------------------------";
constexpr unsigned char kTreeByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

enum class TreeKind { kNone, kCreate, kModify, kRemove };

// Text that is no number counts as 0, the same as a missing type, so a create with the type "six"
// and no keys is refused.
int32_t TreeLong(const AnsiStr& text) {
  LONG value = 0;
  if (QivGuiBase::Str2Long(text.GetStr(), nullptr, &value, true, 10) != 0) return 0;
  return value;
}

AnsiStr TreeName(uint32_t code) {
  const char* name = KroBase::ActionName(static_cast<int32_t>(code));
  return AnsiStr(name != nullptr ? name : "");
}

// The keys file: byte-order mark and JSON, or the system's message of what failed.
void WriteTreeKeys(const QivGuiBase::Directory& root, const AnsiStr& json, AnsiStr& answer) {
  QivGuiBase::DiskFile file;
  const bool written = file.Create(QivGuiBase::File(root, AnsiStr("[000].keys.json"))) &&
                       file.Write(kTreeByteOrderMark, sizeof kTreeByteOrderMark) && file.Write(json.GetStr(), json.GetLen());
  if (!written) {
    // The chain above stops at the first step that fails, and the system's message is fetched
    // before Close, which could replace the last error.
    KroBase::HrFromSystem(answer);
    file.Close();
    return;
  }
  if (!file.Close()) KroBase::HrFromSystem(answer);
}

}  // namespace

bool TreeOperations::Run(OfficeExtension& addIn, uint32_t code, Values& values, AnsiStr& answer) {
  if (addIn.GetHostType() != Server::kHostOutlook) return false;
  TreeKind kind = TreeKind::kNone;
  bool leaf = false;
  switch (code) {
    case KroBase::kOX_DocumentTreeCreateLeaf: leaf = true; [[fallthrough]];
    case KroBase::kOX_DocumentTreeCreateNode: kind = TreeKind::kCreate; break;
    case KroBase::kOX_DocumentTreeModifyLeaf: leaf = true; [[fallthrough]];
    case KroBase::kOX_DocumentTreeModifyNode: kind = TreeKind::kModify; break;
    case KroBase::kOX_DocumentTreeRemoveLeaf: leaf = true; [[fallthrough]];
    case KroBase::kOX_DocumentTreeRemoveNode: kind = TreeKind::kRemove; break;
    default: return false;
  }
  if (!values.ToNext()) {
    answer = "Missing parameters";
    return true;
  }
  const AnsiStr rootText = values.GetStrValue();
  const QivGuiBase::Directory root(rootText);
  AnsiStr keysText;
  AnsiStr nameText;
  int32_t type = 0;
  const bool haveKeys = values.ToNext();
  if (haveKeys) {
    keysText = values.GetStrValue();
    if (values.ToNext()) {
      nameText = values.GetStrValue();
      if (values.ToNext()) type = TreeLong(values.GetStrValue());
    }
  }
  if (kind == TreeKind::kCreate && haveKeys) {
    // Each failing check overwrites the one before: the last one is answered.
    if (rootText.GetLen() == 0) answer = "Export root required";
    if (keysText.GetLen() == 0) {
      // With empty keys a type of 1 or more names the default folder; "{}" then lets the parsing
      // below pass.
      if (type < 1) answer = "Default folder type or parent key required";
      else keysText = "{}";
    }
    if (!leaf && nameText.GetLen() == 0) answer = "Display name required";
  }
  QivGuiBase::KVMap keys;
  // Runs after a failed check too, but an earlier answer stands: the values "", "", "", "0" give
  // "Display name required", not the missing keys.
  ParseDictionaryArgument(answer, keysText, "identification keys", keys);
  if (answer.GetLen() != 0) return true;

  AnsiStr line(kTreeRule);
  line += " ";
  line += TreeName(code);
  OxTrace(2, line);
  IDispatch* target = nullptr;
  AnsiStr lookup;
  // A create looks up the parent, which is a folder even for a new leaf; the leaf flag is passed
  // just for changing and removing.
  addIn.GetSpecificDocumentNode(&target, lookup, keys, leaf && kind != TreeKind::kCreate, type);
  if (target == nullptr) {
    // A node to create under or to change that is not there is a failure the client must see; one
    // to remove that is gone already is what the client wanted.
    AnsiStr missing("| OX |       tree|node not found|");
    missing += lookup;
    missing += "|";
    OxTrace(2, missing);
    if (kind != TreeKind::kRemove) answer = "Node not found";
    return true;
  }
  switch (kind) {
    case TreeKind::kCreate: {
      QivGuiBase::KVMap made;
      addIn.CreateDocumentNode(target, answer, leaf, nameText, made, type);
      if (answer.GetLen() != 0) break;
      AnsiStr json;
      AnsiStr error;
      if (QivGuiBase::Val2JSON(QivGuiBase::Val(made), json, error, true)) WriteTreeKeys(root, json, answer);
      break;
    }
    case TreeKind::kModify: {
      // For a modification the third value holds the property dictionary, not a name.
      QivGuiBase::KVMap wanted;
      if (ParseDictionaryArgument(answer, nameText, "property values", wanted))
        addIn.ModifyNodeProperties(target, answer, root, leaf, wanted);
      break;
    }
    default:
      addIn.RemoveDocumentNode(target, answer, leaf);
      break;
  }
  // The lookup's reference is given back here for the three kinds, so a case must break and not
  // return.
  target->Release();
  return true;
}

}  // namespace OxAddIn

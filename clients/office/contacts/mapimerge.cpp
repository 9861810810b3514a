// The merge of one contact: the server's properties and photo go into the Outlook contact while the
// local changes the server has not received yet keep their local values, and the next states are
// written: what still has to be uploaded (us) and the agreed state (dc).
#include <cstring>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapinames.h"
#include "clients/office/contacts/mapiphoto.h"
#include "clients/office/contacts/mapisync.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace OxAddIn {

namespace {

constexpr DISPID kMergeSave = 0xF048;
constexpr char kMergeErrorReport[] = "[000].errors.json";

// The key tables of a property dictionary: always the server's, never a property of their own.
bool MergeIsKeyTable(const AnsiStr& key) {
  return std::strcmp(key.GetStr(), "propsets") == 0 || std::strcmp(key.GetStr(), "proplids") == 0 ||
         std::strcmp(key.GetStr(), "propnams") == 0;
}

// A read of the merge sets the error only when no earlier step did.
bool MergeRead(AnsiStr& error, const Directory& dir, const AnsiStr& name, KVMap& dic, bool mustExist) {
  // Reads with a local error first, so a failed read does not replace the error of an earlier
  // step. The return value speaks of this read alone: true is possible while error is already set.
  AnsiStr failure;
  if (ReadStateDic(failure, dir, name, dic, mustExist).GetName().IsValid()) return true;
  if (!error.IsValid()) error = failure;
  return false;
}

void MergeTrace(const AnsiStr& line) { OxTrace(1, line); }

}  // namespace

bool MapiSync::AssignNameParts(const KVMap& properties, IDispatch* contact) {
  bool changed = false;
  // Assign stands left of ||, so each part is tried even after an earlier one changed.
  for (const MapiNamePart& part : MapiNameParts()) changed = part.Assign(properties, contact) || changed;
  return changed;
}

// Merges three ways. The server's state from ds goes into the contact except where uc (recent) or
// us (scheduled) holds a local value; the local values are then laid over the server's, the
// contact is saved if its context or name changed, and only without an error up to there are us
// and dc rewritten. The tests of error between the steps keep a failure from being built on.
// Returns 0 when the server's state cannot be read.
unsigned MapiSync::MergeLeafNodeModifications(AnsiStr& error, const AnsiStr& contextName, const MapiFolder& node,
                                              const AnsiStr& entry, const KVMap& record, IDispatch* contact,
                                              bool born) {
  const AnsiStr stem = EntryStem(entry);
  const AnsiStr mapi = stem + ".mapi";
  unsigned result = 0;
  KVMap server;
  if (MergeRead(error, node.ds, mapi, server, true)) {
    // The first server state of a contact made in Outlook: what Outlook holds beyond it is a local change.
    if (born) {
      MergeTrace(QivGuiBase::FmtArgs("|SYMA|empty    ds|%s|", mapi.GetStr()));
      KVMap differences;
      // Must come before uc is read below: the differences kept here are picked up there as local
      // changes and so survive the server's values. With none, nothing is kept here.
      const unsigned differing = CompareNodeProperties(contact, error, node.dc, true, server, differences);
      if (differing != 0 && MapiFolder::KeepDic(error, node.uc, mapi, differences).GetName().IsValid())
        MergeTrace(QivGuiBase::FmtArgs("|SYMA|keep     uc|%s|initial local creation delta|", mapi.GetStr()));
      if (!error.IsValid()) ProcessLocalPhotoChanges(node, stem, contact, true);
      MergeTrace(QivGuiBase::FmtArgs("|SYMA|           |%8u|initial local non-default property count|", differing));
    }
    KVMap local;
    const bool localRead = MergeRead(error, node.uc, mapi, local, false);
    File serverPhoto;
    if (localRead) {
      KVMap scheduled;
      if (MergeRead(error, node.us, mapi, scheduled, false) && scheduled.IsValid()) {
        QivGuiBase::Array<AnsiStr> keys = scheduled.GetKeys();
        QivGuiBase::Array<Val> values = scheduled.GetValues();
        const unsigned pending = keys.GetCount();
        unsigned shared = 0;
        if (!local.IsValid()) {
          local = scheduled;
        } else {
          // A recent value wins over a scheduled one for the same key. With uc holding A=2 and us
          // holding A=1, B=5, local becomes A=2, B=5, and the trace shows 2 pending and 1 shared.
          for (unsigned i = 0; i < pending; ++i) {
            const AnsiStr& key = keys.Get(static_cast<int>(i));
            if (local.Has(key))
              ++shared;
            else
              local.Set(key, values.Get(static_cast<int>(i)));
          }
        }
        MergeTrace(QivGuiBase::FmtArgs("|SYMA|      us-uc|%4u%4u|pending/recent local property change count|", pending,
                                       shared));
      }
      serverPhoto = FindPhoto(node.ds, stem, nullptr);
      const File clientPhoto = FindPhoto(node.uc, stem, ".jpg");
      const bool hasServerPhoto = serverPhoto.GetName().IsValid();
      const bool hasClientPhoto = clientPhoto.GetName().IsValid();
      const bool hasLocal = local.IsValid();
      bool photoAssigned = false;
      // An error from an earlier step, such as an unreadable us, keeps the server's values out of
      // Outlook, since a pending local change might be overwritten.
      if (!error.IsValid()) {
        MergeTrace(QivGuiBase::FmtArgs("|SYMA|apply    ds|%s|", mapi.GetStr()));
        unsigned skipped = 0;
        if (hasLocal) {
          KVMap written;
          // Copied up front and skipped in the loop, so a local dictionary with tables of its own
          // cannot keep the server's from being passed on.
          for (const char* table : {"propsets", "proplids", "propnams"}) {
            const Val* value = server.GetPtr(AnsiStr(table));
            if (value != nullptr) written.Set(AnsiStr(table), *value);
          }
          QivGuiBase::Array<AnsiStr> keys = server.GetKeys();
          QivGuiBase::Array<Val> values = server.GetValues();
          // Server A=1, B=2 with local B=9 writes only A=1 beside the tables and counts 1 skipped.
          for (unsigned i = 0; i < keys.GetCount(); ++i) {
            const AnsiStr& key = keys.Get(static_cast<int>(i));
            if (MergeIsKeyTable(key)) continue;
            if (local.Has(key))
              ++skipped;
            else
              written.Set(key, values.Get(static_cast<int>(i)));
          }
          result = ModifyNodeProperties(contact, error, node.ds, true, written);
        } else {
          result = ModifyNodeProperties(contact, error, node.ds, true, server);
        }
        MergeTrace(QivGuiBase::FmtArgs("|SYMA|   ds/us+uc|%4u%4u|remote/local property change count|%s%s", result,
                                       skipped, hasServerPhoto ? "" : "no server photo|",
                                       hasClientPhoto ? "modified client photo|" : ""));
      }
      // A photo changed in Outlook wins; else the server's goes on when it differs from the agreed one.
      if (!error.IsValid() && !hasClientPhoto) {
        if (hasServerPhoto) {
          const File agreed = FindPhoto(node.dc, stem, nullptr);
          if (!agreed.GetName().IsValid() || !File::IsEqualContent(agreed, serverPhoto, -1))
            photoAssigned = AssignPhoto(serverPhoto, contact, result);
        } else {
          // An empty File stands for no photo, here as in the dc update below.
          photoAssigned = AssignPhoto(File(), contact, result);
        }
      }
      if (!error.IsValid() && (hasLocal || hasClientPhoto)) {
        QivGuiBase::Array<AnsiStr> keys = local.GetKeys();
        QivGuiBase::Array<Val> values = local.GetValues();
        // Turns server into the merged state: A=1, B=2 with local B=9 becomes A=1, B=9. It has to
        // follow ModifyNodeProperties, which needs the server's own values, and precede the name
        // parts, which would otherwise put the server's name over a local one.
        for (unsigned i = 0; i < keys.GetCount(); ++i) server.Set(keys.Get(static_cast<int>(i)), values.Get(static_cast<int>(i)));
        MergeTrace(QivGuiBase::FmtArgs("|SYMA|           |    %4u|upload property count|%s", keys.GetCount(),
                                       hasClientPhoto ? "modified client photo|" : ""));
      }
      if (!error.IsValid()) {
        bool changed = AssignContext(contextName, contact);
        changed = AssignNameParts(server, contact) || changed;
        if (changed) {
          // Not quiet: the failure's message is Outlook's reason, and it is worth the event.
          QivGuiBase::Invocation save(contact, kMergeSave, "Save", 0, false, LOCALE_USER_DEFAULT);
          if (static_cast<long>(save.Call()) < 0) {
            // Not agreed while Outlook does not keep it: the next states wait for a save that holds.
            AnsiStr message;
            save.Msg(message);
            // With no message from Outlook the result code in hex becomes the reason, so the error
            // still says something.
            if (!message.IsValid())
              message = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(static_cast<long>(save)));
            error = KroBase::Annotate(message, AnsiStr("save contact"));
          }
        }
      }
      if (!error.IsValid()) {
        if (hasLocal || hasClientPhoto) {
          // local is the union of earlier scheduled and recent changes, so rewriting us does not
          // lose an upload that is still waiting.
          if (MapiFolder::KeepDic(error, node.us, mapi, local).GetName().IsValid())
            MergeTrace(QivGuiBase::FmtArgs("|SYMA|keep     us|%s|remote update scheduled|", mapi.GetStr()));
          const AnsiStr creation = stem + ".born";
          if (born && MapiFolder::KeepDic(error, node.us, creation, record).GetName().IsValid())
            MergeTrace(QivGuiBase::FmtArgs("|SYMA|keep     us|%s|remote creation scheduled|", creation.GetStr()));
          if (hasClientPhoto) {
            const File scheduledPhoto = MapiFolder::UpdatePhoto(error, node.us, stem, clientPhoto);
            if (scheduledPhoto.GetName().IsValid())
              MergeTrace(QivGuiBase::FmtArgs("|SYMA|photo    us|%s|remote photo update scheduled|",
                                             scheduledPhoto.GetTail().GetStr()));
          }
        }
        // The agreed state includes local values the server lacks; us alone tells that they are
        // still to be uploaded.
        if (MapiFolder::KeepDic(error, node.dc, mapi, server).GetName().IsValid()) {
          MergeTrace(QivGuiBase::FmtArgs("|SYMA|keep     dc|%s|next state|", mapi.GetStr()));
          const AnsiStr agreed = stem + ".meta";
          // Written only after the properties were kept, so the record does not get ahead of its
          // state.
          if (MapiFolder::KeepDic(error, node.dc, agreed, record).GetName().IsValid())
            MergeTrace(QivGuiBase::FmtArgs("|SYMA|keep     dc|%s|next state|", agreed.GetStr()));
        }
        if (hasClientPhoto || photoAssigned) {
          File next = serverPhoto;
          // A client photo without bytes counts as a change but stands for a removal: dc then gets
          // an empty File instead of an empty picture.
          if (hasClientPhoto) next = clientPhoto.GetSize() >= 1 ? clientPhoto : File();
          const File kept = MapiFolder::UpdatePhoto(error, node.dc, stem, next);
          if (kept.GetName().IsValid())
            MergeTrace(QivGuiBase::FmtArgs("|SYMA|photo    dc|%s|next state|", kept.GetTail().GetStr()));
        }
        MapiFolder::ForgetDcFile(node, stem + ".born");
      }
      if (hasServerPhoto) ForgetState(serverPhoto, "ds");
    }
    ForgetState(File(node.ds, mapi), "ds");
  }
  const File report(node.ds, AnsiStr(kMergeErrorReport));
  // Copied even when no server state was read, and with an error of its own, so a failed copy does
  // not replace the merge's error.
  if (report.Exists()) {
    AnsiStr ignored;
    MapiFolder::KeepFile(ignored, node.dc, stem + ".errors", report);
  }
  return result;
}

}  // namespace OxAddIn

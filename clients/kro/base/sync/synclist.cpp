#include "clients/kro/base/sync/synclist.h"

#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/text/texthelpers.h"

namespace KroBase {

using QivGuiBase::Directory;
using QivGuiBase::File;

namespace {

void TraceList(unsigned level, const AnsiStr& line) { QivGuiTrace::TraceStr(0x1000, level, __FILE__, __LINE__, line); }

AnsiStr ReadText(const Registry& key, const char* name) { return key.Read(AnsiStr(), AnsiStr(name), AnsiStr()); }

// The subkey names, all collected before any is opened.
std::vector<AnsiStr> SubkeyNames(const Registry& key) {
  std::vector<AnsiStr> names;
  const unsigned count = key.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) {
    const AnsiStr name = key.GetKey(i);
    if (name.GetLen() != 0) names.push_back(name);
  }
  return names;
}

Registry Below(const Registry& key, const AnsiStr& name) {
  Registry sub = key;
  sub.Append(name);
  return sub;
}

bool HasHead(const AnsiStr& name, const AnsiStr& head) {
  return head.GetLen() != 0 && name.GetLen() >= head.GetLen() &&
         strncasecmp(name.GetStr(), head.GetStr(), head.GetLen()) == 0;
}

}  // namespace

SyncDirContextList::SyncDirContextList() = default;

SyncDirContextList::~SyncDirContextList() { Clear(); }

void SyncDirContextList::Clear() {
  contexts_.clear();
  Modified = false;
}

void SyncDirContextList::LoadContextList() {
  Clear();
  const Registry client(QivGuiBase::RegistryCompany, GetCXProcessName());
  for (const AnsiStr& domainName : SubkeyNames(client)) {
    const Registry domainKey = Below(client, domainName);
    const AnsiStr href = ReadText(domainKey, "DomainHref");
    if (href.GetLen() == 0) continue;
    for (const AnsiStr& userName : SubkeyNames(domainKey)) {
      const Registry userKey = Below(domainKey, userName);
      const AnsiStr user = ReadText(userKey, "UserId");
      if (user.GetLen() == 0) continue;
      if (FindByIdentity(href, user) != nullptr) {
        TraceList(4, AnsiStr("|SYCX|           |") + href + "|" + user + "|not unique|");
        continue;
      }
      std::unique_ptr<SyncDirContext> context(
          new (std::nothrow) SyncDirContext(href, user, domainKey, userKey, Below(userKey, AnsiStr("sync"))));
      if (context == nullptr) continue;
      if (context->RootFolder.GetLen() != 0) {
        const SyncDirContext* owner = FindByNodeFolder(Directory(context->RootFolder), true);
        if (owner != nullptr) {
          TraceList(4, AnsiStr("|SYCX|        |") + owner->GetDomainHref() + "|" + owner->GetUserId() + "|owns|" +
                           context->RootFolder + "|");
          context->AssignRoot(context->Tracker, AnsiStr(), AnsiStr(), 0);
        }
      }
      contexts_.push_back(std::move(context));
    }
  }
}

bool SyncDirContextList::SaveIntoRegistry() const {
  bool all = true;
  for (const auto& context : contexts_) all = context->SaveIntoRegistry() && all;
  return all;
}

SyncDirContext* SyncDirContextList::FindByIdentity(const AnsiStr& href, const AnsiStr& user) const {
  if (href.GetLen() == 0 || user.GetLen() == 0) return nullptr;
  for (const auto& context : contexts_)
    if (context->CompareIdentity(href, user)) return context.get();
  return nullptr;
}

SyncDirContext* SyncDirContextList::FindByNodeFolder(const DirectoryEntry& directory, bool exact) const {
  if (directory.GetName().GetLen() == 0) return nullptr;
  for (const auto& context : contexts_) {
    if (context->RootFolder.GetLen() == 0) continue;
    const Directory root(context->RootFolder);
    if (DirectoryEntry::IsEqual(root, directory)) return context.get();
  }
  if (exact) return nullptr;
  for (const auto& context : contexts_) {
    if (context->RootFolder.GetLen() == 0) continue;
    if (directory.GetTail(Directory(context->RootFolder)).GetLen() != 0) return context.get();
  }
  return nullptr;
}

bool SyncDirContextList::GetTopContext(SyncDirContext& out) const {
  for (const auto& context : contexts_) {
    if (context->Primary == 1) {
      out.AssignAll(*context);
      return true;
    }
  }
  return false;
}

void SyncDirContextList::ExtendByRecentDomain(SyncDirContext& out) {
  const Registry settings = ScopedKeySettings();
  const AnsiStr href = ReadText(settings, "UrlBase");
  const AnsiStr user = ReadText(settings, "UserId");
  SyncDirContext* recent = nullptr;
  if (href.GetLen() != 0 && user.GetLen() != 0) {
    recent = FindByIdentity(href, user);
    std::unique_ptr<SyncDirContext> made;
    if (recent == nullptr) {
      made.reset(new (std::nothrow) SyncDirContext(href, user, settings));
      recent = made.get();
    }
    const AnsiStr telemetry = ReadText(settings, "Telemetry");
    const AnsiStr domainName = ReadText(settings, "DomainName");
    const AnsiStr domainId = ReadText(settings, "DomainId");
    for (const auto& context : contexts_) {
      if (!context->IsEqualDomain(href)) continue;
      TextArray changes;
      if (context->Patch(changes, AnsiStr(), domainId, domainName, telemetry, AnsiStr(), AnsiStr(), 0, 0))
        Modified = true;
    }
    if (recent != nullptr) out.AssignAll(*recent);
    if (made != nullptr) {
      contexts_.push_back(std::move(made));
      Modified = true;
    }
  }

  SyncDirContext* elected = nullptr;
  for (const auto& context : contexts_) {
    if (context->Primary == 1) {
      elected = context.get();
      break;
    }
  }
  if (elected == nullptr) elected = recent;
  if (elected == nullptr) {
    AnsiStr currentHref, currentUser;
    if (GetCurrentContextIdentity(currentHref, currentUser)) elected = FindByIdentity(currentHref, currentUser);
  }
  if (elected == nullptr) {
    for (const auto& context : contexts_) {
      if (context->IsServiceable()) {
        elected = context.get();
        break;
      }
    }
  }
  for (const auto& context : contexts_) {
    if (context.get() == elected && context->Primary != 1) {
      TraceList(1, AnsiStr("|SYCX|   selected|") + context->GetDomainHref() + "|" + context->GetUserId() + "|");
      context->Primary = 1;
      Modified = true;
    } else if (context.get() != elected && context->Primary == 1) {
      TraceList(1, AnsiStr("|SYCX| deselected|") + context->GetDomainHref() + "|" + context->GetUserId() + "|");
      context->Primary = 0;
      Modified = true;
    }
  }
}

void SyncDirContextList::GenerateMissingRootFolderNames() {
  const Directory base(QivGuiBase::DirectoryUserProfile);
  if (base.GetName().GetLen() == 0) return;
  bool collected = false;
  std::vector<Directory> taken;
  for (const auto& context : contexts_) {
    if (context->RootFolder.GetLen() != 0) continue;
    TraceList(1, AnsiStr("|SYCX|           |") + context->GetDomainHref() + "|" + context->GetUserId() +
                     "|no root folder name|");
    AnsiStr name = context->GetDomainName();
    if (name.GetLen() == 0) {
      name = QivGuiBase::UnEscapeURL(QivGuiBase::UriReference(context->GetDomainHref()).GetHost());
      std::string lower(name.GetStr(), name.GetLen());
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name = AnsiStr(lower.c_str(), static_cast<unsigned>(lower.size()));
    }
    if (name.GetLen() == 0) {
      TraceList(4, AnsiStr("|SYCX|      fatal|") + context->GetDomainHref() + "|" + context->GetUserId() +
                       "|unable to assign root folder name|");
      continue;
    }
    if (!collected) {
      collected = true;
      const Registry company(QivGuiBase::RegistryCompany);
      const AnsiStr headKW = GetCXProcessHeadKW();
      const AnsiStr headKT = GetCXProcessHeadKT();
      for (const AnsiStr& edition : SubkeyNames(company)) {
        if (!HasHead(edition, headKW) && !HasHead(edition, headKT)) continue;
        const Registry editionKey = Below(company, edition);
        for (const AnsiStr& domain : SubkeyNames(editionKey)) {
          const Registry domainKey = Below(editionKey, domain);
          if (ReadText(domainKey, "DomainHref").GetLen() == 0) continue;
          for (const AnsiStr& userName : SubkeyNames(domainKey)) {
            const Registry userKey = Below(domainKey, userName);
            if (ReadText(userKey, "UserId").GetLen() == 0) continue;
            const AnsiStr root = userKey.Read(AnsiStr("sync"), AnsiStr("RootFolder"), AnsiStr());
            if (root.GetLen() == 0) continue;
            TraceList(2, AnsiStr("|SYCX|           |") + root + "|");
            taken.emplace_back(root);
          }
        }
      }
    }
    AnsiStr annotated = name;
    for (unsigned attempt = 0;; ++attempt) {
      AnsiStr candidateName = annotated;
      if (attempt == 1) {
        annotated = Annotate(name, context->GetUserName());
        candidateName = annotated;
      } else if (attempt >= 2) {
        candidateName = Annotate(annotated, AnsiStr(std::to_string(attempt).c_str()));
      }
      const Directory candidate(base, File::MakeTail(candidateName, AnsiStr(), 255));
      bool owned = false;
      for (const Directory& folder : taken) owned = owned || DirectoryEntry::IsEqual(folder, candidate);
      // Folders given out earlier in this call are taken as well, though not yet saved or made.
      for (const auto& other : contexts_)
        owned = owned || (other.get() != context.get() && other->RootFolder.GetLen() != 0 &&
                          DirectoryEntry::IsEqual(Directory(other->RootFolder), candidate));
      if (owned) {
        TraceList(4, AnsiStr("|SYCX|       skip|") + candidate.GetTail() + "|owned by other context|");
        continue;
      }
      if (candidate.Exists()) {
        TraceList(4, AnsiStr("|SYCX|       skip|") + candidate.GetName() + "|exists in file system|");
        continue;
      }
      TraceList(1, AnsiStr("|SYCX|     assign|") + candidate.GetName() + "|");
      context->AssignRoot(context->Tracker, candidate.GetName(), context->RecycleBin, context->RootId);
      Modified = true;
      break;
    }
  }
}

bool SyncDirContextList::IsContextServiceable(const SyncDirContext& context, const SyncDirContext& other,
                                              bool* recycled, AnsiStr* name) const {
  if (context.IsServiceable(other, recycled, name)) return true;
  for (const auto& candidate : contexts_) {
    if (candidate->IsComplementary(context) && candidate->IsServiceable(other, nullptr, nullptr)) {
      if (recycled != nullptr) *recycled = false;
      if (name != nullptr) *name = context.GetRootFolderName();
      return true;
    }
  }
  return false;
}

bool SyncDirContextList::HasUniqueServiceableRootFolder(const SyncDirContext& other) {
  if (contexts_.empty()) return false;
  unsigned candidates = 0;
  for (const auto& context : contexts_) {
    const bool serviceable = context->IsServiceable();
    if (serviceable || context->Primary == 1 || context->CompareIdentity(other.GetDomainHref(), other.GetUserId()))
      ++candidates;
  }
  if (candidates == 0) return false;
  unsigned count = 0;
  for (const auto& context : contexts_) {
    if (IsContextServiceable(*context, other, nullptr, nullptr) && ++count == 2) break;
  }
  return count == 1;
}

}  // namespace KroBase

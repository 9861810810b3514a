// The pair of a server installation's domain href and a user id that names a user context everywhere
// (registry, data directories, window titles, monitoring), and what travels with it: the domain's and
// user's descriptive values with the rules by which new values are patched in, the workspace context
// with its registry key, a parsed domain URI that tells whether a path lies below it, and small text
// functions for WSIDs.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/base/values/val.h"

namespace KroBase {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using TextArray = QivGuiBase::Array<AnsiStr>;
using TextList = QivGuiBase::Store<AnsiStr>;

class KROBASE_API DomainAccessId {
 public:
  const AnsiStr& GetDomainHref() const { return domainHref_; }
  const AnsiStr& GetUserId() const { return userId_; }
  uint32_t GetNumber() const { return number_; }

 protected:
  DomainAccessId() = default;
  DomainAccessId(const AnsiStr& domainHref, const AnsiStr& userId) : domainHref_(domainHref), userId_(userId) {}
  // Takes the other's number as well; the two-text form sets it to 0.
  void Assign(const DomainAccessId& other);
  void Assign(const AnsiStr& domainHref, const AnsiStr& userId);

  AnsiStr domainHref_;
  AnsiStr userId_;
  uint32_t number_ = 0;
};

class KROBASE_API DomainUserContext : public DomainAccessId {
 public:
  // Patches the non-empty texts and the non-zero numbers that differ in, appending one change line
  // per field changed; true when a line was appended. Nothing is written to the registry.
  bool Patch(TextArray& changes, const AnsiStr& domainGroup, const AnsiStr& domainId, const AnsiStr& domainName,
             const AnsiStr& monitoringTarget, const AnsiStr& userName, const AnsiStr& userLogName,
             uint32_t userTelemetry, uint32_t userFeedback);
  // The use of the login token, 0 included; the caller stores the value when this is true.
  bool PatchUseLoginToken(const char* tag, TextArray& changes, uint32_t value);
  // Stores the access under the user key of this context, which is found only when the value differs.
  bool SaveValueUserAccess(const char* tag, uint32_t value);

  const AnsiStr& GetDomainId() const { return domainId_; }
  const AnsiStr& GetDomainName() const { return domainName_; }
  const AnsiStr& GetDomainGroup() const { return domainGroup_; }
  const AnsiStr& GetMonitoringTarget() const { return monitoringTarget_; }
  const AnsiStr& GetUserName() const { return userName_; }
  const AnsiStr& GetUserLogName() const { return userLogName_; }
  const AnsiStr& GetUserRoleArgs() const { return userRoleArgs_; }
  uint32_t GetUserTelemetry() const { return userTelemetry_; }
  uint32_t GetUserFeedback() const { return userFeedback_; }
  uint32_t GetUserAccess() const { return userAccess_; }
  // Read by native-call threads while the window thread reloads the context's values: the value
  // is loaded and stored whole.
  uint32_t GetUseLoginToken() const {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(useLoginToken_)).load(std::memory_order_relaxed);
  }

 protected:
  DomainUserContext();
  void StoreUseLoginToken(uint32_t value) {
    std::atomic_ref<uint32_t>(useLoginToken_).store(value, std::memory_order_relaxed);
  }
  DomainUserContext(const AnsiStr& domainHref, const AnsiStr& userId);
  // By position: domain id, domain name, domain href, user id, user name, user log name; a position
  // without a text value gives the empty text.
  explicit DomainUserContext(const QivGuiBase::Array<QivGuiBase::Val>& values);
  // The values of the domain the browser used last, from the one settings key given.
  DomainUserContext(const AnsiStr& domainHref, const AnsiStr& userId, const Registry& settings);

  // The access of the user as a whole from a sync offline state; other states change nothing.
  void MergeUserOffline(uint32_t state);
  // The value in memory first, then the DWORD "UserAccess" in the key; true at once for the value
  // already held.
  bool SaveUserAccess(const Registry& userKey, uint32_t value);

  AnsiStr domainId_;
  AnsiStr domainName_;
  AnsiStr domainGroup_;
  AnsiStr monitoringTarget_;
  AnsiStr userName_;
  AnsiStr userLogName_;
  AnsiStr userRoleArgs_;
  uint32_t userTelemetry_ = 0;
  uint32_t userFeedback_ = 0;
  uint32_t userAccess_ = 0;
  uint32_t useLoginToken_;
};

// The key is found by the constructor and by Assign only: a context keeps naming the key it was made
// with.
class KROBASE_API WsContext : public DomainAccessId {
 public:
  WsContext() = default;
  WsContext(const AnsiStr& domainHref, const AnsiStr& userId);
  WsContext(const WsContext& other);
  WsContext& operator=(const WsContext& other);

  WsContext& Assign(const AnsiStr& domainHref, const AnsiStr& userId);
  // Takes the key as given.
  WsContext& Assign(const AnsiStr& domainHref, const AnsiStr& userId, const Registry& key);

  // Every user context of the desktop client's registry tree with a domain href and a user id, each
  // with its own user key; the count.
  static uint32_t Collect(QivGuiBase::Array<WsContext>& out);

  // The domain name, annotated with the user name when asked for.
  AnsiStr GetLabel(bool withUser) const;
  AnsiStr GetDomainId() const;
  AnsiStr GetUserNameA() const;
  AnsiStr GetUserLogName() const;
  const Registry& GetKey() const { return key_; }

 private:
  Registry key_;
};

class KROBASE_API DomainReference : public QivGuiBase::ParticleAllocator {
 public:
  // The two lists are only carried for the reference's owner.
  DomainReference(const AnsiStr& uri, const AnsiStr& label, const TextList& first, const TextList& second);
  virtual ~DomainReference();
  DomainReference(const DomainReference&) = delete;
  DomainReference& operator=(const DomainReference&) = delete;
  virtual void Dump();

  // The unescaped non-empty segments of the URI's path.
  static void MakePath(const QivGuiBase::UriReference& uri, TextList& out);
  // Whether the host (unescaped) is the reference's and the segments (unescaped) begin with the
  // reference's, all without case.
  bool ContainsUri(const AnsiStr& host, const TextList& segments) const;

  const QivGuiBase::UriReference& GetUri() const { return uri_; }
  const AnsiStr& GetLabel() const { return label_; }
  const AnsiStr& GetHost() const { return host_; }
  const TextList& GetSegments() const { return segments_; }
  const TextList& GetFirstList() const { return first_; }
  const TextList& GetSecondList() const { return second_; }

 private:
  QivGuiBase::UriReference uri_;
  AnsiStr label_;
  AnsiStr host_;
  TextList segments_;
  TextList first_;
  TextList second_;
};

// A '$' at index 11 or later.
KROBASE_API bool IsComplexWSID(const AnsiStr& wsid);
// Cuts the WSID before its first '$'; tail gets what follows (empty without a '$').
KROBASE_API void SplitWSID(AnsiStr& wsid, AnsiStr& tail);
// The name before its last '.', unless that '.' is the first byte or there is none.
KROBASE_API AnsiStr GetWSDisplayname(const AnsiStr& name);
// The ten texts joined by '|'; a '|' inside the third and fifth becomes '/'.
KROBASE_API AnsiStr PluginUserContext_ToString(const AnsiStr& t1, const AnsiStr& t2, const AnsiStr& t3,
                                               const AnsiStr& t4, const AnsiStr& t5, const AnsiStr& t6,
                                               const AnsiStr& t7, const AnsiStr& t8, const AnsiStr& t9,
                                               const AnsiStr& t10);

}  // namespace KroBase

// The progress and completion answers of an import: see contextmembers.h.
#include <utility>

#include "clients/common/json/jsonwriter.h"
#include "clients/online/wincx/context/contextmembers.h"

namespace CX {

using QivGuiBase::AnsiStr;

uint64_t TransferProgress::GetPercent() const {
  // In 128 bits, so that no byte count can make the product wrap; a base beyond 100 is the whole bar.
  const uint64_t done = fullSize == 0 ? 0 : static_cast<uint64_t>(static_cast<unsigned __int128>(fullPosition) * 100 / fullSize);
  if (basePercent == 0) return done;
  const uint64_t base = basePercent > 100 ? 100 : basePercent;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(100 - base) * done / 100) + base;
}

void TransferProgress::WriteJson(AnsiStr& json, const TransferProgress& progress) {
  CXCommon::AddJsonMember(json, "file", progress.currentFile);
  CXCommon::AddJsonMember(json, "filenr", progress.fileNumber);
  CXCommon::AddJsonMember(json, "filecount", progress.fileCount);
  CXCommon::AddJsonMember(json, "filepos", progress.filePosition);
  CXCommon::AddJsonMember(json, "filesize", progress.fileSize);
  CXCommon::AddJsonMember(json, "fullpos", progress.fullPosition);
  CXCommon::AddJsonMember(json, "fullsize", progress.fullSize);
  CXCommon::AddJsonMember(json, "percent", progress.GetPercent());
  CXCommon::AddJsonMember(json, "status", progress.status);
  // The same values under the names other readers expect.
  CXCommon::AddJsonMember(json, "filescount", progress.fileCount);
  CXCommon::AddJsonMember(json, "currfilecount", progress.fileNumber == 0 ? 0u : progress.fileNumber - 1);
  CXCommon::AddJsonMember(json, "currentfile", progress.currentFile);
  CXCommon::AddJsonMember(json, "currfilesize", progress.fileSize);
  CXCommon::AddJsonMember(json, "filessize", progress.fullSize);
  CXCommon::AddJsonMember(json, "currspeed", progress.currentSpeed);
}

AnsiStr CommonImport::MakeCompletionJson(const CommonImport& session) {
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  session.result.WriteJson(json);
  CXCommon::JsonObjectBegin(json, false, "impComplete", "Prg");
  TransferProgress::WriteJson(json, session.progress);
  CXCommon::JsonObjectEnd(json);
  CXCommon::AddJsonMember(json, "id", session.answerId);
  CXCommon::AddJsonMember(json, "locktoken", session.GetLockToken());
  CXCommon::JsonArrayBegin(json, false, "qozlist");
  for (size_t i = 0; i < session.items.size(); ++i) CXCommon::AddJsonRaw(json, i == 0, nullptr, session.items[i]);
  CXCommon::JsonArrayEnd(json);
  CXCommon::JsonObjectEnd(json);
  return json;
}

namespace {

// The new text is held before the old one goes, so a text set to itself stays intact.
void Replace(std::mutex& lock, AnsiStr& field, const AnsiStr& text) {
  AnsiStr taken(text);
  std::lock_guard<std::mutex> hold(lock);
  std::swap(field, taken);
}

}  // namespace

AnsiStr CommonImport::GetObjectAddress() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return objectAddress_;
}
void CommonImport::SetObjectAddress(const AnsiStr& address) { Replace(textLock_, objectAddress_, address); }
AnsiStr CommonImport::GetLockToken() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return lockToken_;
}
void CommonImport::SetLockToken(const AnsiStr& token) { Replace(textLock_, lockToken_, token); }
AnsiStr CommonImport::GetLockedUrl() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return lockedUrl_;
}
void CommonImport::SetLockedUrl(const AnsiStr& url) { Replace(textLock_, lockedUrl_, url); }

}  // namespace CX

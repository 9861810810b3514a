// The things an import session creates or changes on the server, and the groups of its upload list.
// The records are declared here with their fields; the source preparation, the matching and the
// upload stage fill them and add their operations.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The server object found at an item's place.
struct ImportMatch {
  QivGuiBase::AnsiStr address;
};

class ConversionPoolHandle;

// One thing of the session: a file, a folder, a drop entry, a mail with what is derived from it, a
// contact or converted content. Created with new; its parent or the session deletes it, which
// deletes its children first.
class ImportSourceItem {
 public:
  ImportSourceItem() = default;
  ~ImportSourceItem();
  ImportSourceItem(const ImportSourceItem&) = delete;
  ImportSourceItem& operator=(const ImportSourceItem&) = delete;

  CommonImport* importer = nullptr;
  QivGuiBase::AnsiStr path;
  bool isCollection = false;
  QivGuiBase::AnsiStr descriptionName;
  bool hasMatch = false;
  ImportMatch match;
  QivGuiBase::AnsiStr container;
  // URL-escaped, segments joined with "/".
  QivGuiBase::AnsiStr relativePath;
  QivGuiBase::AnsiStr objectAddress;
  bool decided = false;
  bool excluded = false;
  bool noContent = false;
  bool doNotShare = false;
  // Listed beside its parent, not under it.
  bool uncle = false;
  bool include = true;
  bool enforceNewObject = false;
  bool makeUniqueName = false;
  ConversionPoolHandle* conversionJob = nullptr;
  bool conversionScheduled = false;
  ImportSourceItem* parent = nullptr;
  // Owned.
  std::vector<ImportSourceItem*> children;
  QivGuiBase::AnsiStr targetName;
  QivGuiBase::AnsiStr options;
  QivGuiBase::AnsiStr methodPath;
  QivGuiBase::AnsiStr secondMethodPath;
  datetime createdAt{};
  datetime modifiedAt{};
  QivGuiBase::AnsiStr editFields;
  QivGuiBase::AnsiStr boundFields;
  bool contactChecked = false;
  QivGuiBase::AnsiStr conflictObjectAddress;
  bool conflictReadOnly = false;
  QivGuiBase::AnsiStr messageClass;
  QivGuiBase::AnsiStr subject;
  QivGuiBase::AnsiStr sizeText;
  QivGuiBase::AnsiStr attachmentsText;
  uint32_t attachmentCount = 0;
  datetime receivedAt{};
  QivGuiBase::KVMap metadata;
  int64_t bytesSent = 0;
  int64_t size = 0;
  uint32_t uploadStart = 0;
  uint32_t uploadTime = 0;
  uint64_t transferRate = 4;
  // The layer's clock, in milliseconds; 0 never reported.
  uint64_t lastProgress = 0;
  QivGuiBase::AnsiStr ownerKey;
};

// One group of the upload list: a primary item and the items that act on the same server object,
// with the group's share of the transfer display.
struct ImportUploadGroup {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t total = 0;
  uint64_t done = 0;
  uint64_t base = 0;
  std::vector<ImportSourceItem*> items;
};

}  // namespace CX

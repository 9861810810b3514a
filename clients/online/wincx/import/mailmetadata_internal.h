// The parts of the mail metadata reader (mailmetadata.h) that its tests take one at a time: the
// address entries and their lists, the charset lookup in the MIME database of the registry, the
// transport headers and their address lists, and the texts made of addresses.
#pragma once

#include <new>
#include <set>
#include <string>

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// One address of a mail, UTF-8 texts.
struct MailAddressEntry {
  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr address;       // the SMTP address, possibly empty
  QivGuiBase::AnsiStr emailAddress;  // the native address of the address type
  QivGuiBase::AnsiStr addressType;   // "SMTP", "EX" ...
  MailAddressEntry* next = nullptr;
};

// An address parsed from one address header.
struct MailHeaderEntry {
  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr address;
  MailHeaderEntry* next = nullptr;
};

// An ordered, singly linked list that owns its entries; an entry that cannot be had is
// E_OUTOFMEMORY and leaves the list as it was.
template <class Entry>
class MailEntryList {
 public:
  MailEntryList() = default;
  MailEntryList(const MailEntryList&) = delete;
  MailEntryList& operator=(const MailEntryList&) = delete;
  ~MailEntryList() { Clear(); }

  HRESULT Append(const Entry& value) {
    Entry* entry = new (std::nothrow) Entry(value);
    if (entry == nullptr) return E_OUTOFMEMORY;
    entry->next = nullptr;
    if (tail_ == nullptr) {
      head_ = entry;
    } else {
      tail_->next = entry;
    }
    tail_ = entry;
    return S_OK;
  }
  // Unlinks and frees entry, which must be in the list.
  void Remove(Entry* entry) {
    Entry* before = nullptr;
    for (Entry* e = head_; e != nullptr; before = e, e = e->next) {
      if (e != entry) continue;
      (before == nullptr ? head_ : before->next) = e->next;
      if (tail_ == e) tail_ = before;
      delete e;
      return;
    }
  }
  void Clear() {
    while (head_ != nullptr) {
      Entry* next = head_->next;
      delete head_;
      head_ = next;
    }
    tail_ = nullptr;
  }
  Entry* First() const { return head_; }

 private:
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

using MailAddressList = MailEntryList<MailAddressEntry>;
using MailHeaderList = MailEntryList<MailHeaderEntry>;

// The code page that "HKEY_CLASSES_ROOT\MIME\Database\Charset" gives the charset, following its
// aliases; 0 when it is unknown or an alias is empty or comes round again. visited: the names met
// (lower case).
int32_t CharsetToCodePage(const QivGuiBase::AnsiStr& charset, std::set<std::string>& visited);
// The headers of a transport header text: lower-case name to the value, unfolded; a name that comes
// again gets its values joined by a line feed.
QivGuiBase::KVMap ParseMailHeaders(const QivGuiBase::AnsiStr& headers);
// The addresses of one header value appended to entries: S_OK or E_OUTOFMEMORY.
HRESULT ParseAddressList(const QivGuiBase::AnsiStr& value, MailHeaderList& entries);
// Fills missing names and addresses of the list's entries from the header's entries (which it uses up).
void CompleteFromHeaders(MailAddressList& list, MailHeaderList& headers);
// "Name <address>" texts of SMTP addresses, the name alone for another type; empty texts dropped.
QivGuiBase::Array<QivGuiBase::Val> FormatAddressEntries(const MailAddressList& list);
QivGuiBase::AnsiStr JoinAddressTexts(const QivGuiBase::Array<QivGuiBase::Val>& texts);
// The sender text with its encapsulated address ("...=local+40domain>") decoded.
QivGuiBase::AnsiStr DecodeSenderText(const QivGuiBase::AnsiStr& text);

}  // namespace CX

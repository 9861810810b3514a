// A message file read through MAPI: the message over a compound file in the published ".msg" layout,
// its attachment table and attachments, and the MAPI32 calls around them (plat/mapi.h).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plat/mapi.h"
#include "plat/storage.h"

namespace {

// Room for about 65536 records of 16 bytes. A longer property stream makes the load fail.
constexpr ULONG kMsgPropertyStreamLimit = 1u << 20;
// 16 MiB for a single text or binary. MsgLoadProperties passes over a value whose listed size is
// larger and still loads the rest.
constexpr ULONG kMsgValueLimit = 16u << 20;
// Bounds the count in LoadTable, so the highest number it tries is 2047. OpenAttach does not use
// this limit.
constexpr ULONG kMsgAttachmentLimit = 2048;
constexpr const char* kMsgAttachmentPrefix = "__attach_version1.0_#";
constexpr const char* kMsgRecipientPrefix = "__recip_version1.0_#";

// Initialisations not yet undone; MAPIUninitialize never takes it below 0.
std::atomic<long> g_mapiInitialized{0};
// Counts the calls to MAPIInitialize and never goes down.
std::atomic<unsigned long> g_mapiInitializeCalls{0};

// Reads four little-endian bytes from the highest down: 1F 00 01 30 gives 0x3001001F. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended. The caller makes sure that at +
// 4 does not pass the end.
uint32_t MsgLe32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Widens character by character, which is right for ASCII only; the names passed here are fixed
// prefixes and hexadecimal digits.
std::u16string MsgName(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

// The stream's bytes; MAPI_E_NOT_FOUND when there is none, MAPI_E_CORRUPT_DATA above limit.
HRESULT MsgReadStream(IStorage* storage, const std::u16string& name, ULONG limit, std::string& bytes) {
  bytes.clear();
  IStream* stream = nullptr;
  // Whatever the reason for a failed open, the caller sees MAPI_E_NOT_FOUND, which it may take as
  // "nothing there".
  if (FAILED(storage->OpenStream(reinterpret_cast<const OLECHAR*>(name.c_str()), nullptr,
                                 STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)) ||
      stream == nullptr)
    return MAPI_E_NOT_FOUND;
  HRESULT result = S_OK;
  char buffer[8192];
  for (;;) {
    ULONG got = 0;
    const HRESULT read = stream->Read(buffer, sizeof buffer, &got);
    if (FAILED(read)) {
      result = read;
      break;
    }
    // The end is a read that brings no bytes. A short read alone does not end the loop, so S_FALSE
    // needs no case of its own.
    if (got == 0) break;
    // Tested before the append, so bytes never grows past limit; a stream of exactly limit bytes
    // still passes. After a failure bytes keeps what was read so far.
    if (bytes.size() + got > limit) {
      result = MAPI_E_CORRUPT_DATA;
      break;
    }
    bytes.append(buffer, got);
  }
  stream->Release();
  return result;
}

// One variable-size value, its stream's bytes, into the object.
HRESULT MsgSetVariable(QivPlat::IMemoryMapiProp* into, ULONG tag, std::string& data) {
  SPropValue value{};
  value.ulPropTag = tag;
  // Declared outside the branches because value points into it: the text has to exist until
  // SetProps has returned.
  std::u16string text;
  if (PROP_TYPE(tag) == PT_UNICODE) {
    // Joins two bytes, low one first, into one UTF-16 unit. An odd last byte is dropped: 5 bytes
    // give two units.
    for (size_t i = 0; i + 1 < data.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                           (static_cast<unsigned char>(data[i + 1]) << 8)));
    while (!text.empty() && text.back() == 0) text.pop_back();
    // Zeros stored at the end were trimmed above; the string's own terminator ends the text, so an
    // empty stream gives a valid empty text.
    value.Value.lpszW = reinterpret_cast<LPWSTR>(text.data());
  } else if (PROP_TYPE(tag) == PT_STRING8) {
    while (!data.empty() && data.back() == 0) data.pop_back();
    value.Value.lpszA = data.data();
  } else {
    // Binaries go by length and keep their trailing zeros, unlike the two text types. The cast
    // loses nothing, as the caller reads at most kMsgValueLimit bytes.
    value.Value.bin.cb = static_cast<ULONG>(data.size());
    value.Value.bin.lpb = reinterpret_cast<LPBYTE>(data.data());
  }
  return into->SetProps(1, &value, nullptr);
}

// "__substg1.0_TTTTTTTT" (eight hexadecimal digits, nothing after them): its tag.
bool MsgValueStreamTag(const WCHAR* name, ULONG& tag) {
  static const char kPrefix[] = "__substg1.0_";
  size_t i = 0;
  // A shorter name differs at its terminator, so the comparison stops there and does not read
  // beyond it.
  for (; kPrefix[i] != 0; ++i)
    if (name[i] != static_cast<WCHAR>(kPrefix[i])) return false;
  tag = 0;
  for (int digit = 0; digit < 8; ++digit, ++i) {
    const WCHAR c = name[i];
    const int value = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
    if (value < 0) return false;
    // Each digit shifts the earlier ones up by four bits: "3001001F" ends as 0x3001001F, property
    // 0x3001 of type 0x001F (PT_UNICODE).
    tag = (tag << 4) | static_cast<ULONG>(value);
  }
  // Refuses names that go on after the eighth digit, such as those with a "-00000000" suffix,
  // which hold one element of a multi-valued property.
  return name[i] == 0;
}

// The properties of one level (the message: a 32-byte header; an attachment: 8) into an object: the
// fixed-size ones from the property stream, the texts and binaries from their own streams.
HRESULT MsgLoadProperties(IStorage* storage, size_t header, QivPlat::IMemoryMapiProp* into) {
  std::string records;
  const HRESULT read = MsgReadStream(storage, MsgName("__properties_version1.0"), kMsgPropertyStreamLimit, records);
  // A level without a property stream is accepted and can still have values in streams of their
  // own; other read errors end the load.
  if (FAILED(read) && read != MAPI_E_NOT_FOUND) return read;
  // Each record has 16 bytes: the tag at 0, flags at 4 that are not read, the value at 8. With an
  // 8-byte header, a 40-byte stream has records at 8 and 24. An incomplete record at the end is
  // ignored, and a stream shorter than its header yields none.
  for (size_t at = header; at + 16 <= records.size(); at += 16) {
    const ULONG tag = MsgLe32(records, at);
    const uint32_t low = MsgLe32(records, at + 8);
    const uint32_t high = MsgLe32(records, at + 12);
    SPropValue value{};
    value.ulPropTag = tag;
    switch (PROP_TYPE(tag)) {
      // Only the low 16 bits count, and the cast restores the sign: 0xFFFF becomes -1.
      case PT_I2: value.Value.i = static_cast<short>(low & 0xFFFF); break;
      case PT_LONG: value.Value.l = static_cast<LONG>(low); break;
      case PT_BOOLEAN: value.Value.b = static_cast<unsigned short>(low & 0xFFFF); break;
      case PT_SYSTIME:
        value.Value.ft.dwLowDateTime = low;
        value.Value.ft.dwHighDateTime = high;
        break;
      // Widened before the shift, which would otherwise lose the high half: high 1 and low 0 give
      // 4294967296.
      case PT_I8: value.Value.li.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(high) << 32) | low); break;
      default:
        // Goes on with the next record, past the SetProps below. Texts and binaries end up here,
        // because their contents are not in the record; the second loop picks them up.
        continue;
    }
    const HRESULT set = into->SetProps(1, &value, nullptr);
    if (FAILED(set)) return set;
  }
  IEnumSTATSTG* elements = nullptr;
  // If the elements cannot be listed, the load still succeeds with the fixed-size properties
  // alone.
  if (FAILED(storage->EnumElements(0, nullptr, 0, &elements)) || elements == nullptr) return S_OK;
  HRESULT result = S_OK;
  STATSTG item{};
  ULONG fetched = 0;
  while (SUCCEEDED(result) && elements->Next(1, &item, &fetched) == S_OK && fetched == 1) {
    ULONG tag = 0;
    // The listed size is tested here so that an oversized value is skipped. Left to
    // MsgReadStream's limit, it would make the whole load fail with MAPI_E_CORRUPT_DATA.
    if (item.pwcsName != nullptr && item.type == STGTY_STREAM && MsgValueStreamTag(item.pwcsName, tag) &&
        (PROP_TYPE(tag) == PT_UNICODE || PROP_TYPE(tag) == PT_STRING8 || PROP_TYPE(tag) == PT_BINARY) &&
        item.cbSize.QuadPart <= kMsgValueLimit) {
      std::string data;
      result = MsgReadStream(storage, std::u16string(reinterpret_cast<const char16_t*>(item.pwcsName)), kMsgValueLimit,
                             data);
      if (SUCCEEDED(result)) result = MsgSetVariable(into, tag, data);
    }
    // The enumerator allocates a name for each element and the caller frees it, so this runs for
    // skipped elements and failed reads too.
    CoTaskMemFree(item.pwcsName);
    item.pwcsName = nullptr;
  }
  elements->Release();
  return result;
}

// An attachment: its number and its properties.
struct MsgAttachment {
  ULONG number = 0;
  // A plain pointer: copying the struct adds no reference. Whoever keeps a list of these has to
  // count for itself, as LoadTable and the table both do.
  QivPlat::IMemoryMapiProp* props = nullptr;
};

// The attachment or recipient table: one row per attachment or recipient, the columns set (or its
// number's column alone: PR_ATTACH_NUM, PR_ROWID).
class MsgAttachmentTable final : public IMAPITable {
 public:
  // Takes one reference per row for the table itself; the caller keeps its own and still has to
  // release them. Until SetColumns is called, a row has the number's column only.
  MsgAttachmentTable(std::vector<MsgAttachment> rows, ULONG numberTag) : rows_(std::move(rows)), numberTag_(numberTag) {
    for (MsgAttachment& row : rows_) row.props->AddRef();
    columns_.push_back(numberTag_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMAPITableOfMsg()) {
      *object = static_cast<IMAPITable*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    if (error != nullptr) *error = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(ULONG, IMAPIAdviseSink*, ULONG_PTR*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetStatus(ULONG* status, ULONG* type) override {
    if (status != nullptr) *status = 0;  // TBLSTAT_COMPLETE
    if (type != nullptr) *type = 0;      // TBLTYPE_SNAPSHOT
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColumns(LPSPropTagArray columns, ULONG) override {
    if (columns == nullptr || columns->cValues == 0) return MAPI_E_INVALID_PARAMETER;
    // Copies the tags, so the caller may free its array. Their order becomes the order of the
    // values in each row, and a tag that no row has is accepted: MakeRow answers it with an error
    // value.
    columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryColumns(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetRowCount(ULONG, ULONG* count) override {
    if (count == nullptr) return MAPI_E_INVALID_PARAMETER;
    *count = static_cast<ULONG>(rows_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SeekRow(BOOKMARK origin, LONG rows, LONG* sought) override {
    if (origin != 0) return MAPI_E_NO_SUPPORT;  // BOOKMARK_BEGINNING only
    // Clamps to the table: with 3 rows, 5 becomes 3 and -1 becomes 0. This keeps position_ within
    // rows_.size(), on which the subtraction in QueryRows depends.
    const LONG target = rows < 0 ? 0 : (static_cast<size_t>(rows) > rows_.size() ? static_cast<LONG>(rows_.size()) : rows);
    position_ = static_cast<size_t>(target);
    if (sought != nullptr) *sought = target;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override {
    if (row != nullptr) *row = static_cast<ULONG>(position_);
    if (numerator != nullptr) *numerator = static_cast<ULONG>(position_);
    if (denominator != nullptr) *denominator = static_cast<ULONG>(rows_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindRow(_SRestriction*, BOOKMARK, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE Restrict(_SRestriction*, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CreateBookmark(BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE FreeBookmark(BOOKMARK) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SortTable(_SSortOrderSet*, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QuerySortOrder(_SSortOrderSet**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE QueryRows(LONG count, ULONG, LPSRowSet* rows) override {
    // A negative count is MAPI's way to read backwards, which this table does not offer.
    if (rows == nullptr || count <= 0) return MAPI_E_INVALID_PARAMETER;
    *rows = nullptr;
    const size_t left = rows_.size() - position_;
    const size_t taken = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    LPVOID block = nullptr;
    // Has room for one row even when none is left, so the end of the table gives a set with cRows
    // 0 and not a null pointer. The caller frees it with FreeProws.
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(taken == 0 ? 1 : taken)), &block) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* set = static_cast<LPSRowSet>(block);
    // Counts finished rows only. If MakeRow fails at the third row, cRows is 2 and FreeProws frees
    // exactly those two rows' values.
    set->cRows = 0;
    for (size_t i = 0; i < taken; ++i) {
      const HRESULT made = MakeRow(rows_[position_ + i], set->aRow[i]);
      if (FAILED(made)) {
        FreeProws(set);
        return made;
      }
      ++set->cRows;
    }
    // Moves on only after all rows were made, so a failed call leaves the position where it was.
    position_ += taken;
    *rows = set;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ExpandRow(ULONG, BYTE*, ULONG, ULONG, LPSRowSet*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CollapseRow(ULONG, BYTE*, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG, ULONG, ULONG* status) override {
    if (status != nullptr) *status = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG, ULONG, BYTE*, ULONG*, BYTE**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG, ULONG, BYTE*, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }

  static const IID& IID_IMAPITableOfMsg() {
    // {00020301-0000-0000-C000-000000000046}
    static constexpr IID iid = {0x00020301u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    return iid;
  }

 private:
  ~MsgAttachmentTable() {
    for (MsgAttachment& row : rows_) row.props->Release();
  }
  // The row's values in one buffer chain: the attachment's own where it has them.
  HRESULT MakeRow(const MsgAttachment& attachment, SRow& row) {
    // Cleared first, so that a row whose allocation fails owns nothing.
    row.ulAdrEntryPad = 0;
    row.cValues = 0;
    row.lpProps = nullptr;
    LPVOID block = nullptr;
    // columns_ is never empty: the constructor adds one tag and SetColumns refuses an empty set,
    // so the size asked for is never 0.
    if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * columns_.size()), &block) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* values = static_cast<LPSPropValue>(block);
    for (size_t i = 0; i < columns_.size(); ++i) {
      const ULONG tag = columns_[i];
      SPropValue& value = values[i];
      // The number comes from the storage's name as kept in MsgAttachment, without asking the
      // property object.
      if (tag == numberTag_) {
        value.ulPropTag = tag;
        value.Value.l = static_cast<LONG>(attachment.number);
        continue;
      }
      // Asks for one tag at a time, so that a missing property spoils its own column only.
      SPropTagArray one{1, {tag}};
      ULONG count = 0;
      LPSPropValue got = nullptr;
      const HRESULT read = attachment.props->GetProps(&one, MAPI_UNICODE, &count, &got);
      // Copies with block as the owner of what the value points to. The row must not point into
      // got, which is freed at the end of this round.
      if (FAILED(read) || count != 1 || got == nullptr || QivPlat::CopyMapiPropValue(got[0], value, block) != S_OK) {
        // Keeps the property's number and changes its type, so the caller can see which column
        // failed: 0x3001001F becomes 0x3001000A.
        value.ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
        value.Value.l = MAPI_E_NOT_FOUND;
      }
      MAPIFreeBuffer(got);
    }
    row.cValues = static_cast<ULONG>(columns_.size());
    row.lpProps = values;
    return S_OK;
  }

  // Starts at 1: whoever creates the table already holds the first reference.
  std::atomic<long> refs_{1};
  std::vector<MsgAttachment> rows_;
  ULONG numberTag_;
  std::vector<ULONG> columns_;
  // The next row to read, from 0 up to and including rows_.size(), which means the end.
  size_t position_ = 0;
};

// The message: its properties in memory, read once; its attachments read when asked for.
class MsgOnStorage final : public IMessage {
 public:
  // Takes over the caller's reference to props but adds its own to the storage, which later calls
  // need for the attachments and recipients. The destructor releases both.
  MsgOnStorage(IStorage* storage, QivPlat::IMemoryMapiProp* props) : storage_(storage), props_(props) {
    storage_->AddRef();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMAPIProp || iid == IID_IMessage) {
      *object = static_cast<IMessage*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) override {
    return props_->GetLastError(result, flags, error);
  }
  // The message is read-only: this and the other calls that would change it answer
  // MAPI_E_NO_ACCESS.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    return props_->GetProps(tags, flags, count, values);
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG flags, LPSPropTagArray* tags) override {
    return props_->GetPropList(flags, tags);
  }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* tags, LPGUID set, ULONG flags, ULONG* count,
                                            LPMAPINAMEID** names) override {
    return props_->GetNamesFromIDs(tags, set, flags, count, names);
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {
    // Without MAPI_CREATE the lookup can only find names that exist, so asking does not add any to
    // a read-only message.
    return props_->GetIDsFromNames(count, names, flags & ~MAPI_CREATE, tags);
  }
  HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG, IMAPITable** table) override {
    return LoadTable(kMsgAttachmentPrefix, PR_ATTACH_NUM, table);
  }
  // The rows of every level below the message named prefix and a number, counted from 0.
  HRESULT LoadTable(const char* prefix, ULONG numberTag, IMAPITable** table) {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = nullptr;
    std::vector<MsgAttachment> rows;
    HRESULT result = S_OK;
    // Counts up until a number is missing: storages 0, 1 and 3 give two rows. The limit ends the
    // loop for a file with more, without an error.
    for (ULONG number = 0; number < kMsgAttachmentLimit; ++number) {
      MsgAttachment attachment;
      attachment.number = number;
      result = LoadLevel(prefix, numberTag, number, attachment.props);
      // A missing number is the normal end of the list. Another failure gives up the whole table
      // and does not return a partial one.
      if (result == MAPI_E_NOT_FOUND) {
        result = S_OK;
        break;
      }
      if (FAILED(result)) break;
      rows.push_back(attachment);
    }
    if (SUCCEEDED(result)) {
      *table = new (std::nothrow) MsgAttachmentTable(rows, numberTag);
      if (*table == nullptr) result = MAPI_E_NOT_ENOUGH_MEMORY;
    }
    // The table has taken references of its own by now, so these are the ones from loading.
    // Without a table, after an error, this destroys the objects.
    for (MsgAttachment& row : rows) row.props->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE OpenAttach(ULONG number, LPCIID, ULONG, IAttach** attachment) override {
    if (attachment == nullptr) return MAPI_E_INVALID_PARAMETER;
    *attachment = nullptr;
    QivPlat::IMemoryMapiProp* props = nullptr;
    // Loads the attachment anew on each call, so the caller gets an object separate from the
    // table's rows, and with it the reference that LoadLevel made.
    const HRESULT result = LoadLevel(kMsgAttachmentPrefix, PR_ATTACH_NUM, number, props);
    // An attachment is a property object and nothing more.
    if (SUCCEEDED(result)) *attachment = reinterpret_cast<IAttach*>(static_cast<IMAPIProp*>(props));
    return result;
  }
  HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID, ULONG, ULONG*, IAttach**) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG, ULONG_PTR, IMAPIProgress*, ULONG) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG, IMAPITable** table) override {
    return LoadTable(kMsgRecipientPrefix, PR_ROWID, table);
  }
  HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG, _ADRLIST*) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG) override { return MAPI_E_NO_ACCESS; }
  HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG) override { return MAPI_E_NO_ACCESS; }

 private:
  ~MsgOnStorage() {
    props_->Release();
    storage_->Release();
  }
  // MAPI_E_NOT_FOUND when the message has no attachment (recipient) of that number.
  HRESULT LoadLevel(const char* prefix, ULONG numberTag, ULONG number, QivPlat::IMemoryMapiProp*& props) {
    props = nullptr;
    char name[40];
    // Eight upper-case hexadecimal digits: number 10 gives "0000000A". The longer prefix has 21
    // characters, so name needs 30 of its 40 with the terminator.
    std::snprintf(name, sizeof name, "%s%08X", prefix, static_cast<unsigned>(number));
    const std::u16string wide = MsgName(name);
    IStorage* inner = nullptr;
    if (FAILED(storage_->OpenStorage(reinterpret_cast<const OLECHAR*>(wide.c_str()), nullptr,
                                     STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &inner)) ||
        inner == nullptr)
      return MAPI_E_NOT_FOUND;
    props = QivPlat::CreateMemoryMapiProp();
    // Attachments and recipients have the 8-byte header, where the message itself has 32.
    HRESULT result = props != nullptr ? MsgLoadProperties(inner, 8, props) : MAPI_E_NOT_ENOUGH_MEMORY;
    // The properties are in memory now. The storage was opened exclusively, so it has to be closed
    // before the same number can be opened again, for example by OpenAttach after the table was
    // read.
    inner->Release();
    if (SUCCEEDED(result)) {
      SPropValue numbered{};
      numbered.ulPropTag = numberTag;
      numbered.Value.l = static_cast<LONG>(number);
      // Set after the load, so the number from the storage's name replaces one that the file's own
      // records may give.
      result = props->SetProps(1, &numbered, nullptr);
    }
    // On failure the caller gets null and owns nothing; on success it owns the one reference.
    // LoadTable relies on this when it leaves its loop without a release.
    if (FAILED(result) && props != nullptr) {
      props->Release();
      props = nullptr;
    }
    return result;
  }

  std::atomic<long> refs_{1};
  IStorage* storage_;
  QivPlat::IMemoryMapiProp* props_;
};

// The process's allocator: the C heap.
class MapiHeap final : public IMalloc {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown ? static_cast<IMalloc*>(this) : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The one instance is a static that is never deleted, so the count is a constant and unbalanced
  // calls do no harm.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void* STDMETHODCALLTYPE Alloc(SIZE_T size) override { return std::malloc(size); }
  void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T size) override { return std::realloc(block, size); }
  void STDMETHODCALLTYPE Free(void* block) override { std::free(block); }
  // The C heap has no standard way to ask for a block's size, so this gives -1, and DidAlloc
  // likewise answers that it cannot tell.
  SIZE_T STDMETHODCALLTYPE GetSize(void*) override { return static_cast<SIZE_T>(-1); }
  int STDMETHODCALLTYPE DidAlloc(void*) override { return -1; }
  void STDMETHODCALLTYPE HeapMinimize() override {}
};

MapiHeap g_mapiHeap;

}  // namespace

extern "C" {

HRESULT WINAPI MAPIInitialize(LPVOID) {
  ++g_mapiInitializeCalls;
  ++g_mapiInitialized;
  return S_OK;
}

void WINAPI MAPIUninitialize() {
  long count = g_mapiInitialized.load();
  // A failed exchange loads the current value into count and the test runs again. With one
  // initialisation left and two threads here, one takes it to 0 and the other then sees 0 and
  // stops. A call too many changes nothing.
  while (count > 0 && !g_mapiInitialized.compare_exchange_weak(count, count - 1)) {
  }
}

LPMALLOC WINAPI MAPIGetDefaultMalloc() { return &g_mapiHeap; }

// The caller's session, allocator functions, release callback and flags are not used. Table rows
// come from MAPIAllocateBuffer and have to be freed to match, whatever allocator was passed in.
SCODE WINAPI OpenIMsgOnIStg(IMAPISession*, LPMAPIALLOCATEBUFFER, LPMAPIALLOCATEMORE, LPMAPIFREEBUFFER, LPMALLOC, LPVOID,
                            IStorage* storage, MSGCALLRELEASE, ULONG, ULONG, LPMESSAGE* message) {
  if (message == nullptr || storage == nullptr) return MAPI_E_INVALID_PARAMETER;
  *message = nullptr;
  QivPlat::IMemoryMapiProp* props = QivPlat::CreateMemoryMapiProp();
  if (props == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  // Reads all of the message's own properties now, so a damaged property stream shows up here and
  // not at a later GetProps.
  const HRESULT loaded = MsgLoadProperties(storage, 32, props);
  if (FAILED(loaded)) {
    props->Release();
    return loaded;
  }
  // The new message takes over props; only when the allocation fails is it still this function's
  // to release.
  auto* made = new (std::nothrow) MsgOnStorage(storage, props);
  if (made == nullptr) {
    props->Release();
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  *message = made;
  return S_OK;
}

HRESULT WINAPI HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray columns, _SRestriction* restriction,
                              _SSortOrderSet* sort, LONG rowsMax, LPSRowSet* rows) {
  if (table == nullptr || rows == nullptr) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  if (restriction != nullptr || sort != nullptr) return MAPI_E_NO_SUPPORT;
  if (columns != nullptr) {
    // The columns stay set on the table after this call.
    const HRESULT set = table->SetColumns(columns, 0);
    if (FAILED(set)) return set;
  }
  ULONG count = 0;
  HRESULT result = table->GetRowCount(0, &count);
  if (FAILED(result)) return result;
  // A limit of 0 or less means no limit. A table over the limit is refused as a whole and not cut
  // short.
  if (rowsMax > 0 && count > static_cast<ULONG>(rowsMax)) return MAPI_E_TABLE_TOO_BIG;
  // Goes back to the first row, so the result does not depend on what the caller has read before.
  result = table->SeekRow(0, 0, nullptr);
  if (FAILED(result)) return result;
  // QueryRows refuses a count of 0, so an empty table is asked for one row and answers with an
  // empty set.
  return table->QueryRows(count == 0 ? 1 : static_cast<LONG>(count), 0, rows);
}

void WINAPI FreeProws(LPSRowSet rows) {
  if (rows == nullptr) return;
  // Each row's values are a buffer of their own, reachable only through the set, so they are freed
  // before it.
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}

}  // extern "C"

// Gives the total number of MAPIInitialize calls, which MAPIUninitialize does not reduce.
unsigned long QivPlat::MapiInitializeCalls() { return g_mapiInitializeCalls.load(); }


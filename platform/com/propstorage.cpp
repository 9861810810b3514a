// The property sets of a storage: each set is a stream of the storage, read whole when it is opened
// and written back on Commit or when its last reference goes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "com/compoundfile.h"
#include "com/propertyset.h"
#include "com/taskenum_internal.h"
#include "com/unknown_internal.h"
#include "plat/error.h"
#include "plat/nls.h"
#include "plat/storage.h"

namespace QivPlatInternal {

namespace {

// The low two bits of the mode hold the access: STGM_READ is 0, STGM_WRITE 1 and STGM_READWRITE 2.
// For STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0x12 & 3 gives 2, so the answer is true. The value 3
// is no access mode and counts as not writing.
bool WantsWrite(DWORD mode) { return (mode & 3u) == STGM_WRITE || (mode & 3u) == STGM_READWRITE; }

// Names match without regard to case, one UTF-16 unit at a time, so the lengths must be equal
// before any unit is compared.
bool SameName(const std::u16string& a, const WCHAR* b) {
  size_t n = 0;
  while (b[n] != 0) ++n;
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const auto up = [](char16_t c) {
      // CharUpperW takes a single character in place of a pointer when the high part of the
      // argument is zero, and returns the converted character the same way. That is why the value
      // passes through the pointer casts.
      return static_cast<char16_t>(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
    };
    if (a[i] != b[i] && up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The section a set is kept in: the user-defined properties are the second section of their stream.
size_t SectionOf(const FMTID& fmtid) { return fmtid == FMTID_UserDefinedProperties ? 1 : 0; }

// Leaves the whole stream in bytes and returns exactly S_OK on success. A failure from OpenStream
// comes back unchanged, because Create tells a missing stream from other errors by
// STG_E_FILENOTFOUND.
HRESULT ReadWholeStream(IStorage* storage, const std::u16string& name, std::vector<unsigned char>& bytes) {
  IStream* stream = nullptr;
  HRESULT result = storage->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(result)) return result;
  STATSTG stat{};
  result = stream->Stat(&stat, STATFLAG_NONAME);
  // The limit is tested on the 64-bit size, before the buffer is allocated and before the size is
  // narrowed to ULONG for Read.
  if (SUCCEEDED(result) && stat.cbSize.QuadPart > kMaxPropertySetSize) result = STG_E_INVALIDHEADER;
  if (SUCCEEDED(result)) {
    bytes.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG got = 0;
    result = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    // A short read counts as a failure, so the parser never sees a buffer whose tail was not
    // filled from the stream.
    if (SUCCEEDED(result) && got != bytes.size()) result = STG_E_READFAULT;
  }
  stream->Release();
  return FAILED(result) ? result : S_OK;
}

// STGM_CREATE replaces a stream of the same name, so the old contents are gone once this call has
// succeeded in creating it. Callers therefore build the complete bytes first.
HRESULT WriteWholeStream(IStorage* storage, const std::u16string& name, const std::vector<unsigned char>& bytes) {
  IStream* stream = nullptr;
  HRESULT result =
      storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
  if (FAILED(result)) return result;
  ULONG wrote = 0;
  result = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &wrote);
  stream->Release();
  return FAILED(result) ? result : S_OK;
}

using PropertyEnum = TaskEnum<IEnumSTATPROPSTG, STATPROPSTG, &STATPROPSTG::lpwstrName, IID_IEnumSTATPROPSTG>;

// One open property set. It works on image_, a parsed copy of the whole stream, and the changing
// methods only edit that copy and set dirty_. Commit turns the image back into bytes, including
// any section other than the one this object serves.
class PropertyStorage final : public Unknown<IPropertyStorage> {
 public:
  PropertyStorage(IStorage* storage, const FMTID& fmtid, DWORD mode, PropertySetImage image)
      : storage_(storage), fmtid_(fmtid), mode_(mode), image_(std::move(image)), index_(SectionOf(fmtid)) {
    // The object holds its own reference on the storage, so it can outlive the PropertySetStorage
    // that made it.
    storage_->AddRef();
  }
  ~PropertyStorage() override {
    // Commit writes through storage_, so it must run before the Release below. Its result is lost
    // here; a caller that needs to know whether the write worked has to call Commit itself.
    if (dirty_) Commit(STGC_DEFAULT);
    storage_->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IPropertyStorage});
  }

  // Each slot is set to empty before its selector is looked up, so a property that is not found
  // leaves an empty value rather than an error. S_OK means at least one was found, S_FALSE that
  // none was.
  HRESULT STDMETHODCALLTYPE ReadMultiple(ULONG count, const PROPSPEC* selectors, PROPVARIANT* values) override {
    if (count == 0) return S_FALSE;
    if (selectors == nullptr || values == nullptr) return STG_E_INVALIDPOINTER;
    const PropertySection& s = Section();
    bool any = false;
    for (ULONG i = 0; i < count; ++i) {
      PropVariantInit(&values[i]);
      PROPID id = PID_ILLEGAL;
      if (!Resolve(selectors[i], id)) continue;
      // The code page is kept as a field of the section, so its value is made up here. VT_I2 is
      // signed: code page 65001 is returned as -535, and WriteMultiple gets 65001 back by reading
      // the same bits as unsigned.
      if (id == PID_CODEPAGE) {
        values[i].vt = VT_I2;
        values[i].iVal = static_cast<SHORT>(s.codePage);
        any = true;
        continue;
      }
      const auto found = s.values.find(id);
      if (found == s.values.end()) continue;
      const HRESULT decoded = DecodeValue(found->second, s.codePage, values[i]);
      if (FAILED(decoded)) {
        // Values decoded earlier in this call are released, so the caller gets no partial result
        // to free. If the third selector fails, i is 2 and slots 0 and 1 are cleared.
        for (ULONG k = 0; k < i; ++k) ClearValue(values[k]);
        return decoded;
      }
      any = true;
    }
    return any ? S_OK : S_FALSE;
  }

  // Selectors are handled in two passes: the first turns each into an id and encoded bytes, the
  // second stores them. When an id occurs twice in one call, the later value wins because changes
  // are applied in order.
  HRESULT STDMETHODCALLTYPE WriteMultiple(ULONG count, const PROPSPEC* selectors, const PROPVARIANT* values,
                                          PROPID firstNameId) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (count == 0) return S_OK;
    if (selectors == nullptr || values == nullptr) return STG_E_INVALIDPOINTER;
    PropertySection& s = Section();
    // Everything is checked and encoded first, so a call that fails changes nothing.
    struct Change {
      PROPID id;
      std::vector<unsigned char> stored;
      bool codePage;
      uint16_t codePageValue;
    };
    std::vector<Change> changes;
    // Names that get an id in this call wait here until the second pass. Resolve does not see
    // them, so the loop below searches them separately.
    std::vector<std::pair<PROPID, std::u16string>> newNames;
    PROPID nextId = firstNameId;
    for (ULONG i = 0; i < count; ++i) {
      const PROPSPEC& selector = selectors[i];
      PROPID id = PID_ILLEGAL;
      if (selector.ulKind == PRSPEC_PROPID) {
        id = selector.propid;
        if (id == PID_ILLEGAL) continue;  // asked to be left out
        // PID_LOCALE itself may be written, while the ids above it and the dictionary's own id are
        // refused.
        if (id == PID_DICTIONARY || (id >= PID_LOCALE && id != PID_LOCALE)) return STG_E_INVALIDPARAMETER;
      } else if (selector.ulKind == PRSPEC_LPWSTR) {
        if (selector.lpwstr == nullptr || selector.lpwstr[0] == 0) return STG_E_INVALIDPARAMETER;
        // For a name, a failed Resolve leaves id at PID_ILLEGAL, and the test further down relies
        // on that to recognise a name that is still unknown.
        if (!Resolve(selector, id)) {
          for (const auto& pending : newNames) {
            // A new name used twice in one call gets one id, even if the case differs: "Size" and
            // "size" end up as the same property.
            if (SameName(pending.second, selector.lpwstr)) id = pending.first;
          }
        }
        if (id == PID_ILLEGAL) {
          // firstNameId matters only when a new name needs an id, so a call that uses ids or known
          // names may pass any value.
          if (firstNameId < PID_FIRST_USABLE || firstNameId >= PID_LOCALE) return STG_E_INVALIDPARAMETER;
          while (nextId < PID_LOCALE && Taken(nextId, newNames)) ++nextId;
          if (nextId >= PID_LOCALE) return STG_E_INVALIDPARAMETER;
          // With firstNameId 2 and ids 2 and 3 taken, the first new name gets 4 and the search for
          // the next one starts at 5.
          id = nextId++;
          newNames.emplace_back(id, std::u16string(selector.lpwstr));
        }
      } else {
        return STG_E_INVALIDPARAMETER;
      }
      // uiVal is read from the union whatever the type is, but the number is used only for the
      // code page, after the type check below.
      Change change{id, {}, id == PID_CODEPAGE, values[i].uiVal};
      if (change.codePage) {
        // The code page can change only while the set holds nothing it would have to convert.
        if (values[i].vt != VT_I2 && values[i].vt != VT_UI2) return STG_E_INVALIDPARAMETER;
        if (!s.values.empty() || !s.names.empty() || !newNames.empty()) return STG_E_INVALIDPARAMETER;
      } else {
        const HRESULT encoded = EncodeValue(values[i], s.codePage, change.stored);
        if (FAILED(encoded)) return encoded;
      }
      changes.push_back(std::move(change));
    }
    for (auto& change : changes) {
      if (change.codePage) {
        s.codePage = change.codePageValue;
      } else {
        s.values[change.id] = std::move(change.stored);
      }
    }
    for (auto& named : newNames) s.names.push_back(std::move(named));
    dirty_ = true;
    return S_OK;
  }

  // Selectors that match nothing are skipped without an error, as are the code page and the
  // dictionary. Only the value goes; a name given to the id stays in the dictionary until
  // DeletePropertyNames removes it.
  HRESULT STDMETHODCALLTYPE DeleteMultiple(ULONG count, const PROPSPEC* selectors) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (count != 0 && selectors == nullptr) return STG_E_INVALIDPOINTER;
    PropertySection& s = Section();
    for (ULONG i = 0; i < count; ++i) {
      PROPID id = PID_ILLEGAL;
      if (!Resolve(selectors[i], id) || id == PID_CODEPAGE || id == PID_DICTIONARY) continue;
      s.values.erase(id);
      dirty_ = true;
    }
    return S_OK;
  }
  // An id without a name gets a null pointer. S_OK means at least one name was returned, S_FALSE
  // that there was none.
  HRESULT STDMETHODCALLTYPE ReadPropertyNames(ULONG count, const PROPID* ids, LPOLESTR* names) override {
    if (count != 0 && (ids == nullptr || names == nullptr)) return STG_E_INVALIDPOINTER;
    bool any = false;
    for (ULONG i = 0; i < count; ++i) {
      names[i] = nullptr;
      for (const auto& named : Section().names) {
        if (named.first != ids[i]) continue;
        names[i] = TaskString(named.second);
        any = names[i] != nullptr || any;
        break;
      }
    }
    return any ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE WritePropertyNames(ULONG count, const PROPID* ids, const LPOLESTR* names) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (count != 0 && (ids == nullptr || names == nullptr)) return STG_E_INVALIDPOINTER;
    PropertySection& s = Section();
    // All pairs are checked before the first is stored, so a bad one leaves the dictionary as it
    // was.
    for (ULONG i = 0; i < count; ++i) {
      if (names[i] == nullptr || names[i][0] == 0 || ids[i] < PID_FIRST_USABLE || ids[i] >= PID_LOCALE) {
        return STG_E_INVALIDPARAMETER;
      }
    }
    for (ULONG i = 0; i < count; ++i) {
      auto& list = s.names;
      // The old entry for the id is removed before the new one is added, which keeps one name per
      // id. For ids 5 and 5 with names "a" and "b", only "b" remains.
      list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& n) { return n.first == ids[i]; }), list.end());
      list.emplace_back(ids[i], std::u16string(names[i]));
    }
    dirty_ = dirty_ || count != 0;
    return S_OK;
  }
  // Removes names only: the values stay readable by id, and Enum then lists them with a null name.
  // Ids that have no name are ignored.
  HRESULT STDMETHODCALLTYPE DeletePropertyNames(ULONG count, const PROPID* ids) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (count != 0 && ids == nullptr) return STG_E_INVALIDPOINTER;
    auto& list = Section().names;
    for (ULONG i = 0; i < count; ++i) {
      list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& n) { return n.first == ids[i]; }), list.end());
    }
    dirty_ = dirty_ || count != 0;
    return S_OK;
  }
  // The set is written even when dirty_ is false, which Create needs in order to store a new,
  // still unchanged set. On a set opened for reading it does nothing and succeeds.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    if (!WantsWrite(mode_)) return S_OK;
    std::vector<unsigned char> bytes;
    // The image is turned into bytes before the stream is touched, so an image that cannot be
    // written leaves the old stream in place.
    if (!WritePropertySet(image_, bytes)) return STG_E_INVALIDPARAMETER;
    const HRESULT written = WriteWholeStream(storage_, PropertySetStreamName(fmtid_), bytes);
    // dirty_ stays set after a failed write, so the destructor tries once more.
    if (SUCCEEDED(written)) dirty_ = false;
    return written;
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return STG_E_UNIMPLEMENTEDFUNCTION; }
  // The list is a snapshot taken now, so later changes to the set do not show in it. It is built
  // from the stored values: a name without a value is not listed.
  HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSTG** properties) override {
    if (properties == nullptr) return STG_E_INVALIDPOINTER;
    const PropertySection& s = Section();
    std::vector<STATPROPSTG> items;
    for (const auto& [id, stored] : s.values) {
      STATPROPSTG item{nullptr, id, StoredType(stored)};
      for (const auto& named : s.names) {
        if (named.first == id) {
          item.lpwstrName = TaskString(named.second);
          break;
        }
      }
      items.push_back(item);
    }
    *properties = new PropertyEnum(std::move(items));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    // The class id belongs to the image as a whole, so both sections of a stream share it.
    image_.clsid = clsid;
    dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATPROPSETSTG* statistics) override {
    if (statistics == nullptr) return STG_E_INVALIDPOINTER;
    memset(statistics, 0, sizeof *statistics);
    statistics->fmtid = fmtid_;
    statistics->clsid = image_.clsid;
    // The flag is derived from the section's current code page, not from the flags given to
    // Create. The times are left at zero by the memset above.
    statistics->grfFlags = Section().codePage == CP_WINUNICODE ? PROPSETFLAG_DEFAULT : PROPSETFLAG_ANSI;
    statistics->dwOSVersion = image_.osVersion;
    return S_OK;
  }

 private:
  // Needs image_.sections to have more than index_ entries. Create and Open make sure of that
  // before they build the object, and no method here resizes the list, so the reference stays
  // valid during a call.
  PropertySection& Section() { return image_.sections[index_]; }

  // The identifier a selector names; false when a name is not in the dictionary or the selector is malformed.
  bool Resolve(const PROPSPEC& selector, PROPID& id) {
    if (selector.ulKind == PRSPEC_PROPID) {
      id = selector.propid;
      // id has already been set when this returns false, so callers must go by the result.
      // PID_CODEPAGE passes, and the callers treat it separately.
      return id != PID_ILLEGAL && id != PID_DICTIONARY;
    }
    if (selector.ulKind != PRSPEC_LPWSTR || selector.lpwstr == nullptr) return false;
    for (const auto& named : Section().names) {
      if (SameName(named.second, selector.lpwstr)) {
        id = named.first;
        return true;
      }
    }
    return false;
  }
  // An id counts as used if it has a value, a name or a name waiting in the current call. A value
  // may have no name and a name no value, so all three places are searched.
  bool Taken(PROPID id, const std::vector<std::pair<PROPID, std::u16string>>& pending) {
    const PropertySection& s = Section();
    if (s.values.count(id) != 0) return true;
    for (const auto& n : s.names) {
      if (n.first == id) return true;
    }
    for (const auto& n : pending) {
      if (n.first == id) return true;
    }
    return false;
  }

  IStorage* storage_;
  FMTID fmtid_;
  DWORD mode_;
  PropertySetImage image_;
  size_t index_;
  bool dirty_ = false;
};

// Creates, opens and deletes sets in one storage. It keeps no list of them: each call reads the
// stream again, and each PropertyStorage it returns has its own image.
class PropertySetStorage final : public Unknown<IPropertySetStorage> {
 public:
  explicit PropertySetStorage(IStorage* storage) : storage_(storage) { storage_->AddRef(); }
  ~PropertySetStorage() override { storage_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (Offer(riid, object, {IID_IUnknown, IID_IPropertySetStorage})) return S_OK;
    // Interfaces other than the two above are asked of the wrapped storage.
    return storage_->QueryInterface(riid, object);
  }

  // Makes an empty set and writes it at once. An existing set is replaced only with STGM_CREATE;
  // without it the call fails.
  HRESULT STDMETHODCALLTYPE Create(REFFMTID fmtid, const CLSID* clsid, DWORD flags, DWORD mode,
                                   IPropertyStorage** storage) override {
    if (storage == nullptr) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    if (flags & PROPSETFLAG_NONSIMPLE) return STG_E_INVALIDFLAG;
    if (!WantsWrite(mode)) return STG_E_INVALIDFLAG;
    const std::u16string name = PropertySetStreamName(fmtid);
    const size_t index = SectionOf(fmtid);
    PropertySetImage image;
    std::vector<unsigned char> bytes;
    const HRESULT existing = ReadWholeStream(storage_, name, bytes);
    if (SUCCEEDED(existing)) {
      const HRESULT parsed = ParsePropertySet(bytes.data(), bytes.size(), index, image);
      // The stream being there is not enough, since the user-defined properties share theirs with
      // the document summary. The set exists only if its own section is there and carries its
      // format id.
      const bool present = SUCCEEDED(parsed) && image.sections.size() > index && image.sections[index].fmtid == fmtid;
      if (present && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      // A set in the first section starts from a blank image, which also drops a second section.
      // For the user-defined properties the parsed image is kept, so the summary before them
      // survives.
      if (FAILED(parsed) || index == 0) image = PropertySetImage{};
    } else if (existing != STG_E_FILENOTFOUND) {
      return existing;
    }
    if (clsid != nullptr) image.clsid = *clsid;
    PropertySection section;
    section.fmtid = fmtid;
    section.codePage = (flags & PROPSETFLAG_ANSI) ? static_cast<uint16_t>(GetACP()) : static_cast<uint16_t>(CP_WINUNICODE);
    section.parsed = true;
    // Without this, the user-defined section would land at position 0, while SectionOf looks for
    // it at 1.
    if (index == 1 && image.sections.empty()) {
      // The user-defined properties come after the document summary, which is made empty.
      PropertySection summary;
      summary.fmtid = FMTID_DocSummaryInformation;
      summary.codePage = section.codePage;
      summary.parsed = true;
      image.sections.push_back(std::move(summary));
    }
    // Cuts the list to the sections before the new one, so the new one lands exactly at index. For
    // index 1 with two sections, the old second one goes, the first stays, and the new one is
    // added as the second.
    image.sections.resize(index);
    image.sections.push_back(std::move(section));
    auto* made = new PropertyStorage(storage_, fmtid, mode, std::move(image));
    const HRESULT written = made->Commit(STGC_DEFAULT);
    if (FAILED(written)) {
      // dirty_ is still false here, so releasing the object does not try the write again.
      made->Release();
      return written;
    }
    *storage = made;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Open(REFFMTID fmtid, DWORD mode, IPropertyStorage** storage) override {
    if (storage == nullptr) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    // Both access bits set is no valid mode. It has to be refused here because WantsWrite would
    // take it for reading.
    if ((mode & 3u) == 3u) return STG_E_INVALIDFLAG;
    if (WantsWrite(mode)) {
      // Writing needs the storage itself opened for writing.
      STATSTG stat{};
      if (SUCCEEDED(storage_->Stat(&stat, STATFLAG_NONAME)) && !WantsWrite(stat.grfMode)) return STG_E_ACCESSDENIED;
    }
    std::vector<unsigned char> bytes;
    const HRESULT read = ReadWholeStream(storage_, PropertySetStreamName(fmtid), bytes);
    if (FAILED(read)) return read;
    const size_t index = SectionOf(fmtid);
    PropertySetImage image;
    const HRESULT parsed = ParsePropertySet(bytes.data(), bytes.size(), index, image);
    if (FAILED(parsed)) return parsed;
    // A stream that holds only the document summary has one section, so opening the user-defined
    // properties (index 1) reports that the set is not found.
    if (image.sections.size() <= index || image.sections[index].fmtid != fmtid) return STG_E_FILENOTFOUND;
    *storage = new PropertyStorage(storage_, fmtid, mode, std::move(image));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Delete(REFFMTID fmtid) override {
    const std::u16string name = PropertySetStreamName(fmtid);
    // A set in the first section takes its whole stream with it. For the document summary that
    // includes the user-defined properties.
    if (SectionOf(fmtid) == 0) return storage_->DestroyElement(name.c_str());
    std::vector<unsigned char> bytes;
    HRESULT result = ReadWholeStream(storage_, name, bytes);
    if (FAILED(result)) return result;
    PropertySetImage image;
    result = ParsePropertySet(bytes.data(), bytes.size(), 1, image);
    if (FAILED(result)) return result;
    if (image.sections.size() < 2 || image.sections[1].fmtid != fmtid) return STG_E_FILENOTFOUND;
    // Only the second section is dropped; the stream is then rewritten with the first one.
    image.sections.resize(1);
    if (!WritePropertySet(image, bytes)) return STG_E_INVALIDPARAMETER;
    return WriteWholeStream(storage_, name, bytes);
  }

  HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSETSTG** sets) override {
    if (sets != nullptr) *sets = nullptr;
    return STG_E_UNIMPLEMENTEDFUNCTION;
  }

 private:
  IStorage* storage_;
};

}  // namespace

IPropertySetStorage* MakePropertySetStorage(IStorage* storage) { return new PropertySetStorage(storage); }

}  // namespace QivPlatInternal

HRESULT WINAPI PropVariantClear(PROPVARIANT* value) {
  if (value == nullptr) return S_OK;
  return QivPlatInternal::ClearValue(*value);
}

HRESULT WINAPI FreePropVariantArray(ULONG count, PROPVARIANT* values) {
  // A null array is accepted only when the count is zero.
  if (values == nullptr) return count == 0 ? S_OK : E_INVALIDARG;
  HRESULT result = S_OK;
  for (ULONG i = 0; i < count; ++i) {
    const HRESULT cleared = QivPlatInternal::ClearValue(values[i]);
    // A failure does not stop the loop, so the remaining values are still cleared. If items 1 and
    // 3 fail, the code from item 3 is returned.
    if (FAILED(cleared)) result = cleared;
  }
  return result;
}

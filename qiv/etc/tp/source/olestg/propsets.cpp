#include "qiv/etc/tp/source/olestg/propsets.h"

#include <new>

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/values/valtext.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::PtrStore;
using QivGuiBase::WideStr;

namespace QivTP {

namespace {

// A bound far above any real set, so that the counts below never overflow.
constexpr uint32_t kMostProperties = 0x100000;
// The identifier the first new name of a write gets.
constexpr PROPID kFirstNewNameId = 0xADAD;

void Trace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

const char* Separator() {
  return "[METADATA]============================================================================================";
}

void TraceOpened(const char* direction, const char* role, const WideStr& path) {
  Trace(1, QivGuiBase::FmtArgs("%s %s", Separator(), direction));
  Trace(1, QivGuiBase::FmtArgs("[METADATA] %s [%s]", role, AnsiStr(path.GetStr()).GetStr()));
}

int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

bool SameHex(WCHAR a, WCHAR b) {
  const int x = HexDigit(a);
  return x >= 0 ? x == HexDigit(b) : a == b;
}

}  // namespace

// ---- stream names ----

PropertyDescriptor::PropertyDescriptor(const WCHAR* name) { Init(name); }

bool PropertyDescriptor::Init(const WCHAR* name) {
  id_ = type_ = index_ = nullptr;
  if (name == nullptr) return false;
  size_t n = 0;
  while (name[n] != 0) ++n;
  if (n <= 8) return false;
  if (name[n - 9] == u'_') {
    id_ = name + n - 8;
    type_ = name + n - 4;
  } else if (n > 17 && name[n - 9] == u'-') {
    index_ = name + n - 8;
    if (name[n - 18] == u'_') {
      id_ = name + n - 17;
      type_ = name + n - 13;
    }
  }
  return static_cast<bool>(*this);
}

uint16_t PropertyDescriptor::operator[](uint32_t i) const {
  if (id_ == nullptr || i >= 4) return 0;
  return id_[i];
}

int64_t PropertyDescriptor::GetIndex() const {
  if (index_ == nullptr) return -1;
  unsigned length = 0;
  while (length < 8 && index_[length] != 0) ++length;
  int64_t value = 0;
  unsigned shift = 0;
  for (unsigned i = length; i > 0; --i) {
    const int digit = HexDigit(index_[i - 1]);
    if (digit < 0) break;
    value |= static_cast<int64_t>(digit) << shift;
    shift += 4;
  }
  return value;
}

bool PropertyDescriptor::HasType(uint16_t c1, uint16_t c2, uint16_t c3) const {
  return type_ != nullptr && SameHex(type_[1], c1) && SameHex(type_[2], c2) && SameHex(type_[3], c3);
}

// ---- descriptions ----

void PropertyDescArray::Clear() {
  for (uint32_t i = 0; i < count_; ++i) {
    CoTaskMemFree(entries_[i].lpwstrName);
    entries_[i] = STATPROPSTG{};
  }
  count_ = 0;
}

HRESULT PropertyDescArray::Fetch(IEnumSTATPROPSTG* enumerator, uint32_t& count, bool& last,
                                 PropertyProcessing* processing) {
  Clear();
  count = 0;
  if (enumerator == nullptr) {
    last = true;
    return S_FALSE;
  }
  ULONG fetched = 0;
  HRESULT result = enumerator->Next(kEntries, entries_, &fetched);
  if (FAILED(result) || fetched > kEntries) fetched = 0;
  count_ = fetched;
  last = fetched < kEntries;
  for (uint32_t i = 0; i < count_; ++i) {
    Trace(1, QivGuiBase::FmtArgs("[METADATA][%03lu]: type found %s", static_cast<unsigned long>(i),
                                 QivGuiBase::Descr2TraceStr(&entries_[i], 500, 0).GetStr()));
  }
  if (processing == nullptr) {
    count = count_;
    return result;
  }
  for (uint32_t i = 0; i < count_; ++i) {
    bool skip = false;
    result = processing->CheckName(entries_[i].lpwstrName, skip);
    if (FAILED(result)) {
      count = 0;
      return result;
    }
    if (skip) {
      entries_[i].vt = 0;
    } else {
      ++count;
    }
  }
  return result;
}

uint32_t PropertyDescArray::AddIds(PROPSPEC* selectors, uint32_t maximum) {
  uint32_t filled = 0;
  for (uint32_t i = 0; i < count_ && filled < maximum; ++i) {
    STATPROPSTG& entry = entries_[i];
    if (entry.vt == 0) continue;
    PROPSPEC& selector = selectors[filled++];
    if (entry.lpwstrName != nullptr && entry.lpwstrName[0] != 0) {
      selector.ulKind = PRSPEC_LPWSTR;
      selector.lpwstr = entry.lpwstrName;
      entry.lpwstrName = nullptr;
    } else {
      selector.ulKind = PRSPEC_PROPID;
      selector.propid = entry.propid;
    }
  }
  return filled;
}

// ---- values ----

PropertyDataArray::PropertyDataArray(PtrStore<PropertyDescArray>& descriptions, uint32_t count) {
  if (count > kMostProperties) return;
  specs_ = new (std::nothrow) PROPSPEC[count + 1];
  values_ = new (std::nothrow) PROPVARIANT[count + 1];
  if (specs_ == nullptr || values_ == nullptr) {
    delete[] specs_;
    delete[] values_;
    specs_ = nullptr;
    values_ = nullptr;
    return;
  }
  allocated_ = count + 1;
  for (uint32_t i = 0; i < allocated_; ++i) {
    specs_[i].ulKind = PRSPEC_PROPID;
    specs_[i].propid = PID_ILLEGAL;
    PropVariantInit(&values_[i]);
  }
  uint32_t filled = 0;
  for (auto* node = descriptions.Get(1); node != nullptr && filled < count; node = node->next) {
    if (node->value != nullptr) filled += node->value->AddIds(specs_ + filled, count - filled);
  }
  // Fewer wanted descriptions than the caller counted: the code page follows the last one filled.
  count_ = filled;
  specs_[count_].ulKind = PRSPEC_PROPID;
  specs_[count_].propid = PID_CODEPAGE;
}

PropertyDataArray::~PropertyDataArray() {
  for (uint32_t i = 0; i < allocated_; ++i) {
    if (specs_[i].ulKind == PRSPEC_LPWSTR) CoTaskMemFree(specs_[i].lpwstr);
    PropVariantClear(&values_[i]);
  }
  delete[] specs_;
  delete[] values_;
}

HRESULT PropertyDataArray::Fetch(IPropertyStorage* storage, uint32_t& count, PropertyProcessing* processing) {
  count = 0;
  if (storage == nullptr || count_ == 0) return S_FALSE;
  for (uint32_t i = 0; i <= count_; ++i) PropVariantClear(&values_[i]);
  const HRESULT read = storage->ReadMultiple(count_ + 1, specs_, values_);
  if (FAILED(read)) {
    count_ = 0;
    return read;
  }
  const PROPVARIANT& page = values_[count_];
  codePage_ = page.vt == VT_I2 || page.vt == VT_UI2 ? page.uiVal : 0;
  Trace(1, QivGuiBase::FmtArgs("[METADATA] code page %u", codePage_));
  for (uint32_t i = 0; i <= count_; ++i) {
    AnsiStr label;
    if (specs_[i].ulKind == PRSPEC_LPWSTR) {
      label = "name {";
      label += specs_[i].lpwstr;
      label += "}";
    } else {
      label = QivGuiBase::FmtArgs("id %u", static_cast<unsigned>(specs_[i].propid));
    }
    Trace(2, QivGuiBase::FmtArgs("[METADATA][%03lu]: value read %s, %s", static_cast<unsigned long>(i), label.GetStr(),
                                 QivGuiBase::Value2TraceStr(&values_[i], 100, codePage_).GetStr()));
  }
  if (processing == nullptr) {
    count = count_;
    return read;
  }
  HRESULT result = read;
  // Skipped values leave the array altogether, so that a later Store writes nothing of them, named
  // or not; the rest move up in their order, the code page staying last.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    bool skip = false;
    result = processing->CheckValue(&values_[i], skip);
    if (FAILED(result)) {
      count = 0;
      return result;
    }
    if (skip) {
      if (specs_[i].ulKind == PRSPEC_LPWSTR) CoTaskMemFree(specs_[i].lpwstr);
      specs_[i].ulKind = PRSPEC_PROPID;
      specs_[i].propid = PID_ILLEGAL;
      PropVariantClear(&values_[i]);
      continue;
    }
    if (kept != i) {
      specs_[kept] = specs_[i];
      values_[kept] = values_[i];
      specs_[i].ulKind = PRSPEC_PROPID;
      specs_[i].propid = PID_ILLEGAL;
      PropVariantInit(&values_[i]);
    }
    ++kept;
  }
  if (kept != count_) {
    specs_[kept] = specs_[count_];
    values_[kept] = values_[count_];
    specs_[count_].ulKind = PRSPEC_PROPID;
    specs_[count_].propid = PID_ILLEGAL;
    PropVariantInit(&values_[count_]);
    count_ = kept;
  }
  count = kept;
  return result;
}

HRESULT PropertyDataArray::Store(IPropertyStorage* storage) {
  if (storage == nullptr || count_ == 0) return S_FALSE;
  // 8-bit texts hold the bytes of the code page they were read in. A set of another code page would
  // take those bytes for its own and garble them, so there they go as UTF-16 texts.
  PROPSPEC pageSpec{};
  pageSpec.ulKind = PRSPEC_PROPID;
  pageSpec.propid = PID_CODEPAGE;
  PROPVARIANT page;
  PropVariantInit(&page);
  unsigned targetPage = 0;
  if (SUCCEEDED(storage->ReadMultiple(1, &pageSpec, &page)) && (page.vt == VT_I2 || page.vt == VT_UI2))
    targetPage = page.uiVal;
  PropVariantClear(&page);
  bool convert = false;
  if (codePage_ != 0 && targetPage != codePage_) {
    for (uint32_t i = 0; i < count_; ++i) convert = convert || (values_[i].vt == VT_LPSTR && values_[i].pszVal != nullptr);
  }
  HRESULT written;
  if (!convert) {
    written = storage->WriteMultiple(count_, specs_, values_, kFirstNewNameId);
  } else {
    auto* values = new (std::nothrow) PROPVARIANT[count_];
    auto* texts = new (std::nothrow) WideStr[count_];
    if (values == nullptr || texts == nullptr) {
      delete[] values;
      delete[] texts;
      return E_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < count_; ++i) {
      values[i] = values_[i];  // borrowed, never cleared here
      if (values_[i].vt != VT_LPSTR || values_[i].pszVal == nullptr) continue;
      texts[i] = WideStr(true, codePage_, values_[i].pszVal);
      values[i].vt = VT_LPWSTR;
      values[i].pwszVal = const_cast<LPWSTR>(texts[i].GetStr());
    }
    written = storage->WriteMultiple(count_, specs_, values, kFirstNewNameId);
    delete[] values;
    delete[] texts;
  }
  if (FAILED(written)) return written;
  // What is written only when the storage goes would fail unseen.
  const HRESULT committed = storage->Commit(STGC_DEFAULT);
  return FAILED(committed) ? committed : written;
}

// ---- contexts ----

PropertyReadContext::PropertyReadContext(const WideStr& path, const FMTID& fmtid) {
  void* object = nullptr;
  result_ = StgOpenStorageEx(path.GetStr(), STGM_SHARE_DENY_WRITE | STGM_READ, STGFMT_ANY, 0, nullptr, nullptr,
                             IID_IPropertySetStorage, &object);
  if (FAILED(result_)) return;
  sets_ = static_cast<IPropertySetStorage*>(object);
  result_ = sets_->Open(fmtid, STGM_READ | STGM_SHARE_EXCLUSIVE, &storage_);
  if (FAILED(result_)) {
    storage_ = nullptr;
    return;
  }
  result_ = storage_->Enum(&enumerator_);
  if (FAILED(result_)) {
    enumerator_ = nullptr;
    return;
  }
  result_ = enumerator_->Reset();
  if (FAILED(result_)) return;
  TraceOpened(">read>", "source", path);
}

HRESULT PropertyReadContext::Fetch(PtrStore<PropertyDescArray>& descriptions, uint32_t& count,
                                   PropertyProcessing* processing) {
  count = 0;
  if (FAILED(result_)) return result_;
  if (enumerator_ == nullptr) return result_ = E_UNEXPECTED;
  for (;;) {
    auto* array = new (std::nothrow) PropertyDescArray();
    if (array == nullptr) return result_ = E_OUTOFMEMORY;
    uint32_t wanted = 0;
    bool last = false;
    result_ = array->Fetch(enumerator_, wanted, last, processing);
    if (wanted > 0 && !FAILED(result_)) {
      const unsigned before = descriptions.GetCount();
      descriptions.Append(array);
      if (descriptions.GetCount() == before) {
        delete array;
        return result_ = E_OUTOFMEMORY;
      }
      count += wanted;
    } else {
      delete array;
    }
    if (last || FAILED(result_)) break;
  }
  return result_;
}

HRESULT PropertyReadContext::Clear(PtrStore<PropertyDescArray>& descriptions) {
  for (auto* node = descriptions.Get(1); node != nullptr; node = node->next) {
    delete node->value;
    node->value = nullptr;
  }
  descriptions.Clear();
  return result_;
}

void PropertyReadContext::Close() {
  if (enumerator_ != nullptr) Trace(1, QivGuiBase::FmtArgs("%s <read<", Separator()));
  if (enumerator_ != nullptr) enumerator_->Release();
  if (storage_ != nullptr) storage_->Release();
  if (sets_ != nullptr) sets_->Release();
  enumerator_ = nullptr;
  storage_ = nullptr;
  sets_ = nullptr;
}

PropertyWriteContext::PropertyWriteContext(const WideStr& path, const FMTID& fmtid) {
  void* object = nullptr;
  result_ = StgOpenStorageEx(path.GetStr(), STGM_SHARE_EXCLUSIVE | STGM_READWRITE, STGFMT_ANY, 0, nullptr, nullptr,
                             IID_IPropertySetStorage, &object);
  if (FAILED(result_)) return;
  sets_ = static_cast<IPropertySetStorage*>(object);
  result_ = sets_->Open(fmtid, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &storage_);
  if (FAILED(result_)) {
    storage_ = nullptr;
    return;
  }
  TraceOpened(">write>", "target", path);
}

void PropertyWriteContext::Close() {
  if (storage_ != nullptr) {
    Trace(1, QivGuiBase::FmtArgs("%s <write<", Separator()));
    storage_->Release();
  }
  if (sets_ != nullptr) sets_->Release();
  storage_ = nullptr;
  sets_ = nullptr;
}

}  // namespace QivTP

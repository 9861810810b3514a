// Test helper: automation servers built on TypeWithoutInfo. A Recorder keeps what each call passed
// and answers with a prepared result or failure; a Collection hands out an enumerator over prepared
// elements through _NewEnum; a ValueObject answers its value property.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "plat/variant.h"
#include "qiv/gui/base/system/typewithoutinfo.h"

namespace QivTest {

// Reference counting and interface lookup for the servers; the object lives on the stack of the test
// and checks nothing leaks: its count must end where it began.
template <typename Base>
class Counted : public Base {
 public:
  using Base::Base;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IDispatchEx extends IDispatch, which extends IUnknown, so one pointer serves all three
    // requests.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx) {
      *object = static_cast<IDispatchEx*>(this);
      // The reference belongs to the caller, who must release it for the count to return to its
      // start.
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reaching 0 deletes nothing, because the object was not made with new; the count is there for
  // the test to read.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // The initial 1 stands for the test's own reference, so balanced calls end at 1, not 0.
  std::atomic<ULONG> refs{1};
};

// Serve decides by these ids: 2 fails, 1 and 3 answer. Changing an id here means changing it
// there.
inline const QivGuiBase::TypeWithoutInfo::Names kRecorderNames[] = {
    {1, u"Record", {u"First", u"Second", u"Third", u""}},
    {2, u"Fail", {u""}},
    {3, u"Items", {u""}},
    {0, u"", {u""}},
};

struct Argument {
  VARTYPE vt;
  // The signed value for VT_I4, VT_ERROR and VT_BOOL. For other types it is the raw eight bytes of
  // the value, which for a string is its address, so compare text instead.
  long long bits;
  std::u16string text;
};

struct Call {
  DISPID id;
  WORD kind;  // 1 Exec, 2 Get, 4 Put
  UINT count;
  // By the DISPPARAMS convention these ids belong to the first entries of the arguments, in the
  // same order.
  std::vector<DISPID> named;
  std::vector<Argument> arguments;  // in the array's order, last parameter first
};

class RecorderBase : public QivGuiBase::TypeWithoutInfo {
 public:
  // An answer that the test leaves alone stays VT_EMPTY. Whatever the test stores there is freed
  // by the destructor, so a string must be one that the recorder may own.
  RecorderBase() : TypeWithoutInfo(kRecorderNames) { VariantInit(&answer); }
  virtual ~RecorderBase() { VariantClear(&answer); }

  HRESULT Put(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
    return Serve(id, 4, params, result, exception, argError);
  }
  HRESULT Get(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
    return Serve(id, 2, params, result, exception, argError);
  }
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
    return Serve(id, 1, params, result, exception, argError);
  }

  std::vector<Call> calls;
  VARIANT answer;           // copied into the result of each successful call
  HRESULT failure = S_OK;   // answered by "Fail"
  // Both texts are borrowed and must stay valid while calls are made; each failure allocates fresh
  // copies. Null leaves the matching exception field null.
  const char16_t* source = nullptr;
  const char16_t* description = nullptr;
  UINT errorArgument = 0;

 private:
  // The call is recorded before its outcome is decided, so failing calls and unknown ids appear in
  // the list as well.
  HRESULT Serve(DISPID id, WORD kind, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) {
    Call call{id, kind, params != nullptr ? params->cArgs : 0, {}, {}};
    if (params != nullptr) {
      for (UINT i = 0; i < params->cNamedArgs; ++i) call.named.push_back(params->rgdispidNamedArgs[i]);
      for (UINT i = 0; i < params->cArgs; ++i) {
        const VARIANT& v = params->rgvarg[i];
        Argument a{v.vt, v.llVal, {}};
        // Taking the length from the BSTR keeps characters after an embedded null; a null BSTR is
        // recorded as empty text.
        if (v.vt == VT_BSTR && v.bstrVal != nullptr) a.text.assign(v.bstrVal, SysStringLen(v.bstrVal));
        // These types fill only the low bytes of the value, and the rest may hold leftovers, so
        // the narrow member is read again and sign-extended. VARIANT_TRUE is thus recorded as -1.
        if (v.vt == VT_I4 || v.vt == VT_ERROR) a.bits = v.lVal;
        if (v.vt == VT_BOOL) a.bits = v.boolVal;
        call.arguments.push_back(a);
      }
    }
    calls.push_back(call);
    if (id == 2) {
      if (exception != nullptr) {
        // The strings pass to the caller, who has to free them.
        exception->bstrSource = source != nullptr ? SysAllocString(source) : nullptr;
        exception->bstrDescription = description != nullptr ? SysAllocString(description) : nullptr;
      }
      if (argError != nullptr) *argError = errorArgument;
      return failure;
    }
    if (id != 1 && id != 3) return DISP_E_MEMBERNOTFOUND;
    // VariantCopy clears its target first, so the caller must pass an initialised VARIANT. It
    // duplicates strings, so the same answer can serve many calls.
    if (result != nullptr) VariantCopy(result, &answer);
    return S_OK;
  }
};
using Recorder = Counted<RecorderBase>;

// Unlike the Counted servers, this object lives on the heap and deletes itself at the last
// Release, so it must be created with new.
class Enumerator final : public IEnumVARIANT {
 public:
  explicit Enumerator(const std::vector<VARIANT>& items) {
    for (const VARIANT& item : items) {
      VARIANT copy;
      VariantInit(&copy);
      VariantCopy(&copy, &item);
      items_.push_back(copy);
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) {
      for (VARIANT& item : items_) VariantClear(&item);
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && next_ < items_.size()) {
      // The caller's slots are taken as raw memory: their old content is overwritten, not freed.
      VariantInit(&items[n]);
      VariantCopy(&items[n], &items_[next_++]);
      ++n;
    }
    if (fetched != nullptr) *fetched = n;
    // With three elements, Next(2) gives two and S_OK; a second Next(2) gives one and S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    next_ += count;
    // Skipping exactly to the end is still S_OK. Going further leaves the position past the end,
    // where Next delivers nothing until Reset.
    return next_ <= items_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

 private:
  std::vector<VARIANT> items_;
  size_t next_ = 0;
  std::atomic<ULONG> refs_{1};
};

inline const QivGuiBase::TypeWithoutInfo::Names kValueNames[] = {
    {DISPID_VALUE, u"Value", {u""}},
    {0, u"", {u""}},
};

// An object whose value property (DISPID_VALUE) answers the prepared value; it counts the reads.
class ValueBase : public QivGuiBase::TypeWithoutInfo {
 public:
  ValueBase() : TypeWithoutInfo(kValueNames) { VariantInit(&value); }
  virtual ~ValueBase() { VariantClear(&value); }
  HRESULT Get(DISPID id, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // Counted before the id is checked, so a read of an unknown id counts too.
    ++reads;
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(result, &value);
  }
  VARIANT value;
  int reads = 0;
};
using ValueObject = Counted<ValueBase>;

inline const QivGuiBase::TypeWithoutInfo::Names kCollectionNames[] = {
    {DISPID_NEWENUM, u"_NewEnum", {u""}},
    {0, u"", {u""}},
};

class CollectionBase : public QivGuiBase::TypeWithoutInfo {
 public:
  CollectionBase() : TypeWithoutInfo(kCollectionNames) {}
  HRESULT Get(DISPID id, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_NEWENUM) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_UNKNOWN;
    // The enumerator's initial reference passes to the result, so clearing that VARIANT releases
    // it. Each read makes a new enumerator that starts at the first element.
    result->punkVal = new Enumerator(items);
    return S_OK;
  }
  // The test clears these itself; enumerators already handed out hold their own copies.
  std::vector<VARIANT> items;  // not owned
};
using Collection = Counted<CollectionBase>;

}  // namespace QivTest

// The global-memory stream holder over the layer's global memory, and the MAPI message holder over
// stand-ins of an Outlook item (the Outlook stand-in's items offer no IMessage).
#include "qiv/etc/tp/source/tpmsgfile/holders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/commctrl.h"

namespace {

constexpr GUID kSomeClass = {0x01234567u, 0x89ABu, 0xCDEFu, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

// A null handle makes the holder create its own block, which Exit frees. A handle passed in is
// only borrowed, so its block has to outlive Exit. The third part shows what a refused handle
// leaves behind.
TEST(GlobalStream, ANewBlockGoesWithTheStreamAnExistingOneStaysItsOwners) {
  QivTP::GlobalStream made;
  // The cast picks the overload for a memory handle; Init also takes a stream pointer, and a bare
  // nullptr would not say which is meant.
  EXPECT_EQ(made.Init(HGLOBAL(nullptr)), S_OK);
  EXPECT_EQ(made.Append(kSomeClass), S_OK);
  HGLOBAL block = made.GetHandle();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(made.status, S_OK);
  EXPECT_EQ(GlobalSize(block), 16u);
  EXPECT_EQ(made.GetSize(), 16u);
  // Exit gives back the status it is passed, so a caller can clean up and return its own result in
  // one statement. S_FALSE is used because a fixed S_OK would not match it.
  EXPECT_EQ(made.Exit(S_FALSE), S_FALSE);
  // The handle value was copied before Exit, so it can still be asked about afterwards; a size of
  // 0 is how the freed block shows here.
  EXPECT_EQ(GlobalSize(block), 0u) << "freed with the stream";

  HGLOBAL owned = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(owned), "abcd", 4);
  GlobalUnlock(owned);
  QivTP::GlobalStream held;
  ASSERT_EQ(held.Init(owned), S_OK);
  // Writing from position 2 keeps "ab", overwrites "cd" and grows the block from 4 to 2 + 16 = 18
  // bytes.
  EXPECT_EQ(held.Seek(2), S_OK);
  EXPECT_EQ(held.Append(kSomeClass), S_OK) << "written from position 2";
  EXPECT_EQ(held.GetHandle(), owned);
  EXPECT_EQ(held.GetSize(), 18u);
  held.Exit(S_OK);
  ASSERT_EQ(GlobalSize(owned), 18u) << "left to its owner";
  // A GUID's first member is stored low byte first, so 0x01234567 begins with the bytes 67 45.
  // They follow directly on the two letters that were kept.
  EXPECT_EQ(std::memcmp(GlobalLock(owned), "ab\x67\x45", 4), 0);
  GlobalUnlock(owned);
  // GlobalFree returns null on success, which also shows that the block was still allocated after
  // the holder's Exit.
  EXPECT_EQ(GlobalFree(owned), nullptr);

  // The address of a local variable is no handle from GlobalAlloc. Init has to refuse it without
  // leaving a half-made holder: no stream, a null handle and size 0.
  int local = 0;
  QivTP::GlobalStream refused;
  EXPECT_EQ(refused.Init(HGLOBAL(&local)), E_INVALIDARG);
  EXPECT_EQ(refused.stream, nullptr);
  EXPECT_EQ(refused.GetHandle(), nullptr);
  EXPECT_EQ(refused.GetSize(), 0u);
}

// The first failure stays in the status. Later calls answer with it instead of touching the
// missing stream, so a caller may chain calls and look at the status once at the end.
TEST(GlobalStream, WithoutAStreamAppendAndSaveKeepTheStatus) {
  QivTP::GlobalStream none;
  EXPECT_EQ(none.Init(static_cast<IStream*>(nullptr)), E_POINTER);
  EXPECT_EQ(none.Append(kSomeClass), E_POINTER);
  EXPECT_EQ(none.Save(nullptr), E_POINTER);
  EXPECT_EQ(none.status, E_POINTER);
  EXPECT_EQ(none.Seek(0), E_POINTER);
  EXPECT_EQ(none.GetHandle(), nullptr);

  IStream* stream = nullptr;
  // TRUE ties the memory block to the stream, so the last Release frees both and the test has no
  // handle to free.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  QivTP::GlobalStream some;
  EXPECT_EQ(some.Init(stream), S_OK);
  // Release returns the references that remain. The 1 is the holder's, taken in Init, so the
  // stream stays usable below although the test has given up its own.
  EXPECT_EQ(stream->Release(), 1u) << "the holder keeps a reference of its own";
  // A null object is no error while there is a stream: the 16 bytes of an all-zero class
  // identifier are written, hence the size checked next.
  EXPECT_EQ(some.Save(nullptr), S_OK) << "a null object writes the null class";
  EXPECT_EQ(some.GetSize(), 16u);
  some.Exit(S_OK);
}

// A stream over a real one whose Stat fails or tells a size of 4 GiB; everything else goes through.
class OddStat final : public IStream {
 public:
  // The inner stream is borrowed without a reference, so it has to outlive this object.
  OddStat(IStream* inner, HRESULT stat, unsigned long long size) : inner_(inner), stat_(stat), size_(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // The two interfaces are answered with this object, not the inner one, so that a holder asking
    // for IStream still reaches the altered Stat. Other interfaces, and their reference counts,
    // are the inner stream's.
    if (riid == IID_IUnknown || riid == IID_IStream) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Reaching zero deletes nothing, because the object lives on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE Read(void* b, ULONG n, ULONG* r) override { return inner_->Read(b, n, r); }
  HRESULT STDMETHODCALLTYPE Write(const void* b, ULONG n, ULONG* w) override { return inner_->Write(b, n, w); }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* a) override { return inner_->Seek(m, o, a); }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER s) override { return inner_->SetSize(s); }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    // The size is filled in even when the call is to fail. A holder that ignored the result would
    // then report 7 instead of the block's 10, and the last case would catch it.
    stat->cbSize.QuadPart = size_;
    return stat_;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  IStream* inner_;
  HRESULT stat_;
  unsigned long long size_;
  ULONG refs_ = 1;
};

// GetSize answers in 32 bits. 0xFFFFFFFF is the largest size that fits, while 1 << 32 cut to 32
// bits would read as 0, so from there on the size of the memory block is used instead.
TEST(GlobalStream, GetSizeFallsBackToTheBlockWhenStatFailsOrTellsFourGiB) {
  IStream* inner = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &inner), S_OK);
  // Ten bytes make the block's size differ from the 7 that Stat tells, so each result shows which
  // source was used.
  ASSERT_EQ(inner->Write("0123456789", 10, nullptr), S_OK);
  struct Case {
    const char* what;
    HRESULT stat;
    unsigned long long size;
    uint32_t expected;
  } cases[] = {
      {"Stat tells the size", S_OK, 7, 7},
      {"just below 4 GiB", S_OK, 0xFFFFFFFFull, 0xFFFFFFFFu},
      {"4 GiB", S_OK, 1ull << 32, 10},
      {"more", S_OK, 5ull << 32, 10},
      {"Stat fails", STG_E_ACCESSDENIED, 7, 10},
  };
  for (const Case& c : cases) {
    // Each case wraps the same inner stream anew; nothing is written in the loop, so the block
    // stays at 10 bytes throughout.
    OddStat odd(inner, c.stat, c.size);
    QivTP::GlobalStream holder;
    ASSERT_EQ(holder.Init(&odd), S_OK);
    EXPECT_EQ(holder.GetSize(), c.expected) << c.what;
    holder.Exit(S_OK);
  }
  // This comes after the loop because each wrapper forwards to the inner stream without holding a
  // reference.
  inner->Release();
}

// ---- the MAPI message holder ----

class FakeMessage final : public IMessage {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // IMAPIProp and IUnknown are bases of IMessage, so one pointer serves all three identifiers.
    // IDispatch is not among them, which closes the route through an item's property for a bare
    // message.
    if (riid == IID_IUnknown || riid == IID_IMAPIProp || riid == IID_IMessage) {
      *object = static_cast<IMessage*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Nothing is deleted at zero; the tests read the count directly to see whether the holder's
  // references balance.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG, IMAPITable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenAttach(ULONG, LPCIID, ULONG, IAttach**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID, ULONG, ULONG*, IAttach**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG, ULONG_PTR, IMAPIProgress*, ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG, IMAPITable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG, _ADRLIST*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG) override { return E_NOTIMPL; }
  // The initial 1 stands for the test's own reference, so a balanced holder brings the count back
  // to 1.
  ULONG refs = 1;
};

// An item's automation object: property 0xF100 gives its message, or fails; with self it is a
// message itself too.
class FakeItem final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // These two are answered before self is consulted, so the item keeps its own identity and its
    // IDispatch even when it also passes for a message.
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    // The reference taken here is counted on the message, not on the item.
    if (self != nullptr) return self->QueryInterface(riid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    // Noted before any check, so a request that is then refused leaves its trace too.
    asked = member;
    if (member != 0xF100 || flags != DISPATCH_PROPERTYGET || mapi == nullptr) return DISP_E_MEMBERNOTFOUND;
    // The returned variant owns a reference, which the caller has to release. Without this AddRef
    // that release would take away the test's own.
    mapi->AddRef();
    result->vt = VT_UNKNOWN;
    result->punkVal = static_cast<IMessage*>(mapi);
    return S_OK;
  }
  FakeMessage* mapi = nullptr;
  FakeMessage* self = nullptr;
  DISPID asked = 0;
  ULONG refs = 1;
};

TEST(MapiMessageObject, HoldsTheItemsMessageOrTheObjectItself) {
  FakeMessage message;
  FakeItem item;
  item.mapi = &message;
  QivTP::MapiMessageObject holder;
  EXPECT_EQ(holder.Init(static_cast<IUnknown*>(&item)), S_OK);
  EXPECT_EQ(item.asked, 0xF100);
  EXPECT_EQ(holder.message, static_cast<IMessage*>(&message));
  // The count runs from 1 to 2 when Invoke hands the message out. The holder's own reference comes
  // on top, and the one from the variant has to go, which leaves 2.
  EXPECT_EQ(message.refs, 2u) << "one reference held, the intermediate one released";
  EXPECT_EQ(item.refs, 1u);
  EXPECT_EQ(holder.Exit(S_FALSE), S_FALSE);
  EXPECT_EQ(message.refs, 1u);

  // The same holder is used again after Exit, which therefore has to leave it fit for another
  // Init.
  EXPECT_EQ(holder.Init(static_cast<IUnknown*>(static_cast<IMessage*>(&message))), S_OK) << "a message itself";
  EXPECT_EQ(holder.message, static_cast<IMessage*>(&message));
  holder.Exit(S_OK);

  FakeItem both;
  // With mapi left null, Invoke answers DISP_E_MEMBERNOTFOUND. The query for IMessage then passes
  // through the item to the message behind self.
  both.self = &message;
  EXPECT_EQ(holder.Init(static_cast<IUnknown*>(&both)), S_OK) << "its 0xF100 fails: the object itself";
  EXPECT_EQ(holder.message, static_cast<IMessage*>(&message));
  holder.Exit(S_OK);

  FakeItem neither;
  EXPECT_EQ(holder.Init(static_cast<IUnknown*>(&neither)), E_NOINTERFACE);
  EXPECT_EQ(holder.message, nullptr);
  EXPECT_EQ(holder.Init(static_cast<IUnknown*>(nullptr)), E_POINTER);
  // Both counts are back at 1, so neither the successful rounds nor the refused ones have kept a
  // reference.
  EXPECT_EQ(message.refs, 1u);
  EXPECT_EQ(neither.refs, 1u);
}

// Init has to follow VT_BYREF chains down to an object pointer. Each successful row ends at the
// same item and so at the same message.
TEST(MapiMessageObject, VariantsAreFollowedByReferenceAndOtherTypesRefused) {
  FakeMessage message;
  FakeItem item;
  item.mapi = &message;
  IDispatch* itemPointer = &item;
  IUnknown* nullUnknown = nullptr;
  VARIANT dispatch{};
  dispatch.vt = VT_DISPATCH;
  dispatch.pdispVal = &item;
  VARIANT outer{};
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &dispatch;
  // Two hops: outermost refers to outer, which refers to the variant that holds the object.
  VARIANT outermost{};
  outermost.vt = VT_BYREF | VT_VARIANT;
  outermost.pvarVal = &outer;
  VARIANT byRef{};
  byRef.vt = VT_BYREF | VT_DISPATCH;
  byRef.ppdispVal = &itemPointer;
  VARIANT nullRef{};
  nullRef.vt = VT_BYREF | VT_UNKNOWN;
  // The reference itself is null here, so there is nothing to follow and the type is refused. In
  // refToNull below, the reference is good and the object it leads to is null, which gives
  // E_POINTER instead.
  nullRef.ppunkVal = nullptr;
  VARIANT refToNull{};
  refToNull.vt = VT_BYREF | VT_UNKNOWN;
  refToNull.ppunkVal = &nullUnknown;
  VARIANT text{};
  text.vt = VT_BSTR;
  text.bstrVal = nullptr;
  VARIANT loop{};
  loop.vt = VT_BYREF | VT_VARIANT;
  // Following this one never reaches an object, so Init has to limit how far it follows; otherwise
  // this case would not return.
  loop.pvarVal = &loop;
  struct Case {
    const char* what;
    VARIANT* value;
    HRESULT expected;
  } cases[] = {
      {"an object", &dispatch, S_OK},
      {"a reference to a variant", &outer, S_OK},
      {"references to references", &outermost, S_OK},
      {"a reference to an object", &byRef, S_OK},
      {"a null reference", &nullRef, DISP_E_TYPEMISMATCH},
      {"a reference to a null object", &refToNull, E_POINTER},
      {"a text", &text, DISP_E_TYPEMISMATCH},
      {"no variant", nullptr, DISP_E_TYPEMISMATCH},
      {"a variant that refers to itself", &loop, DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    QivTP::MapiMessageObject holder;
    EXPECT_EQ(holder.Init(c.value), c.expected) << c.what;
    // The message is set exactly when Init succeeds, so callers may test either one.
    EXPECT_EQ(holder.message != nullptr, SUCCEEDED(c.expected)) << c.what;
    holder.Exit(S_OK);
  }
  EXPECT_EQ(message.refs, 1u);
}

}  // namespace

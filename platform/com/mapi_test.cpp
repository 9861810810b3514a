#include "plat/mapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "plat/error.h"
#include "plat/module.h"

namespace {

template <typename Function>
Function ProcAs(FARPROC proc) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

struct PropDeleter {
  void operator()(QivPlat::IMemoryMapiProp* prop) const { prop->Release(); }
};

struct Freed {
  void* buffer = nullptr;
  ~Freed() { MAPIFreeBuffer(buffer); }
};

TEST(MapiBuffers, ChainIsFreedWithItsRootAndRefusesOtherPointers) {
  void* root = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(32, &root), S_OK);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(root) % 16, 0u);
  EXPECT_EQ(static_cast<BYTE*>(root)[31], 0);
  void* more = nullptr;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(MAPIAllocateMore(100, root, &more), S_OK);
    std::memset(more, 0xAB, 100);
  }
  // A block that is not a root carries no chain and frees nothing.
  void* ignored = reinterpret_cast<void*>(1);
  EXPECT_EQ(MAPIAllocateMore(8, more, &ignored), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(ignored, nullptr);
  EXPECT_EQ(MAPIFreeBuffer(more), static_cast<ULONG>(MAPI_E_INVALID_PARAMETER));
  EXPECT_EQ(MAPIFreeBuffer(root), 0u);  // the sanitizer's leak check sees the chain go with it
  EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
  EXPECT_EQ(MAPIAllocateBuffer(8, nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(MAPIAllocateBuffer(0xFFFFFFFFu, &root), MAPI_E_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(root, nullptr);
}

TEST(MapiBuffers, Mapi32ExportsThemByNameAndOrdinal) {
  const HMODULE mapi = LoadLibraryA("mapi32.dll");
  ASSERT_NE(mapi, nullptr);
  auto allocate = ProcAs<LPMAPIALLOCATEBUFFER>(GetProcAddress(mapi, reinterpret_cast<LPCSTR>(13)));
  auto release = ProcAs<LPMAPIFREEBUFFER>(GetProcAddress(mapi, reinterpret_cast<LPCSTR>(17)));
  auto more = ProcAs<LPMAPIALLOCATEMORE>(GetProcAddress(mapi, "MAPIAllocateMore"));
  ASSERT_NE(allocate, nullptr);
  ASSERT_NE(release, nullptr);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(allocate, &MAPIAllocateBuffer);
  void* root = nullptr;
  ASSERT_EQ(allocate(16, &root), S_OK);
  void* child = nullptr;
  EXPECT_EQ(more(16, root, &child), S_OK);
  EXPECT_EQ(release(root), 0u);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(mapi, reinterpret_cast<LPCSTR>(14)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(mapi));
}

SPropTagArray* Tags(Freed& holder, std::initializer_list<ULONG> tags) {
  MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(tags.size())), &holder.buffer);
  auto* list = static_cast<SPropTagArray*>(holder.buffer);
  for (ULONG tag : tags) list->aulPropTag[list->cValues++] = tag;
  return list;
}

TEST(MemoryMapiProp, StoresCopiesAndAnswersMissingTagsAsErrors) {
  std::unique_ptr<QivPlat::IMemoryMapiProp, PropDeleter> prop(QivPlat::CreateMemoryMapiProp());
  char16_t subject[] = u"Quarterly \u00e9";
  BYTE bytes[] = {1, 2, 3};
  LPWSTR words[] = {const_cast<LPWSTR>(u"a"), const_cast<LPWSTR>(u"bc")};
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_SUBJECT;
  values[0].Value.lpszW = subject;
  values[1].ulPropTag = PR_ENTRYID;
  values[1].Value.bin = SBinary{3, bytes};
  values[2].ulPropTag = PROP_TAG(PT_MV_UNICODE, 0x6001);
  values[2].Value.MVszW = SWStringArray{2, words};
  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(prop->SetProps(3, values, &problems), S_OK);
  EXPECT_EQ(problems, nullptr);
  subject[0] = u'X';  // the object holds its own copy
  bytes[0] = 9;

  Freed tags;
  ULONG count = 0;
  LPSPropValue got = nullptr;
  ASSERT_EQ(prop->GetProps(Tags(tags, {PR_SUBJECT, PR_ENTRYID, PROP_TAG(PT_LONG, 0x0E07),
                                       PROP_TAG(PT_UNSPECIFIED, 0x6001), PROP_TAG(PT_UNSPECIFIED, 0x0037)}),
                           MAPI_UNICODE, &count, &got),
            MAPI_W_ERRORS_RETURNED);
  Freed gotHolder{got};
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(std::u16string(got[0].Value.lpszW), u"Quarterly \u00e9");
  EXPECT_EQ(got[1].Value.bin.cb, 3u);
  EXPECT_EQ(got[1].Value.bin.lpb[0], 1);
  EXPECT_EQ(got[2].ulPropTag, PROP_TAG(PT_ERROR, 0x0E07));
  EXPECT_EQ(got[2].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(got[3].ulPropTag, PROP_TAG(PT_MV_UNICODE, 0x6001));
  EXPECT_EQ(std::u16string(got[3].Value.MVszW.lppszW[1]), u"bc");
  EXPECT_EQ(got[4].ulPropTag, PR_SUBJECT);

  // Without MAPI_UNICODE an unspecified string comes in the ANSI code page.
  Freed narrowTags;
  ULONG narrowCount = 0;
  LPSPropValue narrow = nullptr;
  ASSERT_EQ(prop->GetProps(Tags(narrowTags, {PROP_TAG(PT_UNSPECIFIED, 0x0037)}), 0, &narrowCount, &narrow), S_OK);
  Freed narrowHolder{narrow};
  EXPECT_EQ(narrow[0].ulPropTag, PROP_TAG(PT_STRING8, 0x0037));
  EXPECT_EQ(std::string(narrow[0].Value.lpszA), "Quarterly \xe9");

  LPSPropTagArray list = nullptr;
  ASSERT_EQ(prop->GetPropList(0, &list), S_OK);
  EXPECT_EQ(list->cValues, 3u);
  MAPIFreeBuffer(list);

  Freed gone;
  ASSERT_EQ(prop->DeleteProps(Tags(gone, {PR_ENTRYID, PROP_TAG(PT_LONG, 0x0E07)}), &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_NOT_FOUND);
  MAPIFreeBuffer(problems);
  ASSERT_EQ(prop->GetPropList(0, &list), S_OK);
  EXPECT_EQ(list->cValues, 2u);
  MAPIFreeBuffer(list);
}

TEST(MemoryMapiProp, NamedPropertiesAreMadeOnlyWithCreate) {
  std::unique_ptr<QivPlat::IMemoryMapiProp, PropDeleter> prop(QivPlat::CreateMemoryMapiProp());
  GUID set = {0x00020329u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  MAPINAMEID byName{&set, MNID_STRING, {}};
  byName.Kind.lpwstrName = const_cast<LPWSTR>(u"Keywords");
  MAPINAMEID byId{&set, MNID_ID, {}};
  byId.Kind.lID = 0x8520;
  LPMAPINAMEID names[] = {&byName, &byId};
  LPSPropTagArray tags = nullptr;
  ASSERT_EQ(prop->GetIDsFromNames(2, names, 0, &tags), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(PROP_TYPE(tags->aulPropTag[0]), PT_ERROR);
  MAPIFreeBuffer(tags);
  ASSERT_EQ(prop->GetIDsFromNames(2, names, MAPI_CREATE, &tags), S_OK);
  EXPECT_EQ(PROP_ID(tags->aulPropTag[0]), 0x8000u);
  EXPECT_EQ(PROP_ID(tags->aulPropTag[1]), 0x8001u);
  LPSPropTagArray again = nullptr;
  ASSERT_EQ(prop->GetIDsFromNames(1, &names[1], 0, &again), S_OK);
  EXPECT_EQ(again->aulPropTag[0], tags->aulPropTag[1]);
  MAPIFreeBuffer(again);

  ULONG count = 0;
  LPMAPINAMEID* found = nullptr;
  ASSERT_EQ(prop->GetNamesFromIDs(&tags, nullptr, 0, &count, &found), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(found[0]->ulKind, MNID_STRING);
  EXPECT_EQ(std::u16string(found[0]->Kind.lpwstrName), u"Keywords");
  EXPECT_EQ(found[1]->Kind.lID, 0x8520);
  EXPECT_TRUE(*found[1]->lpguid == set);
  MAPIFreeBuffer(found);
  MAPIFreeBuffer(tags);
}

TEST(MemoryMapiProp, FailuresAndLastErrorAreTheTestsToSet) {
  std::unique_ptr<QivPlat::IMemoryMapiProp, PropDeleter> prop(QivPlat::CreateMemoryMapiProp());
  prop->FailCall(QivPlat::MapiPropCall::SaveChanges, MAPI_E_OBJECT_CHANGED);
  EXPECT_EQ(prop->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);
  EXPECT_EQ(prop->SaveChanges(KEEP_OPEN_READWRITE), S_OK) << "a failure counts once";
  EXPECT_EQ(prop->SaveCount(), 1u);

  LPMAPIERROR error = nullptr;
  EXPECT_EQ(prop->GetLastError(MAPI_E_OBJECT_CHANGED, MAPI_UNICODE, &error), S_OK);
  EXPECT_EQ(error, nullptr) << "no text set, no block";
  prop->SetLastErrorText("Der Vorgang schl\xc3\xa4gt fehl.", "Store", true);
  EXPECT_EQ(prop->GetLastError(MAPI_E_OBJECT_CHANGED, MAPI_UNICODE, &error), MAPI_E_BAD_CHARWIDTH);
  ASSERT_EQ(prop->GetLastError(MAPI_E_OBJECT_CHANGED, 0, &error), S_OK);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error->lpszError), "Der Vorgang schl\xe4gt fehl.");
  EXPECT_EQ(std::string(error->lpszComponent), "Store");
  MAPIFreeBuffer(error);
  prop->SetLastErrorText("Busy", "", false);
  ASSERT_EQ(prop->GetLastError(MAPI_E_BUSY, MAPI_UNICODE, &error), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<LPWSTR>(error->lpszError)), u"Busy");
  MAPIFreeBuffer(error);
}

}  // namespace

// Error objects and the per-thread error object.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "plat/variant.h"

namespace {

// Checks that an error object set on one thread is invisible to another, that reading it empties
// the slot, and that its texts come back unchanged. MakeError builds the objects through the
// creating interface, and Text turns a BSTR into a string that can be compared, with null read as
// empty.
std::u16string Text(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

// The caller owns the returned reference; the one from CreateErrorInfo is dropped here.
IErrorInfo* MakeError(const char16_t* source, const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetSource(const_cast<LPOLESTR>(source));
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  return info;
}

TEST(ErrorInfo, BelongsToTheThreadAndIsHandedOverOnce) {
  IErrorInfo* info = MakeError(u"Word", u"Document not found.");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  // The thread's slot holds its own reference, so the object survives this.
  info->Release();

  // Another thread sees none of it.
  HRESULT other = S_OK;
  std::thread([&] {
    IErrorInfo* none = nullptr;
    other = GetErrorInfo(0, &none);
  }).join();
  EXPECT_EQ(other, S_FALSE);

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  BSTR source = nullptr;
  BSTR description = nullptr;
  BSTR help = nullptr;
  EXPECT_EQ(got->GetSource(&source), S_OK);
  EXPECT_EQ(got->GetDescription(&description), S_OK);
  EXPECT_EQ(got->GetHelpFile(&help), S_OK);
  EXPECT_EQ(Text(source), u"Word");
  EXPECT_EQ(Text(description), u"Document not found.");
  // Compared directly, since Text would not tell a null string from an empty one.
  EXPECT_EQ(help, nullptr);
  SysFreeString(source);
  SysFreeString(description);
  got->Release();

  IErrorInfo* again = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);

  // A thread that ends with an error object set releases it (LeakSanitizer sees the rest).
  std::thread([] {
    IErrorInfo* left = MakeError(u"a", u"b");
    SetErrorInfo(0, left);
    left->Release();
  }).join();
}

}  // namespace

// Texts of automation exceptions: source and description, the deferred fill-in, and the strings
// always freed.
#include "qiv/gui/base/diagnostics/oleerror.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QivGuiBase::FetchMessageText;

// Built from pointer and length, so a NUL kept inside the text would make a comparison fail.
std::u16string W(const QivGuiBase::WideStr& text) { return std::u16string(text.GetStr(), text.GetLen()); }

// Sets only the description, as a new string that FetchMessageText has to free. Its full stop
// shows that deferred text is cleaned too.
HRESULT STDMETHODCALLTYPE FillIn(EXCEPINFO* exception) {
  exception->bstrDescription = SysAllocString(u"Filled in later.");
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FailingFillIn(EXCEPINFO*) { return E_FAIL; }

// In the last row both parts clean to nothing and, with no fill-in and no object, the result stays
// empty.
TEST(FetchMessageText, SourceAndDescription) {
  struct Case {
    const char16_t* source;
    const char16_t* description;
    const char16_t* expected;
  } cases[] = {
      {u"Word", u"Document not found.", u"Word: Document not found"},
      {nullptr, u"Document not found.", u"Document not found"},
      {u" Word ", nullptr, u"Word"},
      {u"  ", u"?!", u""},
  };
  for (const Case& c : cases) {
    EXCEPINFO exception{};
    exception.bstrSource = c.source != nullptr ? SysAllocString(c.source) : nullptr;
    exception.bstrDescription = c.description != nullptr ? SysAllocString(c.description) : nullptr;
    // The help file does not enter the text; it is set so that its release can be checked.
    exception.bstrHelpFile = SysAllocString(u"help.chm");
    EXPECT_EQ(W(FetchMessageText(exception, nullptr)), c.expected);
    EXPECT_EQ(exception.bstrSource, nullptr);
    EXPECT_EQ(exception.bstrDescription, nullptr);
    EXPECT_EQ(exception.bstrHelpFile, nullptr);
  }
  // The text ends at its first NUL.
  EXCEPINFO embedded{};
  // SysAllocString would stop at the NUL, so the length is given: C, u, t, NUL, h, e, r, e make 8.
  embedded.bstrDescription = SysAllocStringLen(u"Cut\0here", 8);
  EXPECT_EQ(W(FetchMessageText(embedded, nullptr)), u"Cut");
}

TEST(FetchMessageText, DeferredFillIn) {
  EXCEPINFO exception{};
  exception.pfnDeferredFillIn = FillIn;
  EXPECT_EQ(W(FetchMessageText(exception, nullptr)), u"Filled in later");
  EXPECT_EQ(exception.pfnDeferredFillIn, nullptr);
  EXPECT_EQ(exception.bstrDescription, nullptr);
  EXCEPINFO failing{};
  failing.pfnDeferredFillIn = FailingFillIn;
  EXPECT_EQ(W(FetchMessageText(failing, nullptr)), u"");
  // A text already present needs no fill-in.
  EXCEPINFO present{};
  present.bstrSource = SysAllocString(u"Outlook");
  present.pfnDeferredFillIn = FillIn;
  EXPECT_EQ(W(FetchMessageText(present, nullptr)), u"Outlook");
  // FillIn returns S_OK, after which its pointer would be cleared, so a pointer still set shows
  // that it was not called.
  EXPECT_NE(present.pfnDeferredFillIn, nullptr);
}

}  // namespace

// The ribbon picture object over real bitmaps of the platform layer: its interfaces, its handle as
// the host reads it, and what becomes of an owned or a kept bitmap.
#include "clients/office/ribbon/ribbonpicture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/variant.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using OxAddIn::LoadedRibbonImage;

// The list is a function-local static and so outlives a single test; SetUp empties it before each
// one.
std::vector<std::string>& PictureLines() {
  static std::vector<std::string> lines;
  return lines;
}
// The trace takes a plain function pointer, which cannot carry state, so the lines go to the
// shared list.
bool RecordPictureLine(const char* line) {
  PictureLines().push_back(line);
  return true;
}
// Counts lines and not occurrences: a line that holds the text twice adds 1.
size_t PictureTraced(const std::string& part) {
  size_t n = 0;
  for (const std::string& l : PictureLines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

// With no buffer GetObjectW returns the size it would need, which is nonzero for a live bitmap and
// 0 once the handle has been deleted.
bool BitmapAlive(HBITMAP bitmap) { return GetObjectW(bitmap, 0, nullptr) != 0; }

// Routes trace output into the list for the length of one test. TearDown removes the handler so
// that later tests do not write into it.
class RibbonPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    PictureLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordPictureLine);
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
};

// Follows one owned bitmap through its whole life. Create gives one reference and three successful
// QueryInterface calls add three, so the bitmap must survive three Release calls and go with the
// fourth.
TEST_F(RibbonPicture, AnswersAsAPictureAndAsAnAutomationObject) {
  HBITMAP bitmap = CreateBitmap(32, 32, 1, 32, nullptr);
  ASSERT_NE(bitmap, nullptr);
  LoadedRibbonImage* picture = LoadedRibbonImage::Create(bitmap, true);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(PictureTraced("|PICT|bitmap     |"), 1u);
  EXPECT_EQ(PictureTraced("|owned|"), 1u);

  IPicture* asPicture = nullptr;
  ASSERT_EQ(picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&asPicture)), S_OK);
  IDispatch* asDispatch = nullptr;
  ASSERT_EQ(picture->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&asDispatch)), S_OK);
  IUnknown* asUnknown = nullptr;
  // Asked through the IPicture side on purpose: the answer must still equal the pointer got
  // through IDispatch, or COM identity would be broken.
  ASSERT_EQ(asPicture->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&asUnknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(asUnknown), static_cast<void*>(asDispatch));
  // A non-null start value shows that the failing query really clears the output.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(picture->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(picture->QueryInterface(IID_IPicture, nullptr), E_POINTER);

  // The host reads the handle as 32 bits and uses it as the bitmap.
  OLE_HANDLE handle = 0;
  ASSERT_EQ(asPicture->get_Handle(&handle), S_OK);
  const HBITMAP back = reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(handle));
  EXPECT_EQ(back, bitmap);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(back, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmWidth, 32);
  SHORT type = 0;
  EXPECT_EQ(asPicture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  // Starts at 7 so that the 0 expected below must have been written by the call.
  DWORD attributes = 7;
  EXPECT_EQ(asPicture->get_Attributes(&attributes), S_OK);
  EXPECT_EQ(attributes, 0u);
  EXPECT_EQ(asPicture->get_Handle(nullptr), E_POINTER);
  EXPECT_EQ(asPicture->get_Type(nullptr), E_POINTER);
  EXPECT_EQ(asPicture->get_Attributes(nullptr), E_POINTER);
  OLE_HANDLE palette = 0;
  LONG size = 0;
  EXPECT_EQ(asPicture->get_hPal(&palette), E_NOTIMPL);
  EXPECT_EQ(asPicture->get_Width(&size), E_NOTIMPL);
  EXPECT_EQ(asPicture->get_Height(&size), E_NOTIMPL);
  EXPECT_EQ(asPicture->Render(nullptr, 0, 0, 1, 1, 0, 0, 1, 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(asPicture->SaveAsFile(nullptr, FALSE, &size), E_NOTIMPL);

  // Automation: "GetHbitmap" by name gives id 0, and the call the handle's low 32 bits.
  OLECHAR name[] = u"gethbitmap";
  LPOLESTR names[] = {name};
  DISPID id = -1;
  ASSERT_EQ(asDispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 0);
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(asDispatch->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, handle);
  // Counted before the next call, because Exec traces ahead of its check for a null result and
  // could add a second line.
  EXPECT_EQ(PictureTraced("|PICT| GetHbitmap"), 1u);
  EXPECT_EQ(asDispatch->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(asDispatch->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // Exec has no E_INVALIDARG of its own, so a property read is turned down by the base class's
  // Invoke.
  EXPECT_EQ(asDispatch->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            E_INVALIDARG);

  asUnknown->Release();
  asDispatch->Release();
  asPicture->Release();
  // The reference from Create is still held here, so the bitmap must be alive and no deletion
  // traced.
  EXPECT_TRUE(BitmapAlive(bitmap));
  EXPECT_EQ(PictureTraced("|deleted|"), 0u);
  picture->Release();
  EXPECT_FALSE(BitmapAlive(bitmap));
  EXPECT_EQ(PictureTraced("|deleted|"), 1u);
}

// Runs for both kinds of ownership, since the null check in the constructor and destructor comes
// before the look at owned_. The handle starts at 99 so that the expected 0 must come from
// get_Handle.
TEST_F(RibbonPicture, ANullBitmapTracesNothingAndAnswersHandleZero) {
  for (bool owned : {true, false}) {
    SCOPED_TRACE(owned);
    PictureLines().clear();
    LoadedRibbonImage* picture = LoadedRibbonImage::Create(nullptr, owned);
    ASSERT_NE(picture, nullptr);
    OLE_HANDLE handle = 99;
    EXPECT_EQ(picture->get_Handle(&handle), S_OK);
    EXPECT_EQ(handle, 0u);
    picture->Release();
    EXPECT_EQ(PictureTraced("|PICT|bitmap"), 0u);
  }
}

// Two pictures share one bitmap that neither owns. Whichever is released first, the bitmap must
// outlive both, and each picture traces its own start and end.
TEST_F(RibbonPicture, PicturesReferringToAKeptBitmapGoInEitherOrder) {
  HBITMAP kept = CreateBitmap(16, 16, 1, 24, nullptr);
  ASSERT_NE(kept, nullptr);
  for (bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst);
    PictureLines().clear();
    LoadedRibbonImage* a = LoadedRibbonImage::Create(kept, false);
    LoadedRibbonImage* b = LoadedRibbonImage::Create(kept, false);
    // The bar in front of the word matters: the line for stop referencing has a blank there and
    // would not be counted.
    EXPECT_EQ(PictureTraced("|referencing|"), 2u);
    (firstGoesFirst ? a : b)->Release();
    EXPECT_TRUE(BitmapAlive(kept));
    (firstGoesFirst ? b : a)->Release();
    EXPECT_TRUE(BitmapAlive(kept));
    EXPECT_EQ(PictureTraced("|stop referencing|"), 2u);
    EXPECT_EQ(PictureTraced("|deleted|"), 0u);
  }
  // Success here both cleans up and shows that the pictures left the bitmap undeleted.
  EXPECT_TRUE(DeleteObject(kept));
}

// The destructor's DeleteObject fails on a handle that is already gone. The release must still
// finish, leaving one failure line and no line that claims a deletion.
TEST_F(RibbonPicture, AnOwnedBitmapThatCannotBeDeletedIsTraced) {
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 1, nullptr);
  LoadedRibbonImage* picture = LoadedRibbonImage::Create(bitmap, true);
  ASSERT_NE(picture, nullptr);
  // Somebody else deleted it meanwhile.
  ASSERT_TRUE(DeleteObject(bitmap));
  picture->Release();
  EXPECT_EQ(PictureTraced("|unable to delete|"), 1u);
  EXPECT_EQ(PictureTraced("|deleted|"), 0u);
}

}  // namespace

// Pictures over bitmaps as a host reads them: by IPicture and by automation, owning or referring.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plat/error.h"
#include "plat/picture.h"

namespace {

// At 32 bits a pixel the rows need no padding, so width * height * 4 bytes suffice: 96 by 48 takes
// 18432. CreateBitmap copies them, and the vector may go when the function returns.
HBITMAP OlePictureBitmap(int width, int height) {
  const std::vector<uint8_t> bits(static_cast<size_t>(width * height * 4), 0x7F);
  return CreateBitmap(width, height, 1, 32, bits.data());
}

// A property read through automation, as a host that only has IDispatch reads it.
VARIANT OlePictureGet(IDispatch* picture, const char16_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // The id found by name goes straight into Invoke, so each read tests both steps. A failed check
  // is recorded and the helper goes on, since it has to return a value.
  EXPECT_EQ(picture->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "no member named so";
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(picture->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  // The properties come back as plain integers, so callers need not clear the variant.
  return result;
}

// Runs once referring and once owning. The reads are the same in both rounds; only the fate of the
// bitmap after the last Release differs.
TEST(OlePicture, ABitmapPictureAnswersItsHandleTypeAndSizeOnBothFaces) {
  for (const BOOL own : {FALSE, TRUE}) {
    HBITMAP bitmap = OlePictureBitmap(96, 48);
    ASSERT_NE(bitmap, nullptr);
    // Creation refuses larger handles with E_INVALIDARG; checked here, such a handle is told apart
    // from a failure of the picture itself.
    ASSERT_LT(reinterpret_cast<uintptr_t>(bitmap), uintptr_t{1} << 31);
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof(desc);
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = bitmap;
    IDispatch* automation = nullptr;
    ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IDispatch, own, reinterpret_cast<void**>(&automation)), S_OK);
    ASSERT_NE(automation, nullptr);
    VARIANT handle = OlePictureGet(automation, u"Handle");
    ASSERT_EQ(handle.vt, VT_I4);
    // Going through uint32_t keeps the widening to uintptr_t from extending a sign bit.
    EXPECT_EQ(static_cast<uintptr_t>(static_cast<uint32_t>(handle.lVal)), reinterpret_cast<uintptr_t>(bitmap));
    // The lower-case name shows that members are found whatever their case.
    VARIANT type = OlePictureGet(automation, u"type");
    ASSERT_EQ(type.vt, VT_I2);
    EXPECT_EQ(type.iVal, PICTYPE_BITMAP);
    VARIANT width = OlePictureGet(automation, u"Width");
    EXPECT_EQ(width.lVal, 2540) << "an inch";
    VARIANT height = OlePictureGet(automation, u"Height");
    // Half of 96 pixels is half an inch: 48 * 2540 / 96 = 1270.
    EXPECT_EQ(height.lVal, 1270);

    IPicture* picture = nullptr;
    ASSERT_EQ(automation->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&picture)), S_OK);
    OLE_HANDLE raw = 0;
    EXPECT_EQ(picture->get_Handle(&raw), S_OK);
    EXPECT_EQ(static_cast<uintptr_t>(raw), reinterpret_cast<uintptr_t>(bitmap));
    SHORT kind = 0;
    EXPECT_EQ(picture->get_Type(&kind), S_OK);
    EXPECT_EQ(kind, PICTYPE_BITMAP);
    IDispatch* again = nullptr;
    EXPECT_EQ(picture->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(&again)), S_OK);
    // Going from IDispatch to IPicture and back must end at the same pointer.
    EXPECT_EQ(again, automation);
    again->Release();
    picture->Release();
    // Three references were taken and two are already released, so 0 here shows that neither
    // creation nor QueryInterface left one over.
    EXPECT_EQ(automation->Release(), 0u);
    // An owning picture took the bitmap along; a referring one left it to its owner.
    BITMAP info{};
    // GetObjectW gives 0 for a handle that has been deleted. Only the referring round deletes the
    // bitmap itself, as the owning picture has already done so.
    EXPECT_EQ(GetObjectW(bitmap, sizeof(info), &info) != 0, own == FALSE) << own;
    if (own == FALSE) {
      EXPECT_TRUE(DeleteObject(bitmap));
    }
  }
}

// Covers the edges of creation: a null bitmap, no description at all, an unsupported kind, an
// unsupported interface and no place for the result.
TEST(OlePicture, ANullBitmapGivesAnEmptyPictureAndOtherKindsAreRefused) {
  for (const BOOL own : {FALSE, TRUE}) {
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof(desc);
    desc.picType = PICTYPE_BITMAP;
    IDispatch* automation = nullptr;
    ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IDispatch, own, reinterpret_cast<void**>(&automation)), S_OK);
    VARIANT handle = OlePictureGet(automation, u"Handle");
    EXPECT_EQ(handle.lVal, 0);
    VARIANT type = OlePictureGet(automation, u"Type");
    EXPECT_EQ(type.iVal, PICTYPE_NONE);
    EXPECT_EQ(OlePictureGet(automation, u"Width").lVal, 0);
    EXPECT_EQ(automation->Release(), 0u);
  }
  IPicture* uninitialized = nullptr;
  ASSERT_EQ(OleCreatePictureIndirect(nullptr, IID_IPicture, FALSE, reinterpret_cast<void**>(&uninitialized)), S_OK);
  SHORT kind = 0;
  EXPECT_EQ(uninitialized->get_Type(&kind), S_OK);
  EXPECT_EQ(kind, PICTYPE_UNINITIALIZED);
  uninitialized->Release();

  PICTDESC icon{};
  icon.cbSizeofstruct = sizeof(icon);
  icon.picType = PICTYPE_ICON;
  // The pointer starts out as something other than null, so finding null afterwards proves that
  // the refused call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(OleCreatePictureIndirect(&icon, IID_IDispatch, FALSE, &object), E_NOTIMPL);
  EXPECT_EQ(object, nullptr);
  PICTDESC bitmap{};
  bitmap.cbSizeofstruct = sizeof(bitmap);
  bitmap.picType = PICTYPE_BITMAP;
  EXPECT_EQ(OleCreatePictureIndirect(&bitmap, IID_IStream, FALSE, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(OleCreatePictureIndirect(&bitmap, IID_IDispatch, FALSE, nullptr), E_POINTER);
  // Automation is read-only and has no other members.
  IDispatch* automation = nullptr;
  ASSERT_EQ(OleCreatePictureIndirect(&bitmap, IID_IDispatch, FALSE, reinterpret_cast<void**>(&automation)), S_OK);
  // Starts at 0 so that DISPID_UNKNOWN can only have been written by the call. Render is a method
  // of IPicture and has no name in automation.
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Render")};
  EXPECT_EQ(automation->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // A property put lacks the property get flag and is refused before the member number is looked
  // at, even for a member that exists.
  EXPECT_EQ(automation->Invoke(DISPID_PICT_HANDLE, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  automation->Release();
}

}  // namespace

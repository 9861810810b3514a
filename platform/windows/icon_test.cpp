// Icons and cursors: made, copied, described and drawn; read from resource groups and .ico files;
// image lists with their masks and their stream form; memory streams; the association object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/commctrl.h"
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "plat/shellapi.h"
#include "plat/shlwapi.h"

namespace {

// Ends in a slash, so a file name is appended directly.
const std::string kIcons = std::string(QIV_SOURCE_DIR) + "/platform/testing/data/icons/";

// Widens byte by byte without decoding, so it suits ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Reads one pixel through a temporary memory DC; y counts from the top row. The bitmap must not be
// selected into another DC at that moment, because a bitmap can be in only one.
COLORREF Pixel(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF c = GetPixel(dc, x, y);
  // Putting the old bitmap back releases the caller's, which can then be deleted or selected
  // elsewhere.
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

// An icon drawn onto a grey square.
COLORREF Drawn(HICON icon, int x, int y, int size) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(size, size, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  // Mid-grey tells the outcomes apart: a transparent pixel leaves 128, an opaque one replaces it,
  // and an inverting one gives 255 - 128 = 127.
  HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
  HGDIOBJ oldBrush = SelectObject(dc, grey);
  PatBlt(dc, 0, 0, size, size, PATCOPY);
  SelectObject(dc, oldBrush);
  DeleteObject(grey);
  // A width and height of 0 without DI_DEFAULTSIZE draw the icon at its own size, so coordinates
  // in the target match those in the icon.
  EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  const COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  return c;
}

// Builds a colour bitmap and a mask by hand, then follows their pixels through creation, drawing,
// copying and GetIconInfo. The second half does the same for a cursor made from raw bit planes.
TEST(IconHandles, MadeCopiedDescribedAndDrawnThroughTheirMask) {
  HBITMAP colour = CreateBitmap(4, 4, 1, 32, nullptr);
  HBITMAP mask = CreateBitmap(4, 4, 1, 1, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, colour);
  // A bitmap created without bits has undefined contents, so both are cleared first. In the mask,
  // black (0) means opaque.
  PatBlt(dc, 0, 0, 4, 4, BLACKNESS);
  SetPixel(dc, 1, 1, RGB(255, 0, 0));
  // Selecting the mask also releases the colour bitmap from the DC.
  SelectObject(dc, mask);
  PatBlt(dc, 0, 0, 4, 4, BLACKNESS);
  SetPixel(dc, 3, 3, RGB(255, 255, 255));  // transparent
  // Releases the mask, so that neither bitmap is still selected when the icon is made from them.
  SelectObject(dc, old);
  DeleteDC(dc);
  ICONINFO info{TRUE, 2, 2, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  ASSERT_NE(icon, nullptr);
  DeleteObject(colour);
  DeleteObject(mask);  // the icon holds copies
  EXPECT_EQ(Drawn(icon, 1, 1, 4), RGB(255, 0, 0));
  EXPECT_EQ(Drawn(icon, 0, 0, 4), RGB(0, 0, 0));
  EXPECT_EQ(Drawn(icon, 3, 3, 4), RGB(128, 128, 128));
  HICON copy = CopyIcon(icon);
  // The original goes first, so everything read from the copy below proves that it has its own
  // images.
  ASSERT_TRUE(DestroyIcon(icon));
  ICONINFO back{};
  ASSERT_TRUE(GetIconInfo(copy, &back));
  EXPECT_EQ(back.xHotspot, 2u);
  EXPECT_EQ(Pixel(back.hbmColor, 1, 1), RGB(255, 0, 0));
  // GetIconInfo hands out new bitmaps on each call, and the caller must delete them.
  DeleteObject(back.hbmColor);
  DeleteObject(back.hbmMask);
  EXPECT_TRUE(DestroyIcon(copy));
  EXPECT_FALSE(DestroyIcon(copy));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A monochrome cursor from its planes: one mask twice as high, no colour bitmap.
  unsigned char andPlane[2 * 2] = {0x7F, 0xFF, 0xFF, 0xFF};
  // Each row is 16 pixels in 2 bytes, leftmost pixel in the top bit. Pixel (0,0) has AND 0 and XOR
  // 0, which is black; pixel (0,1) has AND 1 and XOR 1, which inverts; the others have AND 1 and
  // XOR 0, which leaves the background.
  unsigned char xorPlane[2 * 2] = {0x00, 0x00, 0x80, 0x00};
  HCURSOR cursor = CreateCursor(nullptr, 1, 0, 16, 2, andPlane, xorPlane);
  ASSERT_TRUE(GetIconInfo(cursor, &back));
  EXPECT_EQ(back.fIcon, FALSE);
  EXPECT_EQ(back.hbmColor, nullptr);
  BITMAP b{};
  GetObjectW(back.hbmMask, sizeof b, &b);
  // The AND rows are stacked above the XOR rows: 2 + 2 = 4.
  EXPECT_EQ(b.bmHeight, 4);
  DeleteObject(back.hbmMask);
  EXPECT_EQ(Drawn(cursor, 0, 0, 16), RGB(0, 0, 0));
  EXPECT_EQ(Drawn(cursor, 0, 1, 16), RGB(127, 127, 127)) << "AND 1, XOR 1 inverts";
  EXPECT_TRUE(DestroyCursor(cursor));
}

// Standard images are looked up by number with a null module. The A and W calls must give the same
// handle, since both name one shared image.
TEST(IconHandles, StandardImagesAreSharedAndStay) {
  HICON error = LoadIconA(nullptr, MAKEINTRESOURCEA(32513));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(LoadIconW(nullptr, IDI_ERROR), error);
  // Destroying a shared icon reports success but leaves it alive: the next load returns the same
  // handle, and GetIconInfo still works on it.
  EXPECT_TRUE(DestroyIcon(error));
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(32513)), error);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(error, &info));
  // Even for a shared icon these bitmaps are copies that belong to the caller.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW), hand = LoadCursorW(nullptr, IDC_HAND);
  ASSERT_NE(arrow, nullptr);
  EXPECT_NE(arrow, hand);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)), arrow);
  // A number without a standard image gives null, not a substitute.
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(12345)), nullptr);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
}

TEST(IconHandles, ResourceGroupsAndIconFilesGiveTheNearestImage) {
  // Opened as a data file, the module serves its resources without running any of its code.
  HMODULE helper = LoadLibraryExW(Wide(RESOURCE_HELPER).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(helper, nullptr);
  // One request and what it must give: the centre colour tells which stored image was picked, red
  // for the 32-pixel one and green for the 16-pixel one. It is not checked for monochrome icons,
  // which have no colour bitmap.
  struct Case {
    int size;
    UINT flags;
    bool colour;
    COLORREF centre;
  } cases[] = {{32, LR_DEFAULTCOLOR, true, RGB(255, 0, 0)},
               {16, LR_DEFAULTCOLOR, true, RGB(0, 255, 0)},
               {32, LR_MONOCHROME, false, 0},
               {20, LR_DEFAULTCOLOR, true, RGB(0, 255, 0)},  // nearer to 16 than to 32, stretched
               {48, LR_DEFAULTCOLOR, true, RGB(255, 0, 0)}};
  // The result always has the requested size, whichever image it came from: 20 is 4 away from 16
  // but 12 away from 32, so the green image is stretched, while 48 takes the red one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto icon = static_cast<HICON>(LoadImageA(helper, MAKEINTRESOURCEA(1), IMAGE_ICON, c.size, c.size, c.flags));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_EQ(info.hbmColor != nullptr, c.colour);
    BITMAP b{};
    GetObjectW(info.hbmMask, sizeof b, &b);
    EXPECT_EQ(b.bmWidth, c.size);
    // A monochrome icon keeps both planes in its mask, so a request for 32 gives a mask 64 high.
    EXPECT_EQ(b.bmHeight, c.colour ? c.size : 2 * c.size);
    if (c.colour) {
      EXPECT_EQ(Pixel(info.hbmColor, c.size / 2, c.size / 2), c.centre);
    }
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  // A size of 0 without LR_DEFAULTSIZE keeps the resource's own size, so the hotspot comes back
  // unscaled as (5, 7).
  auto cursor = static_cast<HCURSOR>(LoadImageA(helper, MAKEINTRESOURCEA(1), IMAGE_CURSOR, 0, 0, LR_MONOCHROME));
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(cursor, &info));
  EXPECT_EQ(info.xHotspot, 5u);
  EXPECT_EQ(info.yHotspot, 7u);
  EXPECT_EQ(info.hbmColor, nullptr);
  DeleteObject(info.hbmMask);
  DestroyCursor(cursor);
  EXPECT_EQ(LoadImageA(helper, MAKEINTRESOURCEA(9), IMAGE_ICON, 32, 32, 0), nullptr);

  // Extraction counts the groups in directory order; negative indexes name resource numbers.
  const std::u16string path = Wide(RESOURCE_HELPER);
  // Index -1 without arrays only counts the groups.
  EXPECT_EQ(ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0), 2u);
  HICON large[2] = {}, small[2] = {};
  // The result counts icons, not handles: two groups fill four handles here, a large and a small
  // one each, and all four must be destroyed.
  EXPECT_EQ(ExtractIconExW(path.c_str(), 0, large, small, 2), 2u);
  ASSERT_TRUE(GetIconInfo(large[1], &info));
  EXPECT_EQ(Pixel(info.hbmColor, 16, 16), RGB(0, 0, 255));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  for (HICON h : {large[0], large[1], small[0], small[1]}) DestroyIcon(h);
  HICON byNumber = nullptr;
  // -2 means resource number 2, not a position in the directory.
  EXPECT_EQ(ExtractIconExW(path.c_str(), -2, &byNumber, nullptr, 1), 1u);
  EXPECT_NE(byNumber, nullptr);
  DestroyIcon(byNumber);
  // The index 0xFFFFFFFF asks for the count, which comes back in place of a handle and must not be
  // destroyed. An .ico file counts as one icon whatever number of sizes it holds, so index 1 below
  // finds nothing.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ExtractIconW(nullptr, Wide(kIcons + "two.ico").c_str(), 0xFFFFFFFFu)), 1u);
  HICON fromFile = ExtractIconW(nullptr, Wide(kIcons + "two.ico").c_str(), 0);
  ASSERT_NE(fromFile, nullptr);
  DestroyIcon(fromFile);
  EXPECT_EQ(ExtractIconW(nullptr, Wide(kIcons + "two.ico").c_str(), 1), nullptr);
  EXPECT_EQ(ExtractIconExW(u"C:\\nowhere.ico", -1, nullptr, nullptr, 0), 0u);
  auto loaded = static_cast<HICON>(LoadImageA(nullptr, (kIcons + "two.ico").c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
  ASSERT_TRUE(GetIconInfo(loaded, &info));
  EXPECT_EQ(Pixel(info.hbmColor, 8, 8), RGB(0, 255, 0));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(loaded);
  FreeLibrary(helper);
}

// Splits the bitmap at half its width: with a width of 16, columns 0 to 7 get the left colour and
// 8 to 15 the right. The caller deletes the result.
HBITMAP Solid(int width, int height, COLORREF left, COLORREF right) {
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) SetPixel(dc, x, y, x < width / 2 ? left : right);
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

// The helper's bitmap 200: 4 x 2 pixels of 4 bits, the bottom row red, blue, red, green, the top row
// white; bitmap 201 promises more rows than it holds.
TEST(BitmapResources, LoadImageGivesADibSectionOfItsOwnSizeOrASampledOne) {
  HMODULE helper = LoadLibraryExW(Wide(RESOURCE_HELPER).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(helper, nullptr);
  // With no size given, the section keeps the resource's 4 x 2 pixels and its 4-bit depth.
  auto own = static_cast<HBITMAP>(LoadImageA(helper, MAKEINTRESOURCEA(200), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(own, nullptr);
  DIBSECTION section{};
  // GetObjectW fills a whole DIBSECTION only for a DIB section, so the returned size is itself a
  // check.
  ASSERT_EQ(GetObjectW(own, sizeof section, &section), static_cast<int>(sizeof section));
  EXPECT_EQ(section.dsBm.bmWidth, 4);
  EXPECT_EQ(section.dsBm.bmHeight, 2);
  EXPECT_EQ(section.dsBmih.biBitCount, 4);
  EXPECT_NE(section.dsBm.bmBits, nullptr);
  const COLORREF bottom[4] = {RGB(255, 0, 0), RGB(0, 0, 255), RGB(255, 0, 0), RGB(0, 255, 0)};
  for (int x = 0; x < 4; ++x) {
    // Pixel counts rows from the top, so the bottom row is y = 1.
    EXPECT_EQ(Pixel(own, x, 1), bottom[x]) << x;
    EXPECT_EQ(Pixel(own, x, 0), RGB(255, 255, 255)) << x;
  }
  DeleteObject(own);

  // Another size than the resource's gives a sampled copy of 32 bits. Doubled both ways, pixel
  // (3,3) comes from (1,1), the blue one in the bottom row.
  auto doubled = static_cast<HBITMAP>(LoadImageA(helper, MAKEINTRESOURCEA(200), IMAGE_BITMAP, 8, 4, LR_CREATEDIBSECTION));
  ASSERT_NE(doubled, nullptr);
  ASSERT_EQ(GetObjectW(doubled, sizeof section, &section), static_cast<int>(sizeof section));
  EXPECT_EQ(section.dsBm.bmWidth, 8);
  EXPECT_EQ(section.dsBmih.biBitCount, 32);
  EXPECT_EQ(Pixel(doubled, 3, 3), RGB(0, 0, 255));
  DeleteObject(doubled);

  auto plain = static_cast<HBITMAP>(LoadImageA(helper, MAKEINTRESOURCEA(200), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(plain, nullptr);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(plain, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 4);
  EXPECT_EQ(info.bmBits, nullptr) << "not a DIB section";
  EXPECT_EQ(Pixel(plain, 3, 1), RGB(0, 255, 0));
  DeleteObject(plain);

  // Data too short for its header fails as a whole, with no partly filled bitmap.
  EXPECT_EQ(LoadImageA(helper, MAKEINTRESOURCEA(201), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(LoadImageA(helper, MAKEINTRESOURCEA(299), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION), nullptr);
  FreeLibrary(helper);
}

TEST(ImageLists, ImagesMasksAndTheStreamForm) {
  // Room for two images at first, growing by two; the icon appended later is the third and makes
  // the list grow.
  HIMAGELIST list = ImageList_Create(8, 8, ILC_COLOR24 | ILC_MASK, 2, 2);
  ASSERT_NE(list, nullptr);
  // A strip of two images; the masked colour becomes transparent and black.
  HBITMAP strip = Solid(16, 8, RGB(255, 255, 255), RGB(0, 0, 255));
  // Returns the index of the first image added. The width decides how many there are: 16 / 8 = 2.
  EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(255, 255, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  HICON first = ImageList_GetIcon(list, 0, ILD_NORMAL);
  // The first image was entirely the masked colour, so only the grey background shows.
  EXPECT_EQ(Drawn(first, 4, 4, 8), RGB(128, 128, 128));
  DestroyIcon(first);
  HICON second = ImageList_GetIcon(list, 1, ILD_NORMAL);
  EXPECT_EQ(Drawn(second, 4, 4, 8), RGB(0, 0, 255));
  HICON blended = ImageList_GetIcon(list, 1, ILD_BLEND50);
  // The blend colour is not fixed here, so the test asks only that the blue has changed.
  EXPECT_NE(Drawn(blended, 4, 4, 8), RGB(0, 0, 255));
  DestroyIcon(blended);
  // Index -1 appends and returns the new index; any other index must name an existing image, so 7
  // fails in a list of three.
  EXPECT_EQ(ImageList_ReplaceIcon(list, -1, second), 2);
  EXPECT_EQ(ImageList_ReplaceIcon(list, 7, second), -1);
  DestroyIcon(second);
  // Makes image 2 the overlay number 1; overlays are numbered from 1.
  EXPECT_TRUE(ImageList_SetOverlayImage(list, 2, 1));

  IStream* stream = nullptr;
  // TRUE ties the memory to the stream, so the last Release frees it.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_TRUE(ImageList_Write(list, stream));
  LARGE_INTEGER start{};
  // Writing leaves the position at the end; without going back, ImageList_Read would find nothing.
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  HIMAGELIST copy = ImageList_Read(stream);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(copy), 3);
  int w = 0, h = 0;
  ASSERT_TRUE(ImageList_GetIconSize(copy, &w, &h));
  EXPECT_EQ(w, 8);
  HICON fromCopy = ImageList_GetIcon(copy, 0, ILD_NORMAL);
  EXPECT_EQ(Drawn(fromCopy, 4, 4, 8), RGB(128, 128, 128));
  DestroyIcon(fromCopy);

  // Cut streams and a wrong mark are refused.
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, 0), S_OK);
  // The sizes go upwards on one stream: the cut to 0 drops the written data, so 12 and the full
  // size less one are grown again and need not hold the original bytes.
  for (unsigned long long cut : {0ull, 12ull, static_cast<unsigned long long>(stat.cbSize.QuadPart - 1)}) {
    SCOPED_TRACE(cut);
    ULARGE_INTEGER size{};
    size.QuadPart = cut;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    // SetSize does not move the position, so each read has to start from the beginning again.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ImageList_Read(stream), nullptr);
  }
  stream->Release();
  // Index -1 removes every image but keeps the list itself.
  EXPECT_TRUE(ImageList_Remove(copy, -1));
  EXPECT_EQ(ImageList_GetImageCount(copy), 0);
  EXPECT_TRUE(ImageList_Destroy(copy));
  EXPECT_TRUE(ImageList_Destroy(list));
  // A destroyed list's handle is refused, by a second destroy and by Add alike.
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_Add(list, strip, nullptr), -1);
  // The list copied the pixels, so the strip stayed the test's to delete.
  DeleteObject(strip);
}

TEST(MemoryStreams, GrowSeekAndReadBack) {
  IStream* stream = nullptr;
  // A handle that is no global memory block is refused.
  EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HANDLE>(1), TRUE, &stream), E_INVALIDARG);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG done = 0;
  ASSERT_EQ(stream->Write("abcdef", 6, &done), S_OK);
  LARGE_INTEGER back{};
  back.QuadPart = -2;
  ULARGE_INTEGER at{};
  // Two back from the end of six bytes is position 4.
  ASSERT_EQ(stream->Seek(back, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 4u);
  char buffer[8] = {};
  // Eight bytes are asked for and two are left: the read delivers those, counts them in done and
  // says S_FALSE. The zeroed buffer ends the text.
  EXPECT_EQ(stream->Read(buffer, 8, &done), S_FALSE);
  EXPECT_EQ(done, 2u);
  EXPECT_STREQ(buffer, "ef");
  back.QuadPart = -1;
  // A position before the start is refused.
  EXPECT_NE(stream->Seek(back, STREAM_SEEK_SET, nullptr), S_OK);
  stream->Release();
}

TEST(Associations, DefaultIconsFromTheRegistryAndTheLayersOwn) {
  IQueryAssociations* query = nullptr;
  ASSERT_EQ(AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query)), S_OK);
  // Asks in three steps: without a buffer for the length, with a buffer declared too short, then
  // properly. Lengths are in characters and include the terminator.
  auto icon = [&](const char16_t* name, std::u16string& text) {
    if (FAILED(query->Init(ASSOCF_NONE, name, nullptr, nullptr))) return E_FAIL;
    DWORD length = 0;
    HRESULT hr = query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_DEFAULTICON, nullptr, nullptr, &length);
    if (FAILED(hr)) return hr;
    EXPECT_EQ(hr, S_FALSE);
    std::u16string buffer(length, u'\0');
    DWORD tooShort = 2;
    EXPECT_EQ(query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_DEFAULTICON, nullptr, buffer.data(), &tooShort), E_POINTER);
    // The failed call still reports the length needed, so a caller can allocate and try again.
    EXPECT_EQ(tooShort, length);
    hr = query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_DEFAULTICON, nullptr, buffer.data(), &length);
    // Going through c_str() drops the terminator that length counted, so the suffix checks below
    // see the real end of the text.
    text = buffer.c_str();
    return hr;
  };
  std::u16string document, folder;
  ASSERT_EQ(icon(u".", document), S_OK);
  ASSERT_EQ(icon(u"Folder", folder), S_OK);
  EXPECT_EQ(document.substr(document.size() - 2), u",0");
  EXPECT_EQ(folder.substr(folder.size() - 2), u",1");
  // Without its ",0" the location is a plain path, and that file must hold two icon groups, enough
  // for indexes 0 and 1.
  EXPECT_EQ(ExtractIconExW(document.substr(0, document.size() - 2).c_str(), -1, nullptr, nullptr, 0), 2u);

  // A file type's program id names its icon.
  HKEY key = nullptr;
  // The lookup goes in two steps: the extension's default value names the program id, and the
  // default value of that id's DefaultIcon key holds the location.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\.qivtest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string progid = u"QivTest.Document";
  // The null name sets the key's default value. The size is in bytes with the terminator: 16
  // characters give (16 + 1) * 2 = 34.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progid.c_str()),
                 static_cast<DWORD>((progid.size() + 1) * 2));
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\QivTest.Document\\DefaultIcon", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string location = u"C:\\icons\\test.ico,3";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                 static_cast<DWORD>((location.size() + 1) * 2));
  RegCloseKey(key);
  std::u16string text;
  EXPECT_EQ(icon(u".qivtest", text), S_OK);
  // The location comes back unchanged, index included.
  EXPECT_EQ(text, location);
  EXPECT_TRUE(FAILED(icon(u".nothing", text)));
  // Both keys are in the user's own registry, so they are removed lest they remain for later runs.
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\.qivtest");
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\QivTest.Document");
  query->Release();
  // An interface id in the place of the class id names no class that can be created.
  EXPECT_EQ(AssocCreate(IID_IQueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query)),
            CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace

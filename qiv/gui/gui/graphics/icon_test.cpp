// Icons, pointers and image lists: extraction from files and modules, resources at every kind,
// location parsing with its one fallback, bitmap conversion, image-list copies and masks, and
// detaching from windows.
#include "qiv/gui/gui/graphics/icon.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/gui/gui/graphics/imagelist.h"
#include "qiv/gui/gui/graphics/resource.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/family.h"
#include "qiv/gui/gui/window/menu.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;

const std::string kIcons = std::string(QIV_SOURCE_DIR) + "/platform/testing/data/icons";

// The colour of a pixel of an icon's colour bitmap; CLR_INVALID without one.
COLORREF IconPixel(HICON icon, int x, int y) {
  // GetIconInfo makes new bitmaps that the caller owns, so both are deleted further down. A
  // monochrome icon has no colour bitmap, which leaves the result at CLR_INVALID.
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return CLR_INVALID;
  COLORREF c = CLR_INVALID;
  if (info.hbmColor != nullptr) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, info.hbmColor);
    c = GetPixel(dc, x, y);
    // The bitmap has to leave the context before DeleteObject, as GDI does not delete a bitmap
    // that is still selected.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(info.hbmColor);
  }
  DeleteObject(info.hbmMask);
  return c;
}

// Width, height and whether the icon has a colour bitmap.
struct Shape {
  int width = 0;
  int height = 0;
  bool colour = false;
};

// A null icon, or one whose information cannot be read, gives the shape 0 x 0 without colour, so a
// size check on a missing image fails instead of crashing.
Shape ShapeOf(HICON icon) {
  Shape s;
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return s;
  BITMAP b{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof b, &b);
  s.width = b.bmWidth;
  // Without a colour bitmap the mask bitmap holds the AND mask above the XOR mask and is twice as
  // high as the icon: a 32 x 32 monochrome icon has a 32 x 64 mask, and 64 / 2 = 32.
  s.height = info.hbmColor != nullptr ? b.bmHeight : b.bmHeight / 2;
  s.colour = info.hbmColor != nullptr;
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return s;
}

// A window that notes the WM_SETICON messages in the order they arrive and then lets the default
// handling run, so that setting an icon works as in an ordinary window.
class Recording : public AppWindow {
 public:
  std::vector<std::pair<unsigned long long, long long>> icons;  // WM_SETICON (size, icon)

 protected:
  long long GenericEvent(Event& e) override {
    if (e.GetCode() == WM_SETICON) icons.emplace_back(e.GetParameter1(), e.GetParameter2());
    e.DoDefault();
    return 0;
  }
};

class Icons : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplicationInit();
    // The process number keeps test runs that go on at the same time apart. Tests within one
    // process share the name, so TearDown removes the directory after each of them.
    dir_ = std::filesystem::temp_directory_path() / ("icons-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    // The location test writes a document icon under this key. Deleting it here rather than in
    // that test also covers a run that a failed ASSERT cuts short; a key left behind would change
    // the default document icon for later tests.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\.");
  }
  std::filesystem::path dir_;
};

TEST_F(Icons, ExtractionFromModulesAndIconFiles) {
  const AnsiStr helper(RESOURCE_HELPER);
  EXPECT_EQ(Icon::GetCount(helper), 2u);
  EXPECT_EQ(Icon::GetCount(AnsiStr((kIcons + "/two.ico").c_str())), 1u);
  struct Case {
    unsigned index;
    // The helper module has two icons, so 0 and 1 are the valid indices. Both 0xFFFFFFFF and 7 lie
    // outside and are expected to give the first icon, the red one.
    COLORREF large;
  } cases[] = {{0, RGB(255, 0, 0)}, {0xFFFFFFFFu, RGB(255, 0, 0)}, {1, RGB(0, 0, 255)}, {7, RGB(255, 0, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const Icon icon(helper, c.index, false, false);
    EXPECT_EQ(IconPixel(icon.GetHandle(1), 16, 16), c.large);
  }
  // Of an .ico file the large and the small image, each of its own size.
  const Icon file(AnsiStr((kIcons + "/two.ico").c_str()), 0, false, false);
  EXPECT_EQ(IconPixel(file.GetHandle(1), 16, 16), RGB(255, 0, 0));
  EXPECT_EQ(IconPixel(file.GetHandle(2), 8, 8), RGB(0, 255, 0));
  // The last flag leaves out the large image: kind 1 is null while kind 2 still has its 16 pixels.
  const Icon onlySmall(helper, 0, false, true);
  EXPECT_EQ(onlySmall.GetHandle(1), nullptr);
  EXPECT_EQ(ShapeOf(onlySmall.GetHandle(2)).width, 16);
  EXPECT_FALSE(Icon(AnsiStr(), 0, false, false));
}

// Watches the file with inotify while the icon is constructed. The check is made twice, once where
// no opening may occur and once where it must.
TEST_F(Icons, BothFlagsGiveAnEmptyIconWithoutOpeningTheFile) {
  const std::filesystem::path copy = dir_ / "watched.ico";
  std::filesystem::copy_file(kIcons + "/two.ico", copy);
  // Without IN_NONBLOCK the first read would wait forever, since no event is expected there. With
  // it, read returns -1 at once when nothing is queued.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch starts only after the copy has been made, so the opening of the file by copy_file is
  // not counted.
  ASSERT_GE(inotify_add_watch(watch, copy.c_str(), IN_OPEN), 0);
  const AnsiStr path(copy.string().c_str());
  const Icon none(path, 5, true, true);
  EXPECT_FALSE(none);
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the file was opened";
  // The counterpart: the same path and index with one flag cleared do open the file, which proves
  // that the watch works and that the silence before meant something. Index 5 is past the single
  // icon in the file and still gives an icon.
  const Icon some(path, 5, true, false);
  EXPECT_TRUE(some);
  EXPECT_GT(read(watch, events, sizeof events), 0);
  close(watch);
}

TEST_F(Icons, ResourcesGiveEveryKindAndHandlesAreNumberedApart) {
  const ResFile file{AnsiStr(RESOURCE_HELPER)};
  const Icon icon{ResID(1, file)};
  ASSERT_TRUE(icon);
  // Kinds 1 and 2 are the large and small colour images, 3 and 4 the large and small monochrome
  // ones.
  struct {
    unsigned which;
    int size;
    bool colour;
  } kinds[] = {{1, 32, true}, {2, 16, true}, {3, 32, false}, {4, 16, false}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.which);
    const Shape s = ShapeOf(icon.GetHandle(k.which));
    EXPECT_EQ(s.width, k.size);
    EXPECT_EQ(s.colour, k.colour);
  }
  EXPECT_EQ(IconPixel(icon.GetHandle(2), 8, 8), RGB(0, 255, 0));
  // Kind 0 asks for no particular image; with all four present it is the large colour one.
  EXPECT_EQ(icon.GetHandle(0), icon.GetHandle(1));

  // A pointer's handles go by kind in order: 2 is the monochrome cursor, 1 the colour one.
  const Pointer pointer{ResID(1, file)};
  ASSERT_TRUE(pointer);
  EXPECT_TRUE(ShapeOf(pointer.GetHandle(1)).colour);
  EXPECT_FALSE(ShapeOf(pointer.GetHandle(2)).colour);
  EXPECT_EQ(ShapeOf(pointer.GetHandle(2)).width, 32);
  // The hot spot (5, 7) comes from the cursor resource. It differs from the centre (16, 16) that a
  // pointer made from a bitmap gets, so the two sources cannot be confused.
  EXPECT_EQ(pointer.GetHotSpot().x, 5);
  EXPECT_EQ(pointer.GetHotSpot().y, 7);
  EXPECT_FALSE(Icon(ResID(99, file)));
}

TEST_F(Icons, LocationsAreParsedWithOneFallback) {
  // The comma in the file name checks that a quoted path is taken whole and that only a comma
  // behind the closing quote starts the index.
  const std::filesystem::path withComma = dir_ / "lib,icons.so";
  std::filesystem::copy_file(RESOURCE_HELPER, withComma);
  struct Case {
    std::string location;
    COLORREF centre;
  } cases[] = {
      {"\"" + withComma.string() + "\",1", RGB(0, 0, 255)},
      {"  \"" + withComma.string() + "\" , 1 ", RGB(0, 0, 255)},
      {"\"" + withComma.string() + "\",blue", RGB(255, 0, 0)},
      {"\"" + withComma.string() + "\"", RGB(255, 0, 0)},
  };
  // The index 1 gives the blue icon, with or without blanks around the parts. An index that is not
  // a number, like "blue", and a missing one both give the first icon, which is red.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // With true only the large image is loaded, hence the null handle for kind 2; the call with
    // false further down shows the reverse.
    const Icon icon = Icon::ParseLocation(AnsiStr(c.location.c_str()), true);
    EXPECT_EQ(IconPixel(icon.GetHandle(1), 16, 16), c.centre);
    EXPECT_EQ(icon.GetHandle(2), nullptr);
  }
  const Icon small = Icon::ParseLocation(AnsiStr(("\"" + withComma.string() + "\",1").c_str()), false);
  EXPECT_EQ(small.GetHandle(1), nullptr);
  EXPECT_NE(small.GetHandle(2), nullptr);

  const Icon document = Icon::GetDocumentDefault(true);
  ASSERT_TRUE(document);
  // A file without icons is read as an image at the icon size.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const std::string png = std::string(QIV_SOURCE_DIR) + "/platform/testing/data/images/quadrants.png";
  const Icon picture = Icon::ParseLocation(AnsiStr(png.c_str()), true);
  EXPECT_EQ(ShapeOf(picture.GetHandle(1)).width, 32);
  // Red at the top left and blue at the bottom left also show that the rows are not upside down:
  // row 0 is the top one and row 31 the bottom one at the icon size of 32.
  EXPECT_EQ(IconPixel(picture.GetHandle(1), 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(IconPixel(picture.GetHandle(1), 0, 31), RGB(0, 0, 255));
  CoUninitialize();

  // "." holds no icon and is no image: nothing, not even the document icon.
  EXPECT_FALSE(Icon::ParseLocation(".", true));
  // What cannot be loaded gives the default document icon, which the layer has.
  const Icon fallback = Icon::ParseLocation(AnsiStr((dir_ / "missing.ico").string().c_str()), true);
  ASSERT_TRUE(fallback);
  // The two icons are compared by the colour of one pixel, not by handle, so they may be separate
  // icon objects with the same picture.
  EXPECT_EQ(IconPixel(fallback.GetHandle(1), 12, 20), IconPixel(document.GetHandle(1), 12, 20));
  EXPECT_TRUE(Icon::GetFolderDefault(false));

  // When the document icon names a file that cannot be loaded either, the result is empty.
  HKEY key = nullptr;
  // Entries of the current user take precedence over those of the machine, so this key replaces
  // the default document icon without touching the system's.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\.\\DefaultIcon", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string missing = u"C:\\nowhere\\document.ico,0";
  // The size of a REG_SZ value is in bytes and includes the terminating null: the 25 characters
  // here give (25 + 1) * 2 = 52.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                           static_cast<DWORD>((missing.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // First the document icon by itself, then a missing file that falls back to it. Both end empty,
  // which shows that a failing fallback does not lead to a further one.
  EXPECT_FALSE(Icon::GetDocumentDefault(true));
  EXPECT_FALSE(Icon::ParseLocation(AnsiStr((dir_ / "missing.ico").string().c_str()), true));
}

TEST_F(Icons, BitmapsBecomeIconsAndPointersOfTheirKind) {
  const Bitmap large(Dimension(32, 32), BitmapColor, nullptr);
  // 32 x 32 = 1024 pixels lies above the limit of (1024 - 256) / 2 = 384 that is worked out below,
  // so the bitmap becomes the large colour image. The hot spot is its centre, 32 / 2 = 16.
  const Icon fromLarge(&large);
  EXPECT_NE(fromLarge.GetHandle(1), nullptr);
  EXPECT_EQ(fromLarge.GetHandle(2), nullptr);
  EXPECT_EQ(fromLarge.GetHotSpot().x, 16);
  // 16 x 16 = 256 lies below (1024 - 256) / 2: small.
  const Bitmap small(Dimension(16, 16), BitmapColor, nullptr);
  EXPECT_NE(Icon(&small).GetHandle(2), nullptr);
  // The size is again the small one, but a monochrome bitmap goes to kind 4 instead of kind 2.
  const Bitmap mono(Dimension(16, 16), BitmapMonochrome, nullptr);
  EXPECT_NE(Icon(&mono).GetHandle(4), nullptr);
  QivGuiBase::PtrStore<Bitmap> both;
  both.Insert(const_cast<Bitmap*>(&large));
  both.Insert(const_cast<Bitmap*>(&small));
  const Icon pair(both);
  EXPECT_NE(pair.GetHandle(1), nullptr);
  EXPECT_NE(pair.GetHandle(2), nullptr);
  // Pointers are stretched to the cursor size, the caller's bitmap is not.
  const Pointer pointer(&small);
  EXPECT_EQ(ShapeOf(pointer.GetHandle(1)).width, 32);
  // The centre is taken after stretching: 32 / 2 = 16, where the unstretched bitmap would give 8.
  EXPECT_EQ(pointer.GetHotSpot().x, 16);
  EXPECT_EQ(small.GetSize().width, 16);
}

TEST_F(Icons, StandardIconsAndPointersAreSharedAndSplittersOwned) {
  const Icon error(StdIconError);
  ASSERT_TRUE(error);
  // The same handle as from LoadIcon means that the system's shared icon is used, not a copy.
  EXPECT_EQ(error.GetHandle(), LoadIconA(nullptr, MAKEINTRESOURCEA(32513)));
  {
    // A second holder of the shared icon comes and goes. Had its destructor destroyed the system's
    // icon, the shape read below would no longer be 32 wide.
    const Icon again(StdIconError);
  }
  EXPECT_EQ(ShapeOf(error.GetHandle()).width, 32);
  const Pointer arrow(static_cast<StdPointer>(77));
  EXPECT_EQ(arrow.GetHandle(), LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
  const Pointer column(StdPointerColumnSplit);
  const Pointer row(StdPointerRowSplit);
  ASSERT_TRUE(column);
  EXPECT_EQ(column.GetHotSpot().x, 16);
  EXPECT_EQ(column.GetHotSpot().y, 16);
  // The column splitter's bar is black at column 15, the row splitter's at row 15.
  HDC dc = CreateCompatibleDC(nullptr);
  // The target starts out white, so the black bar can be told from places that the cursor leaves
  // untouched. Zero width and height without DI_DEFAULTSIZE draw the cursor at its own size.
  HBITMAP target = CreateBitmap(32, 32, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  PatBlt(dc, 0, 0, 32, 32, WHITENESS);
  ASSERT_TRUE(DrawIconEx(dc, 0, 0, column.GetHandle(), 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetPixel(dc, 15, 8), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 8, 8), RGB(255, 255, 255));
  // The target is made white again, as the bar of the column splitter would otherwise remain at
  // (15, 8), where the row splitter is expected to leave white.
  PatBlt(dc, 0, 0, 32, 32, WHITENESS);
  ASSERT_TRUE(DrawIconEx(dc, 0, 0, row.GetHandle(), 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetPixel(dc, 8, 15), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 15, 8), RGB(255, 255, 255));
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
}

TEST_F(Icons, ImageListsCopyDeeplyAndMaskTheWindowColour) {
  // A white image with a red square in its middle, without any mask.
  Bitmap picture(Dimension(16, 16), BitmapColor, nullptr);
  {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, picture.GetHandle());
    // The square covers columns and rows 4 to 11, so (8, 8) lies inside it and (0, 0) in the white
    // border.
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) SetPixel(dc, x, y, RGB(255, 0, 0));
    // A bitmap can be selected into only one device context at a time, so the picture is let go
    // before the list reads it.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  ImageList list(Dimension(16, 16), true, 4, 4);
  ASSERT_TRUE(list);
  // The list is masked and the picture has no mask, so Add derives one from the window colour,
  // here white.
  EXPECT_EQ(list.Add(picture), 0);
  const Bitmap back = list.GetBitmap(0);
  ASSERT_NE(back.GetHandle(2), nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, back.GetHandle(2));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255)) << "the window colour is transparent";
  EXPECT_EQ(GetPixel(dc, 8, 8), RGB(0, 0, 0)) << "the red square is not";
  SelectObject(dc, old);
  DeleteDC(dc);

  const Icon icon(StdIconWarning);
  // ImageList_ReplaceIcon takes -1 as a request to append. Replace therefore has to refuse it, or
  // the list would grow without notice.
  EXPECT_FALSE(list.Replace(icon, -1));
  EXPECT_TRUE(list.Replace(icon, 0));
  EXPECT_FALSE(list.Replace(icon, 5));
  EXPECT_EQ(list.Add(icon), 1);
  EXPECT_EQ(list.GetCount(), 2u);

  ImageList copy;
  // Assignment shares the body, so both handles are equal. The first Add through the copy gives it
  // a list of its own, and the original stays at two images while the copy has three.
  copy = list;
  EXPECT_EQ(copy.GetHandle(), list.GetHandle());
  EXPECT_EQ(copy.Add(picture), 2);
  EXPECT_NE(copy.GetHandle(), list.GetHandle());
  EXPECT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(copy.GetCount(), 3u);
  EXPECT_EQ(copy.GetSize().width, 16);
  // The temporary icons live until the end of the whole expression, so their handles are still
  // valid while IconPixel reads them.
  EXPECT_EQ(IconPixel(copy.GetIcon(1, BlendNone).GetHandle(), 8, 8), IconPixel(list.GetIcon(1, BlendNone).GetHandle(), 8, 8));
  EXPECT_NE(IconPixel(list.GetIcon(1, Blend50).GetHandle(), 8, 8), IconPixel(list.GetIcon(1, BlendNone).GetHandle(), 8, 8));
  // The copy goes from three images to two. The original still has its own two, so a deletion does
  // not reach it either.
  EXPECT_TRUE(copy.Delete(0));
  EXPECT_FALSE(copy.Delete(-1));
  EXPECT_EQ(copy.GetCount(), 2u);
  EXPECT_EQ(list.GetCount(), 2u);
  // Overlay numbers run from 1 to 4, so 4 is the last one accepted and 5 is refused.
  EXPECT_TRUE(list.SetOverlayImage(1, 4));
  EXPECT_FALSE(list.SetOverlayImage(1, 5));
  EXPECT_FALSE(list.GetBitmap(-1));
  // A default list has no image list behind it, so adding gives -1 and the count is 0.
  EXPECT_EQ(ImageList().Add(picture), -1);
  EXPECT_EQ(ImageList().GetCount(), 0u);
}

TEST_F(Icons, DestroyingAnIconOrPointerDetachesItButACopyDoesNot) {
  Recording window;
  // Created with new so that the test decides when the destructor runs.
  auto* icon = new Icon(StdIconInformation);
  window.SetIcon(icon);
  {
    // The copy shares the icon but is not the object the window was given, so its destruction must
    // leave the window's icon in place.
    const Icon copy(*icon);
  }
  EXPECT_EQ(window.GetIcon(), icon);
  // Drops the messages that SetIcon caused, so only those sent by the deletion are counted.
  window.icons.clear();
  delete icon;
  EXPECT_EQ(window.GetIcon(), nullptr);
  ASSERT_EQ(window.icons.size(), 2u);
  // Removing the icon sends one message for the small size (0) and one for the big size (1), each
  // with a null icon.
  EXPECT_EQ(window.icons[0], std::make_pair(0ULL, 0LL));
  EXPECT_EQ(window.icons[1], std::make_pair(1ULL, 0LL));

  auto* pointer = new Pointer(StdPointerHand);
  window.SetPointer(pointer);
  // The same pointer is given to the window and to the application, and its deletion has to clear
  // both places, or one would keep a dangling address.
  GuiApp::SetPointer(pointer);
  {
    const Pointer copy(*pointer);
  }
  EXPECT_EQ(window.GetPointer(), pointer);
  EXPECT_EQ(GuiApp::GetPointer(), pointer);
  delete pointer;
  EXPECT_EQ(window.GetPointer(), nullptr);
  EXPECT_EQ(GuiApp::GetPointer(), nullptr);
}

TEST_F(Icons, MenuItemsGetTheBitmapsOfTheirIcons) {
  const ResFile file{AnsiStr(RESOURCE_HELPER)};
  Icon icon{ResID(1, file)};
  Icon blue{ResID(2, file)};
  Menu menu(false);
  MenuItem item;
  item.id = 10;
  item.text = "Open";
  item.icon = &icon;
  item.checkedIcon = &blue;
  ASSERT_TRUE(menu.Append(item));
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  // Asks only for the checked and unchecked bitmaps. The TRUE in the call below makes 0 a position
  // in the menu, not the item's id, which is 10.
  info.fMask = MIIM_CHECKMARKS;
  ASSERT_TRUE(GetMenuItemInfoW(menu.GetHandle(), 0, TRUE, &info));
  ASSERT_NE(info.hbmpUnchecked, nullptr);
  ASSERT_NE(info.hbmpChecked, nullptr);
  // At the check-mark size (the large icon is far larger), drawn from the small icon: green for the
  // first, blue stretched for the one without a small image.
  BITMAP b{};
  ASSERT_EQ(GetObjectW(info.hbmpUnchecked, sizeof b, &b), static_cast<int>(sizeof b));
  EXPECT_EQ(b.bmWidth, GetSystemMetrics(SM_CXMENUCHECK));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, info.hbmpUnchecked);
  EXPECT_EQ(GetPixel(dc, 8, 8), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc, 0, 0), GetSysColor(COLOR_MENU)) << "the frame is transparent: the menu's background";
  // This puts the checked bitmap in the place of the unchecked one. The value in old is still the
  // context's first bitmap, which goes back in before the context is deleted.
  SelectObject(dc, info.hbmpChecked);
  EXPECT_EQ(GetPixel(dc, 8, 8), RGB(0, 0, 255));
  SelectObject(dc, old);
  DeleteDC(dc);
}

}  // namespace

// Bitmaps: the size table, BMP files written and read back (checked by Python and file), damaged
// files and resources, copy-on-write, masks made, merged and refused, stretching and palettes.
#include "qiv/gui/gui/graphics/bitmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/gui/graphics/palette.h"
#include "qiv/gui/gui/graphics/resource.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;
using QivGuiBase::Color;
using QivGuiBase::Dimension;

// Indexes of the 16-colour table.
constexpr unsigned char kRed = 9, kGreen = 10, kYellow = 11, kBlue = 12, kWhite = 15;

// The command runs through the shell with stderr joined to the output, so an error message shows
// up in a failed comparison. The exit status is dropped, and a pipe that cannot be opened gives an
// empty string.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// A temporary folder that lives as long as the object: each test declares one first and writes its
// files under it, and the destructor removes the whole tree.
class Folder {
 public:
  Folder() {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qivbitmap-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~Folder() {
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors, which a destructor
    // could not let out.
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A failed read gives an empty vector, so a comparison with expected rows fails instead of passing
// on zeros.
std::vector<unsigned char> Bits(const Bitmap& bitmap) {
  std::vector<unsigned char> bits(bitmap.GetBitsSize());
  if (!bitmap.GetBits(bits.data(), static_cast<unsigned>(bits.size()))) return {};
  return bits;
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes unformatted, so white space is kept. A file that cannot
  // be opened gives an empty vector.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Rows of a 4 x 1 colour bitmap (4 bits per pixel, one row of 4 bytes).
std::vector<unsigned char> Row(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  // The left pixel of each pair sits in the high four bits: red, blue, red, green (9, 12, 9, 10)
  // become 0x9C, 0x9A and two padding bytes.
  return {static_cast<unsigned char>(a << 4 | b), static_cast<unsigned char>(c << 4 | d), 0, 0};
}

// The sizes follow from rows padded to 4 bytes. For 10 x 10 in colour a row is 40 bits, 5 bytes
// padded to 8, so 80 bytes of bits; a mask row is 10 bits padded to 4 bytes, so 40; the image adds
// 54 bytes of headers and 64 of colour table, which gives 198. For 33 x 2 in monochrome a row
// needs 8 bytes, and the table has two entries: 54 + 8 + 16 = 78.
TEST(Bitmap, SizeTable) {
  struct Case {
    Dimension size;
    BitmapType type;
    unsigned bits, mask, image;
    BitmapType reported;
  } cases[] = {
      {Dimension(10, 10), BitmapColor, 80, 40, 198, BitmapColor},
      {Dimension(33, 2), BitmapMonochrome, 16, 16, 78, BitmapMonochrome},
      {Dimension(1, 1), BitmapColor, 4, 4, 4 + 64 + 54, BitmapColor},
  };
  for (const Case& c : cases) {
    const Bitmap bitmap(c.size, c.type, nullptr);
    ASSERT_TRUE(bitmap) << c.size.width;
    EXPECT_EQ(bitmap.GetBitsSize(), c.bits) << c.size.width;
    EXPECT_EQ(bitmap.GetMaskSize(), c.mask) << c.size.width;
    EXPECT_EQ(bitmap.GetImageSize(), c.image) << c.size.width;
    EXPECT_EQ(bitmap.GetType(), c.reported) << c.size.width;
    EXPECT_EQ(bitmap.GetSize().width, c.size.width);
    EXPECT_EQ(bitmap.GetSize().height, c.size.height);
  }
  // Without rows the bitmap is white: index 15 in every pixel, the row padding zero.
  const std::vector<unsigned char> bits = Bits(Bitmap(Dimension(10, 10), BitmapColor, nullptr));
  // This stops the test on a wrong size, because the loop below indexes all 80 bytes.
  ASSERT_EQ(bits.size(), 80u);
  for (size_t row = 0; row < 10; ++row)
    EXPECT_EQ(std::vector<unsigned char>(bits.begin() + row * 8, bits.begin() + row * 8 + 8),
              (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
  // An empty bitmap reports colour and sizes of 0.
  const Bitmap empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.GetType(), BitmapColor);
  EXPECT_EQ(empty.GetImageSize(), 0u);
  EXPECT_EQ(empty.GetSize().width, 0);
}

TEST(Bitmap, SavedFilesAreBmpFilesThatLoadAgain) {
  Folder folder;
  const std::string path = folder / "ten.bmp";
  // Ten rows of 8 bytes, the bottom one first: byte 0 starts the bottom row and byte 72 = 9 * 8
  // starts the top one.
  std::vector<unsigned char> rows(80, 0);
  rows[0] = kRed << 4 | kBlue;  // bottom left: red, blue
  rows[72] = kGreen << 4;       // top left: green
  const Bitmap bitmap(Dimension(10, 10), BitmapColor, rows.data());
  ASSERT_TRUE(bitmap.Save(AnsiStr(path.c_str())));
  EXPECT_EQ(ReadAll(path).size(), 198u);
  // The 14-byte file header is read as the signature, the file size, the reserved field and the
  // offset of the rows. That offset is 54 bytes of headers plus 64 of colour table, 118.
  EXPECT_EQ(Shell("python3 -c \"import struct,sys; print(struct.unpack('<2sIII', open(sys.argv[1],'rb').read(14)))\" " + path),
            "(b'BM', 198, 0, 118)\n");
  EXPECT_NE(Shell("file -b " + path).find("PC bitmap"), std::string::npos) << Shell("file -b " + path);
  Bitmap loaded;
  ASSERT_TRUE(loaded.Load(AnsiStr(path.c_str())));
  EXPECT_EQ(Bits(loaded), rows);
  EXPECT_EQ(loaded.GetImageSize(), 198u);
  // The same bytes read from memory.
  const std::vector<unsigned char> file = ReadAll(path);
  EXPECT_EQ(Bits(Bitmap(file.data())), rows);
  // The buffer is larger than both headers, though this constructor gets no length and has to
  // reject the image by its first two bytes.
  const unsigned char notBmp[64] = {'X', 'M'};
  EXPECT_FALSE(Bitmap(notBmp));
}

TEST(Bitmap, DamagedFilesLoadNothing) {
  Folder folder;
  const std::string good = folder / "good.bmp";
  ASSERT_TRUE(Bitmap(Dimension(10, 10), BitmapColor, nullptr).Save(AnsiStr(good.c_str())));
  const std::vector<unsigned char> bytes = ReadAll(good);
  // In the intact file the headers end at byte 54, the colour table at 118 and the rows at 198, so
  // each cut length falls inside the part that its text names. The changed fields are the header
  // size at 14, the width at 18 and the height at 22.
  struct Case {
    const char* what;
    size_t keep;      // bytes kept of the file
    // Offset 0 can stand for no change because it belongs to the signature, which no case here
    // alters.
    size_t at;        // a 32-bit field changed, or 0 for none
    uint32_t value;
  } cases[] = {
      {"cut in the rows", 150, 0, 0},
      {"cut in the colour table", 80, 0, 0},
      {"cut in the header", 30, 0, 0},
      {"only the file header", 14, 0, 0},
      {"a height beyond the rows", 198, 22, 1000000},
      {"a width beyond the rows", 198, 18, 0x7FFFFFFF},
      {"another header size", 198, 14, 108},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the good bytes, so no damage carries over to the next
    // one.
    std::vector<unsigned char> damaged(bytes.begin(), bytes.begin() + static_cast<long>(c.keep));
    if (c.at != 0)
      for (int i = 0; i < 4; ++i) damaged[c.at + i] = static_cast<unsigned char>(c.value >> (8 * i));
    const std::string path = folder / "damaged.bmp";
    WriteAll(path, damaged);
    Bitmap bitmap;
    EXPECT_FALSE(bitmap.Load(AnsiStr(path.c_str()))) << c.what;
    EXPECT_FALSE(bitmap) << c.what;
  }
  Bitmap missing;
  EXPECT_FALSE(missing.Load(AnsiStr((folder / "none.bmp").c_str())));
}

TEST(Bitmap, BitmapResources) {
  const ResFile helper{AnsiStr(RESOURCE_HELPER)};
  const Bitmap bitmap(ResID(200, helper));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap.GetSize().width, 4);
  EXPECT_EQ(bitmap.GetSize().height, 2);
  // The bottom row comes first: red, blue, red, green, then padding. The top row is four white
  // pixels.
  const std::vector<unsigned char> rows = {kRed << 4 | kBlue, kRed << 4 | kGreen, 0, 0, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(Bits(bitmap), rows);
  // A resource shorter than its header says, and a missing one.
  EXPECT_FALSE(Bitmap(ResID(201, helper)));
  EXPECT_FALSE(Bitmap(ResID(999, helper)));
}

// Equal handles show that two objects share one body, and different handles show that a change has
// split them.
TEST(Bitmap, ChangingACopyLeavesTheOtherAsItWas) {
  const std::vector<unsigned char> red = Row(kRed, kRed, kRed, kRed), blue = Row(kBlue, kBlue, kBlue, kBlue);
  Bitmap first(Dimension(4, 1), BitmapColor, red.data());
  Bitmap second;
  second = first;
  EXPECT_EQ(second.GetHandle(), first.GetHandle());  // shared
  ASSERT_TRUE(second.SetBits(blue.data()));
  EXPECT_NE(second.GetHandle(), first.GetHandle());
  EXPECT_EQ(Bits(first), red);
  EXPECT_EQ(Bits(second), blue);
  // A copy that is not shared changes in place.
  const HBITMAP own = second.GetHandle();
  ASSERT_TRUE(second.SetBits(red.data()));
  EXPECT_EQ(second.GetHandle(), own);
  // Self-assignment changes nothing.
  second = second;
  EXPECT_EQ(Bits(second), red);
}

TEST(Bitmap, MasksAreMadeMergedAndRefused) {
  const std::vector<unsigned char> rows = Row(kRed, kBlue, kRed, kGreen);
  Bitmap bitmap(Dimension(4, 1), BitmapColor, rows.data());
  // Red is index 9, found in the first and third pixel, and those pixels get the set bits of the
  // mask.
  ASSERT_TRUE(bitmap.GenerateBackgroundMask(Color(255, 0, 0)));
  ASSERT_NE(bitmap.GetHandle(2), nullptr);
  // Two bytes are enough for the mask row of 4 pixels. The leftmost pixel is the highest bit, so
  // 1010 in the top four bits reads as 0xA0.
  unsigned char mask[2] = {};
  ASSERT_TRUE(bitmap.GetBackgroundMask(mask, sizeof mask));
  EXPECT_EQ(mask[0], 0xA0);  // the two red pixels
  // Merging paints the masked pixels of the image in the given colour: the two red ones turn
  // yellow and the others stay.
  ASSERT_TRUE(bitmap.MergeBackgroundMask(Color(255, 255, 0)));
  EXPECT_EQ(Bits(bitmap), Row(kYellow, kBlue, kYellow, kGreen));
  EXPECT_FALSE(bitmap.MergeForegroundMask(Color(0, 0, 0)));  // no such mask
  // Raw mask bits, then none.
  const unsigned char raw[2] = {0x50, 0};
  ASSERT_TRUE(bitmap.SetForegroundMask(raw));
  ASSERT_TRUE(bitmap.MergeForegroundMask(Color(255, 255, 255)));
  EXPECT_EQ(Bits(bitmap), Row(kYellow, kWhite, kYellow, kWhite));
  EXPECT_TRUE(bitmap.SetForegroundMask(nullptr));
  EXPECT_EQ(bitmap.GetHandle(1), nullptr);
  // A monochrome bitmap takes no mask; null bits still remove one.
  Bitmap mono(Dimension(8, 8), BitmapMonochrome, nullptr);
  EXPECT_FALSE(mono.SetBackgroundMask(raw));
  EXPECT_TRUE(mono.SetBackgroundMask(nullptr));
  EXPECT_EQ(mono.GetHandle(2), nullptr);
  EXPECT_FALSE(mono.GenerateBackgroundMask(Color(0, 0, 0)));
}

// Going from 4 x 1 to 2 x 2 halves the columns and doubles the row, so red, red, blue, blue
// becomes red, blue in both rows. A row is one byte of pixels padded to 4, which makes 8 bytes.
TEST(Bitmap, StretchingReplacesImageAndMasks) {
  Bitmap bitmap(Dimension(4, 1), BitmapColor, Row(kRed, kRed, kBlue, kBlue).data());
  ASSERT_TRUE(bitmap.GenerateForegroundMask(Color(0, 0, 255)));
  bitmap.Stretch(Dimension(2, 2));
  EXPECT_EQ(bitmap.GetSize().width, 2);
  EXPECT_EQ(bitmap.GetSize().height, 2);
  EXPECT_EQ(bitmap.GetBitsSize(), 8u);
  EXPECT_EQ(Bits(bitmap), (std::vector<unsigned char>{kRed << 4 | kBlue, 0, 0, 0, kRed << 4 | kBlue, 0, 0, 0}));
  BITMAP facts{};
  // GetObjectW returns the number of bytes it filled in. The mask must have the new width too and
  // still be 1 bit deep.
  ASSERT_EQ(GetObjectW(bitmap.GetHandle(1), sizeof facts, &facts), static_cast<int>(sizeof facts));
  EXPECT_EQ(facts.bmWidth, 2);
  EXPECT_EQ(facts.bmBitsPixel, 1);
}

TEST(Bitmap, WrappedHandles) {
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HBITMAP image = CreateCompatibleBitmap(screen, 3, 2);
  HBITMAP mask = CreateBitmap(3, 2, 1, 1, nullptr);
  {
    const Bitmap copied(image, nullptr, mask, true);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied.GetHandle(), image);
    EXPECT_NE(copied.GetHandle(2), nullptr);
    // Three pixels of 4 bytes make a row of 12 bytes, which needs no padding, and there are two
    // rows.
    EXPECT_EQ(copied.GetBitsSize(), 24u);  // 32 bits per pixel
    EXPECT_EQ(copied.GetType(), BitmapColor);
  }
  // The caller kept its own handles.
  EXPECT_TRUE(DeleteObject(mask));
  {
    const Bitmap taken(image, nullptr, nullptr, false);
    EXPECT_EQ(taken.GetHandle(), image);
  }
  EXPECT_FALSE(DeleteObject(image));  // the bitmap deleted it
  // Without an image the masks stay the caller's.
  HBITMAP spare = CreateBitmap(3, 2, 1, 1, nullptr);
  { const Bitmap none(nullptr, spare, nullptr, false); EXPECT_FALSE(none); }
  EXPECT_TRUE(DeleteObject(spare));
  // An 8-bit image takes the stock default palette and its colours, the rest white.
  HBITMAP eight = CreateBitmap(2, 2, 1, 8, nullptr);
  const Bitmap described(eight, nullptr, nullptr, false);
  EXPECT_EQ(described.GetPalette().GetHandle(), GetStockObject(DEFAULT_PALETTE));
  std::vector<unsigned char> image8(described.GetImageSize());
  ASSERT_TRUE(described.GetImage(image8.data(), static_cast<unsigned>(image8.size())));
  // Each table entry is blue, green, red and a reserved byte after the 54 header bytes, so the + 2
  // picks the red of entry 19, the last of the stock palette's 20. The next check reads the blue
  // of entry 200.
  EXPECT_EQ(image8[54 + 4 * 19 + 2], 0xFF);  // entry 19 white
  EXPECT_EQ(image8[54 + 4 * 200], 0xFF);    // past the palette: white
  DeleteDC(screen);
}

const std::string kImages = std::string(QIV_SOURCE_DIR) + "/platform/testing/data/images/";

// Brackets each test with COM on its own thread, which the constructor that takes a size and a
// path needs.
class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ImageFiles, APngReadAtASizeIsTopDownAndSavesAsATopDownBmp) {
  const Bitmap bitmap(Dimension(16, 16), AnsiStr((kImages + "quadrants.png").c_str()));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap.GetSize().width, 16);
  EXPECT_EQ(bitmap.GetSize().height, 16);
  EXPECT_EQ(bitmap.GetType(), BitmapColor);
  EXPECT_EQ(bitmap.GetBitsSize(), 16u * 16u * 4u);
  // At 32 bits per pixel there is no colour table, so only the 54 header bytes are added to the
  // rows.
  EXPECT_EQ(bitmap.GetImageSize(), 16u * 16u * 4u + 54u);
  Folder folder;
  const std::string path = folder / "scaled.bmp";
  ASSERT_TRUE(bitmap.Save(AnsiStr(path.c_str())));
  // The header: 32 bits per pixel and a negative height, rows from the top; Python reads the pixels.
  const std::string script =
      "import struct,sys; d=open(sys.argv[1],'rb').read(); off=struct.unpack_from('<I',d,10)[0]; "
      "w,h,p,b=struct.unpack_from('<iiHH',d,18); px=lambda x,y: d[off+(y*w+x)*4:off+(y*w+x)*4+3][::-1].hex(); "
      "print(w,h,b,px(0,0),px(15,0),px(0,15),px(12,12))";
  // The script reverses the blue, green, red bytes of a pixel to print them as red, green, blue.
  // The four points lie one in each quadrant, and their order confirms that the first row in the
  // file is the top one.
  EXPECT_EQ(Shell("python3 -c \"" + script + "\" " + path), "16 -16 32 ff0000 00ff00 0000ff 808080\n");
  // Loaded again, it is the same picture.
  Bitmap loaded;
  ASSERT_TRUE(loaded.Load(AnsiStr(path.c_str())));
  EXPECT_EQ(Bits(loaded), Bits(bitmap));
}

TEST_F(ImageFiles, AJpegLoadsAndWhatCannotBeReadIsEmpty) {
  const Bitmap jpeg(Dimension(12, 8), AnsiStr((kImages + "halves.jpg").c_str()));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg.GetSize().width, 12);
  EXPECT_EQ(jpeg.GetSize().height, 8);
  EXPECT_FALSE(Bitmap(Dimension(16, 16), AnsiStr("/nonexistent/image.png")));
  // A width of zero gives an empty bitmap even though the file itself is readable.
  EXPECT_FALSE(Bitmap(Dimension(0, 16), AnsiStr((kImages + "quadrants.png").c_str())));
}

TEST(Palette, HandlesOfPalettes) {
  EXPECT_FALSE(Palette());
  const Palette stock(StdPaletteDefault);
  EXPECT_EQ(stock.GetHandle(), GetStockObject(DEFAULT_PALETTE));
  // A copy makes a palette of its own with the same entries, while the stock object above only
  // hands out the system's handle.
  const Palette copy(stock.GetHandle(), true);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.GetHandle(), stock.GetHandle());
  PALETTEENTRY entries[20];
  ASSERT_EQ(GetPaletteEntries(copy.GetHandle(), 0, 20, entries), 20u);
  EXPECT_EQ(entries[13].peRed, 0xFF);
  Palette shared = copy;
  EXPECT_EQ(shared.GetHandle(), copy.GetHandle());
  // With nothing to copy from, the palette is empty.
  EXPECT_FALSE(Palette(nullptr, true));
}

}  // namespace

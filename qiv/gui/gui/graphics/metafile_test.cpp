// Enhanced metafiles: recorded, saved (file names them), read back with their frame and description,
// played, measured and saved again; empty and damaged ones.
#include "qiv/gui/gui/graphics/metafile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/diagnostics/tracehook_internal.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;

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

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/qivmetafile-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::string> g_lines;
bool Record(const QivGuiTrace::Internal::PendingTraceLine& line) {
  g_lines.push_back(line.text);
  return true;
}

// A picture of 20 x 10 pixels: white, with its left half painted red.
HENHMETAFILE Picture() {
  const RECT frame{0, 0, 529, 265};  // 0.01 mm
  HDC dc = CreateEnhMetaFileW(nullptr, nullptr, &frame, u"Quendrix\0Test picture\0");
  if (dc == nullptr) return nullptr;
  PatBlt(dc, 0, 0, 20, 10, WHITENESS);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(dc, red);
  PatBlt(dc, 0, 0, 10, 10, PATCOPY);
  SelectObject(dc, old);
  DeleteObject(red);
  return CloseEnhMetaFile(dc);
}

// The metafile played into a bitmap of the given size: the colours of its top row.
std::vector<COLORREF> Played(const Metafile& metafile, int width, int height) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT rect{0, 0, width, height};
  std::vector<COLORREF> row;
  if (PlayEnhMetaFile(dc, metafile.GetHandle(), &rect))
    for (int x = 0; x < width; ++x) row.push_back(GetPixel(dc, x, 0));
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return row;
}

TEST(Metafile, RecordedSavedReadAndSavedAgain) {
  Folder folder;
  const Metafile metafile(Picture(), false);
  ASSERT_TRUE(metafile);
  const std::string first = folder / "first.emf";
  ASSERT_TRUE(metafile.Save(AnsiStr(first.c_str())));
  EXPECT_NE(Shell("file -b " + first).find("Windows Enhanced Metafile"), std::string::npos) << Shell("file -b " + first);
  // The file holds the frame and the description as written.
  EXPECT_EQ(Shell("python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); n,o=struct.unpack_from('<II',d,60); "
                  "print(struct.unpack_from('<4i',d,24), d[o:o+2*n].decode('utf-16-le').split(chr(0))[:2])\" " +
                  first),
            "(0, 0, 529, 265) ['Quendrix', 'Test picture']\n");
  // Still usable after the save: drawn, measured, saved again.
  const std::vector<COLORREF> row = Played(metafile, 4, 2);
  EXPECT_EQ(row, (std::vector<COLORREF>{RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 255, 255), RGB(255, 255, 255)}));
  EXPECT_EQ(metafile.GetSize().width, 529);
  EXPECT_EQ(metafile.GetSize().height, 265);
  const std::string second = folder / "second.emf";
  ASSERT_TRUE(metafile.Save(AnsiStr(second.c_str())));
  EXPECT_EQ(ReadAll(first), ReadAll(second));
  // Read back from the file, and from its bytes.
  Metafile loaded;
  ASSERT_TRUE(loaded.Load(AnsiStr(second.c_str())));
  EXPECT_EQ(loaded.GetSize().width, 529);
  EXPECT_EQ(Played(loaded, 4, 2), row);
  const std::vector<unsigned char> bytes = ReadAll(second);
  const Metafile fromBytes(bytes.data(), bytes.size());
  EXPECT_TRUE(fromBytes);
  EXPECT_EQ(Played(fromBytes, 2, 1), (std::vector<COLORREF>{RGB(255, 0, 0), RGB(255, 255, 255)}));
}

TEST(Metafile, CopiesAndHandles) {
  HENHMETAFILE handle = Picture();
  {
    const Metafile copied(handle, true);
    EXPECT_NE(copied.GetHandle(), handle);
    Metafile shared;
    shared = copied;
    EXPECT_EQ(shared.GetHandle(5), copied.GetHandle());
  }
  // The caller kept its handle.
  EXPECT_TRUE(DeleteEnhMetaFile(handle));
}

TEST(Metafile, EmptyAndDamagedMetafiles) {
  g_lines.clear();
  auto previous = QivGuiTrace::Internal::SetPendingLineHandler(&Record);
  // The bytes form with no bytes (nullptr alone would also fit the handle form).
  const Metafile empty(static_cast<const unsigned char*>(nullptr), 0);
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.GetSize().width, 0);
  EXPECT_EQ(empty.GetSize().height, 0);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_FALSE(empty.Save(AnsiStr("/tmp/never-written.emf")));
  // Damaged bytes make no metafile.
  std::vector<unsigned char> bytes;
  HENHMETAFILE handle = Picture();
  bytes.resize(GetEnhMetaFileBits(handle, 0, nullptr));
  GetEnhMetaFileBits(handle, static_cast<UINT>(bytes.size()), bytes.data());
  DeleteEnhMetaFile(handle);
  struct Case {
    const char* what;
    size_t keep;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"cut before the end record", bytes.size() - 4, 0, 0},
      {"cut in the header", 60, 0, 0},
      {"a byte count beyond the bytes", bytes.size(), 48, 0x7FFFFFF0},
      {"a record size of zero", bytes.size(), 4, 0},
      {"a description beyond the header", bytes.size(), 60, 0x10000},
      {"no signature", bytes.size(), 40, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> damaged(bytes.begin(), bytes.begin() + static_cast<long>(c.keep));
    if (c.at != 0 || c.keep == bytes.size())
      for (int i = 0; i < 4; ++i) damaged[c.at + i] = static_cast<unsigned char>(c.value >> (8 * i));
    EXPECT_FALSE(Metafile(damaged.data(), damaged.size())) << c.what;
  }
  // A file that is none: the load fails with its trace line.
  g_lines.clear();
  Metafile missing;
  EXPECT_FALSE(missing.Load(AnsiStr("/nonexistent/picture.emf")));
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].rfind("MetafileImp::Load: Could not load metafile from [/nonexistent/picture.emf]", 0), 0u);
  QivGuiTrace::Internal::SetPendingLineHandler(previous);
}

}  // namespace

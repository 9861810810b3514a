/*
 * Checks the resource and message calls from outside, through the public Windows-style functions,
 * on the helper library named by RESOURCE_HELPER. The tests load it as data, as a real library, or
 * as copies that were patched or cut, then compare resource bytes, last errors and message texts.
 * Expected values repeat what the helper carries, so the two must change together. The environment
 * variable naming the marker file is process-wide, so the test that sets it also removes it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/windows.h"

namespace {

// Each byte becomes one UTF-16 unit without decoding, which is right for ASCII paths only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Goes through find, load, lock and size in the order a program would. A failed step returns a
// text of its own, so an empty resource, which gives "", can't be confused with a missing one. The
// explicit length keeps zero bytes inside the data.
std::string Bytes(HMODULE module, WORD type, WORD id) {
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCE(id), MAKEINTRESOURCE(type));
  if (resource == nullptr) return "<missing>";
  const char* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  if (data == nullptr) return "<unloaded>";
  return std::string(data, SizeofResource(module, resource));
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes raw; formatted input would skip those that look like
  // white space.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of the test's own for copies of the helper and its marker file.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the final name over the X's, so it needs a writable array, not a literal.
    char name[] = "/tmp/qivres-XXXXXX";
    dir_ = mkdtemp(name) ? name : "";
  }
  ~Scratch() {
    // With an error code remove_all reports failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// The mark opens the resource section, so its position is also where the section starts in the
// file. Eight bytes are compared, leaving out the literal's closing zero.
size_t FindMark(const std::vector<unsigned char>& bytes) {
  static const char kMark[] = "QIVRSRC1";
  for (size_t i = 0; i + 8 <= bytes.size(); ++i)
    if (memcmp(bytes.data() + i, kMark, 8) == 0) return i;
  return std::string::npos;
}

// Lowest byte first, as the section stores its words: 0x01000000 becomes 00 00 00 01. The four
// bytes must already exist.
void Put32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

TEST(Resources, ModuleLoadedAsDataGivesItsResourcesWithoutRunningItsCode) {
  Scratch scratch;
  const std::string marker = scratch.Path("ran");
  // Set before the first load, so that a constructor run by mistake would leave its marker.
  setenv("RESOURCE_HELPER_MARKER", marker.c_str(), 1);
  HMODULE module = LoadLibraryExW(Wide(RESOURCE_HELPER).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(Bytes(module, 10, 1), "abc");
  // The literal is split because a hex escape takes every hex digit that follows, and 'a', 'b' and
  // 'c' are hex digits.
  EXPECT_EQ(Bytes(module, 10, 2), "\xEF\xBB\xBF" "abc");
  EXPECT_EQ(Bytes(module, 10, 4), "\xFF");
  EXPECT_EQ(Bytes(module, 10, 5), "");
  EXPECT_EQ(Bytes(module, 10, 6), std::string("ab\0", 3));
  // Found twice, the same record.
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCE(1), RT_RCDATA), FindResourceA(module, MAKEINTRESOURCE(1), RT_RCDATA));
  // A module read as data exports nothing.
  EXPECT_EQ(GetProcAddress(module, "_init"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  // Tested again because the lookups and the unload could have run code too.
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Loaded as a library, the constructor runs (so the check above could have seen it) and the same
  // resources are found.
  HMODULE loaded = LoadLibraryW(Wide(RESOURCE_HELPER).c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(Bytes(loaded, 10, 1), "abc");
  // Eight bytes: the two of the byte order mark and three UTF-16 units, passed with a length since
  // the zeros would end the string.
  EXPECT_EQ(Bytes(loaded, 10, 3), std::string("\xFF\xFE" "a\0b\0c\0", 8));
  EXPECT_TRUE(FreeLibrary(loaded));
  unsetenv("RESOURCE_HELPER_MARKER");
}

TEST(Resources, LookupsThatFindNothing) {
  HMODULE module = LoadLibraryExW(Wide(RESOURCE_HELPER).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // Each case has one reason to fail. The last uses an existing name, so only its textual type can
  // be at fault, and Find tests the type before the name.
  struct Case {
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  } cases[] = {
      {MAKEINTRESOURCE(99), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCE(1), RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"TEXT", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCE(1), "RCDATA", ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the previous case can't satisfy the check.
    SetLastError(0);
    EXPECT_EQ(FindResourceA(module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  FreeLibrary(module);
  // The test program carries no resources.
  SetLastError(0);
  // A null module means the program itself. Having no section at all is reported as missing data,
  // not as a missing name.
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCE(1), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST(Resources, DamagedSectionsAreRefused) {
  Scratch scratch;
  const std::vector<unsigned char> original = ReadAll(RESOURCE_HELPER);
  const size_t mark = FindMark(original);
  ASSERT_NE(mark, std::string::npos);
  // The offsets follow the section's layout: a 16-byte header, then in the first entry the offset
  // word at 12 and the size word at 16. An entry offset of 4 points into the header, and a count
  // of 0x01000000 is far above the limit of 65536.
  struct Case {
    const char* what;
    size_t at;        // offset from the section's start; SIZE_MAX: cut the file there
    uint32_t value;
  } cases[] = {
      {"entry size beyond the section", 16 + 16, 0x7FFFFFFF},
      {"entry offset inside the directory", 16 + 12, 4},
      {"entry offset beyond the section", 16 + 12, 0xFFFFFF00},
      {"count beyond the section", 8, 0x01000000},
      {"wrong mark", 0, 0x58585858},
  };
  for (const Case& c : cases) {
    // A fresh copy each time, so only one word is damaged per case.
    std::vector<unsigned char> bytes = original;
    Put32(bytes, mark + c.at, c.value);
    const std::string path = scratch.Path("damaged.so");
    WriteAll(path, bytes);
    HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // The load still succeeds because the patch leaves the ELF headers alone; the refusal comes at
    // the lookup.
    ASSERT_NE(module, nullptr) << c.what;
    SetLastError(0);
    // The damaged entry is the first; a lookup of any entry refuses the directory.
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCE(6), RT_RCDATA), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND)) << c.what;
    FreeLibrary(module);
  }
  // A file cut inside the section: the section header no longer fits, so nothing is found.
  std::vector<unsigned char> cut(original.begin(), original.begin() + static_cast<long>(mark) + 40);
  // The 40 bytes kept after the mark cover the header, the first 20-byte entry and four bytes
  // more.
  const std::string path = scratch.Path("cut.so");
  WriteAll(path, cut);
  HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module != nullptr) {  // the cut may also leave no readable ELF file at all
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCE(1), RT_RCDATA), nullptr);
    FreeLibrary(module);
  }
}

TEST(Resources, MissingFileLoadsNothing) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(u"/nonexistent/libnothing.so", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Resources, FormatMessageReadsTheModulesMessageTable) {
  HMODULE module = LoadLibraryExW(Wide(RESOURCE_HELPER).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  WCHAR buffer[64];
  // The count is 13 characters and the line end of two, without the closing zero.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, 1, 0, buffer, 64, nullptr),
            15u);
  EXPECT_EQ(std::u16string(buffer), u"First message\r\n");
  // With the argument array flag the inserts are pointer-sized values, and the cast only satisfies
  // the parameter's type.
  DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(u"odd")};
  ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, 2, 0, buffer, 64,
                           reinterpret_cast<va_list*>(inserts)),
            0u);
  EXPECT_EQ(std::u16string(buffer), u"Second odd message\r\n");
  char narrow[64];
  ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module, 7, 0, narrow, 64, nullptr), 0u);
  EXPECT_STREQ(narrow, "Seventh\r\n");
  // A message the table lacks; with the system table as well, the system's text.
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, module, 5, 0, buffer, 64, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  // Number 5 is the system's access-denied error, so the fallback has a known text.
  ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM, module, 5, 0, buffer, 64, nullptr),
            0u);
  EXPECT_EQ(std::u16string(buffer), u"Access is denied.\r\n");
  FreeLibrary(module);
}

}  // namespace

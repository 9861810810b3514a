// The 7z back end against archives of 7z: listing with UTC times, extraction that keeps directory
// times, single entries into memory and onto disk, flat extraction, refused names, the result table.
#include "qiv/oss/zip/sevenzip/sz.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <filesystem>
#include <string>

#include "qiv/oss/zip/testing/ziptests.h"

using namespace QivOssZip;

namespace {

// Failures with a text share this one code, so a test that expects it also compares Message() to
// tell them apart. Message() has to be read before another failing call can replace the text.
const HRESULT kMessage = static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult);

// The archives come from the 7z command-line program, run on files made below "src", so 7z must be
// installed. Tests then open the result through ZIPArchive, not through Sz directly.
class SzTest : public QivTest::ZipFiles {
 protected:
  File F(const std::string& name) { return File(Path(name).c_str()); }
  Directory Dir(const std::string& name) { return Directory(Path(name).c_str()); }
  // 7z a of the given names below "src", solid.
  void SevenZip(const std::string& archive, const std::string& names) {
    // The cd makes 7z store names relative to "src", such as "sub/b.txt". The command "a" adds to
    // an archive that already exists, so a second call with the same archive name extends it. -bd
    // and -bso0 silence progress and normal output.
    Shell("cd " + Path("src") + " && 7z a -bd -bso0 -ms=on " + Path(archive) + " " + names);
  }
  // Whole seconds since 1970, or -1 when stat fails, so a missing path cannot match an expected
  // time.
  static long long MTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
  }
  // The tree most tests use: an empty file, an empty directory from 2001, two files in one solid
  // block and a nested file.
  void MakeTree() {
    MakeFile("src/empty.txt", "");
    MakeDir("src/old");
    // 50000 + 3 = 50003 bytes, the size the listing test expects. The "end" at the tail shows that
    // the entry was decoded to its last byte.
    MakeFile("src/a.txt", std::string(50000, 'a') + "end");
    MakeFile("src/sub/b.txt", "bee");
    // This has to come after sub/b.txt is created, because creating a file inside a directory sets
    // the directory's time to now.
    Shell("touch -d '2001-02-03 04:05:06 UTC' " + Path("src/old") + " " + Path("src/sub"));
    Shell("touch -d '2010-06-07 08:09:10 UTC' " + Path("src/a.txt"));
    // Naming "sub" also packs what is below it, so the four names give five entries: empty.txt,
    // old, a.txt, sub and sub/b.txt.
    SevenZip("t.7z", "empty.txt old a.txt sub");
  }
};

TEST_F(SzTest, ListsEntriesWithUtcTimesAndSizes) {
  MakeTree();
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("t.7z")), S_OK);
  EXPECT_FALSE(archive.IsCAB());
  Store<AnsiStr> directories, files;
  ASSERT_EQ(archive.GetContent(directories, files), S_OK);
  std::vector<std::string> dirs, names;
  // Store and ZIPEntryQueue count from 1, so the loops run up to and including GetCount().
  for (unsigned i = 1; i <= directories.GetCount(); ++i) dirs.push_back(directories.GetValue(i).GetStr());
  for (unsigned i = 1; i <= files.GetCount(); ++i) names.push_back(files.GetValue(i).GetStr());
  // 7z chooses the order of entries in the archive, so both lists are sorted before they are
  // compared.
  std::sort(dirs.begin(), dirs.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"old", "sub"}));
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "empty.txt", "sub/b.txt"}));
  ZIPEntryQueue entries;
  ASSERT_EQ(archive.GetContentInfo(entries), S_OK);
  ASSERT_EQ(entries.GetCount(), 5u);
  // The checks in the loop sit behind name comparisons and would be skipped without notice if a
  // name never matched. These flags prove that both entries were met.
  bool sawA = false, sawOld = false;
  for (unsigned i = 1; i <= entries.GetCount(); ++i) {
    const ZIPEntryInfo* e = entries.Get(i);
    const std::string name = e->name.GetStr();
    if (name == "a.txt") {
      sawA = true;
      EXPECT_FALSE(e->isDirectory);
      EXPECT_EQ(e->size, 50003u);
      EXPECT_EQ(e->time.year, 2010);
      EXPECT_EQ(e->time.hour, 8) << "UTC, not local time";
      EXPECT_EQ(e->time.second, 10);
    }
    if (name == "old") {
      sawOld = true;
      EXPECT_TRUE(e->isDirectory);
      EXPECT_EQ(e->time.year, 2001);
      EXPECT_EQ(e->time.month, 2);
      EXPECT_EQ(e->time.day, 3);
      EXPECT_EQ(e->time.hour, 4);
    }
    if (name == "empty.txt") {
      EXPECT_EQ(e->size, 0u);
    }
  }
  EXPECT_TRUE(sawA && sawOld);
}

TEST_F(SzTest, ExtractKeepsDirectoryTimesAndEmptyEntries) {
  MakeTree();
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("t.7z")), S_OK);
  ASSERT_EQ(archive.Extract(Dir("out")), S_OK) << Message();
  EXPECT_EQ(Read(Path("out/a.txt")), std::string(50000, 'a') + "end");
  EXPECT_EQ(Read(Path("out/sub/b.txt")), "bee");
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("out/empty.txt")));
  EXPECT_EQ(SizeOf(Path("out/empty.txt")), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Path("out/old")));
  // 981173106 is 2001-02-03 04:05:06 UTC; sub got its file afterwards and keeps its time all the same.
  EXPECT_EQ(MTime(Path("out/old")), 981173106);
  // b.txt is written into sub during the extraction, which would move sub's time to now if
  // directory times were set before the files.
  EXPECT_EQ(MTime(Path("out/sub")), 981173106);
  // 1275898150 is 2010-06-07 08:09:10 UTC, the time MakeTree gave a.txt.
  EXPECT_EQ(MTime(Path("out/a.txt")), 1275898150);
  Blob content;
  // The blob starts with five bytes, so a length of 0 after reading empty.txt shows that the old
  // content was dropped, not just left alone.
  ASSERT_TRUE(content.Create("stale", 5));
  EXPECT_EQ(archive.ExtractContent(AnsiStr("empty.txt"), content), S_OK);
  EXPECT_EQ(content.GetLen(), 0u);
  ASSERT_EQ(archive.ExtractContent(AnsiStr("sub/b.txt"), content), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.GetData()), content.GetLen()), "bee");
  EXPECT_EQ(archive.ExtractContent(AnsiStr("SUB/b.txt"), content), static_cast<HRESULT>(0x80070002u))
      << "names compare byte for byte";
  // A second extraction over the first replaces the files, read-only ones too.
  ASSERT_EQ(chmod(Path("out/a.txt").c_str(), 0444), 0);
  // With other text in place, reading "bee" afterwards can only come from the second extraction
  // and not from the first.
  Put(Path("out/sub/b.txt"), "changed");
  ASSERT_EQ(archive.Extract(Dir("out")), S_OK) << Message();
  EXPECT_EQ(Read(Path("out/sub/b.txt")), "bee");
}

TEST_F(SzTest, ExtractFileAndFilesOnly) {
  MakeTree();
  MakeFile("src/x/same.txt", "one");
  MakeFile("src/y/same.txt", "two");
  // MakeTree already wrote t.7z, so this adds two files to its three. The flat extraction below
  // therefore has to yield five.
  SevenZip("t.7z", "x y");
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("t.7z")), S_OK);
  // "one/sub" does not exist yet, so extracting a single file must also create the directories in
  // its name.
  ASSERT_EQ(archive.ExtractFile(Dir("one"), AnsiStr("sub/b.txt")), S_OK) << Message();
  EXPECT_EQ(Read(Path("one/sub/b.txt")), "bee");
  ASSERT_EQ(archive.ExtractFile(Dir("one"), AnsiStr("old")), S_OK);
  EXPECT_EQ(MTime(Path("one/old")), 981173106) << "a directory gets its time at once";
  EXPECT_EQ(archive.ExtractFile(Dir("one"), AnsiStr("missing")), static_cast<HRESULT>(0x80070002u));
  Store<AnsiStr> files, names;
  // Directory entries give no output here: old, sub, x and y are in the archive, yet both stores
  // count just the five files.
  ASSERT_EQ(archive.ExtractFilesOnly(Dir("flat"), files, names), S_OK) << Message();
  EXPECT_EQ(files.GetCount(), 5u);
  EXPECT_EQ(names.GetCount(), 5u);
  EXPECT_EQ(Listing("flat").size(), 5u) << "two same.txt files stay apart";
  std::vector<std::string> contents, entryNames;
  // The test does not fix what the second same.txt is called on disk, so it compares the sorted
  // contents of whatever files are there.
  for (const std::string& name : Listing("flat")) contents.push_back(Read(Path("flat/" + name)));
  for (unsigned i = 1; i <= names.GetCount(); ++i) entryNames.push_back(names.GetValue(i).GetStr());
  std::sort(contents.begin(), contents.end());
  std::sort(entryNames.begin(), entryNames.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"", std::string(50000, 'a') + "end", "bee", "one", "two"}));
  EXPECT_EQ(entryNames, (std::vector<std::string>{"a.txt", "empty.txt", "sub/b.txt", "x/same.txt", "y/same.txt"}));
}

// 7z stores names as UTF-16; they read as UTF-8 in this program, which never sets a locale, and the
// program's locale is the same afterwards.
TEST_F(SzTest, NamesOutsideAsciiListAndExtractAsUtf8WhateverTheProcessLocale) {
  // The third name has non-ASCII characters in both its directory and its file part, so creating
  // the directory is covered as well.
  const std::string names[] = {"M\xc3\xbcller.txt", "\xce\xb1\xce\xb2\xce\xb3.txt", "d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.txt"};
  for (const std::string& name : names) MakeFile("src/" + name, "of " + name);
  // LC_ALL is set for the 7z process alone, so that it reads the argument bytes as UTF-8. The
  // test's own process keeps its locale.
  Shell("cd " + Path("src") + " && LC_ALL=C.UTF-8 7z a -bd -bso0 " + Path("u.7z") + " '" + names[0] + "' '" + names[1] +
        "' 'd\xc3\xa9j\xc3\xa0'");
  // Makes sure the archive really holds such names before the reader is judged by them. The count
  // is three files plus the one directory.
  EXPECT_EQ(Shell("LC_ALL=C.UTF-8 7z l -ba -slt " + Path("u.7z") + " | grep -c '^Path = .*[^ -~]'"), "4\n");
  // Copied into a string because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string localeBefore = setlocale(LC_ALL, nullptr);
  // LC_GLOBAL_LOCALE means that this thread has no locale of its own. Starting from there, the
  // same check at the end shows that any switch made for a single thread was undone.
  ASSERT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("u.7z")), S_OK);
  Store<AnsiStr> directories, files;
  ASSERT_EQ(archive.GetContent(directories, files), S_OK);
  std::vector<std::string> listed;
  for (unsigned i = 1; i <= files.GetCount(); ++i) listed.push_back(files.GetValue(i).GetStr());
  std::sort(listed.begin(), listed.end());
  // Sorting goes by byte value: 'M' is 0x4d, 'd' is 0x64 and the remaining name starts with 0xce,
  // hence the order 0, 2, 1.
  EXPECT_EQ(listed, (std::vector<std::string>{names[0], names[2], names[1]}));
  ASSERT_EQ(directories.GetCount(), 1u);
  EXPECT_STREQ(directories.GetValue(1).GetStr(), "d\xc3\xa9j\xc3\xa0");
  ASSERT_EQ(archive.Extract(Dir("out")), S_OK);
  for (const std::string& name : names) {
    EXPECT_EQ(Read(Path("out/" + name)), "of " + name) << name;
    Blob content;
    ASSERT_EQ(archive.ExtractContent(AnsiStr(name.c_str()), content), S_OK) << name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.GetData()), content.GetLen()), "of " + name);
  }
  ASSERT_EQ(archive.ExtractFile(Dir("one"), AnsiStr(names[1].c_str())), S_OK);
  EXPECT_EQ(Read(Path("one/" + names[1])), "of " + names[1]);
  // Closing first puts the archive's whole life, from Open to Close, inside the two locale checks
  // that follow.
  EXPECT_EQ(archive.Close(), S_OK);
  EXPECT_EQ(setlocale(LC_ALL, nullptr), localeBefore);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
}

TEST_F(SzTest, WritingOperationsAreNotImplemented) {
  MakeTree();
  const std::string before = Read(Path("t.7z"));
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(F("t.7z")), S_OK);
  EXPECT_EQ(archive.Append(AnsiStr("x"), F("src/a.txt"), DateTime{}), E_NOTIMPL);
  EXPECT_EQ(archive.Delete(AnsiStr("a.txt")), E_NOTIMPL);
  EXPECT_EQ(archive.Compress(Dir("src")), E_NOTIMPL);
  Store<AnsiStr> directories, files;
  // The refused calls must leave the archive open and readable.
  EXPECT_EQ(archive.GetContent(directories, files), S_OK);
  EXPECT_TRUE(Read(Path("t.7z")) == before);
}

TEST_F(SzTest, NamesThatLeaveTheTargetAndLinksBelowItAreRefused) {
  MakeDir("outside");
  // 7z keeps a "../" name as it was given with -spf.
  MakeFile("deep/src/x.txt", "evil");
  // The command runs in deep/src, where "../src/x.txt" leads back to the file just made. Extracted
  // below deep/target, the same name would lead to deep/src/x.txt, outside the target.
  Shell("cd " + Path("deep/src") + " && 7z a -bd -bso0 -spf " + Path("up.7z") + " ../src/x.txt");
  ZIPArchive up;
  ASSERT_EQ(up.Open(F("up.7z")), S_OK);
  Store<AnsiStr> directories, files;
  ASSERT_EQ(up.GetContent(directories, files), S_OK);
  ASSERT_EQ(files.GetCount(), 1u);
  const std::string stored = files.GetValue(1).GetStr();
  // The refusal below means something only if 7z really stored the leading "../", so the test
  // stops here otherwise.
  ASSERT_EQ(stored.substr(0, 3), "../") << stored;
  EXPECT_EQ(up.Extract(Dir("deep/target")), kMessage);
  EXPECT_EQ(Message(), "Invalid entry name \"" + stored + "\"");
  EXPECT_FALSE(std::filesystem::exists(Path("deep/src/x.txt.new")));
  Store<AnsiStr> flat, names;
  EXPECT_EQ(up.ExtractFilesOnly(Dir("flat"), flat, names), S_OK) << "flat output takes the last segment only";
  EXPECT_EQ(Read(Path("flat/x.txt")), "evil");

  // In the archive "link" is an ordinary directory. In t2 the same name is a symbolic link to
  // "outside", so writing link/f.txt through it would land there.
  MakeFile("src/link/f.txt", "data");
  SevenZip("link.7z", "link");
  MakeDir("t2");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("t2/link").c_str()), 0);
  ZIPArchive linked;
  ASSERT_EQ(linked.Open(F("link.7z")), S_OK);
  EXPECT_EQ(linked.Extract(Dir("t2")), kMessage);
  // The text names the directory entry itself, so the refusal does not wait for the file below it.
  EXPECT_EQ(Message(), "Invalid entry name \"link\"");
  EXPECT_FALSE(std::filesystem::exists(Path("outside/f.txt")));
}

TEST_F(SzTest, BrokenArchivesFailThroughTheResultTable) {
  MakeTree();
  const std::string good = Read(Path("t.7z"));
  // Only the signature: no 7z archive behind it.
  Put(Path("sig.7z"), good.substr(0, 6));
  ZIPArchive archive;
  // Open accepts a file that holds nothing but the six signature bytes. The failure appears at the
  // first operation that walks the entries.
  ASSERT_EQ(archive.Open(F("sig.7z")), S_OK);
  Store<AnsiStr> directories, files;
  EXPECT_EQ(archive.GetContent(directories, files), kMessage);
  EXPECT_FALSE(Message().empty());
  // A changed byte in the packed data: the data check fails.
  std::string bad = good;
  // The start header takes the first 32 bytes, so byte 40 lies in the packed data and the headers
  // stay intact. Flipping one bit may stop the decoder itself or surface only as a CRC mismatch,
  // so both results are accepted below.
  bad[40] = static_cast<char>(bad[40] ^ 0x20);
  Put(Path("bad.7z"), bad);
  ZIPArchive corrupt;
  ASSERT_EQ(corrupt.Open(F("bad.7z")), S_OK);
  Blob content;
  const HRESULT hr = corrupt.ExtractContent(AnsiStr("a.txt"), content);
  EXPECT_TRUE(hr == static_cast<HRESULT>(0x80070017u) || hr == kMessage) << std::hex << hr;
  // A failed read hands out no partial data.
  EXPECT_EQ(content.GetLen(), 0u);

  // Rows with a text expect kMessage and compare the text letter for letter; the others have a
  // plain HRESULT. 13 and 18 stand for results without a row, which become E_FAIL.
  struct Case {
    int result;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {0, S_OK, nullptr}, {1, kMessage, "Data error"}, {2, E_OUTOFMEMORY, nullptr},
      {3, static_cast<HRESULT>(0x80070017u), nullptr}, {4, kMessage, "Unsupported"},
      {5, kMessage, "Incorrect paramater"}, {6, kMessage, "Unexpected end of file"},
      {7, kMessage, "Output buffer overflow"}, {8, kMessage, "Read error"}, {9, kMessage, "Write error"},
      {10, kMessage, "Progress error"}, {11, kMessage, "Internal error"},
      {12, kMessage, "Errors in multithreading functions"}, {13, E_FAIL, nullptr}, {16, kMessage, "Bad archive"},
      {17, kMessage, "Not a valid 7z archive"}, {18, E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(lzma::HrFromSzResult(c.result), c.hr);
    if (c.text != nullptr) {
      EXPECT_EQ(Message(), c.text);
    }
  }
}

// A damaged start header or header fails the listing before anything is read from it: a
// fuzzed archive whose start header names a header 2^55 bytes long once made the reader ask
// for 9 GB.
TEST_F(SzTest, DamagedHeadersFailBeforeTheyAreRead) {
  MakeTree();
  const std::string good = Read(Path("t.7z"));
  // Writes the value with its lowest byte first, as 7z stores its numbers. The width is in bytes:
  // 0x42 with width 8 gives 42 followed by seven zero bytes.
  auto le = [](std::string& bytes, size_t at, unsigned long long value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  // The check stored at bytes 8 to 11 covers the 20 bytes from 12 to 31: the header's offset, size
  // and CRC. Without a new check, a changed offset or size would already fail as a CRC mismatch
  // and the range checks would not be reached. The string is taken by value, so the caller's copy
  // stays as it was.
  auto sealed = [&](std::string bytes) {  // the start header's own check made right again
    le(bytes, 8, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()) + 12, 20), 4);
    return bytes;
  };
  // The length is passed explicitly because the data contains zero bytes, at the first of which a
  // plain C string would end.
  const std::string fuzzed(
      "\x37\x7a\xbc\xaf\x27\x1c\x00\x04\xf0\x53\xea\x3a\x12\x00\x00\x00\x00\x00\x00\x00\x42\x00\x00\x00"
      "\x00\x60\xd0\x00\x01\x44\x7e\x9d\x68\x65\x6c\x6e\x6f\x74\x20\x73\x75\x70\x70\x6f\x72\x74\x65\x64"
      "\x6f\x0a\x01\x04\x06\x00\x01\x09\x12\x00\x07\x0b\x01\x00\x01\x01\x00\x0c\x12\x00\x08\x0a\x01\x3b"
      "\x7c\x8a\xdf\x00\x00\x05\x01\xf0\xf2\x00\x61\x00\x2e\x00\x74\x00\x78\x00\x74\x00\x00\x00\x14\x0a"
      "\x01\x00\xc3\x6e\x6f\x74\x20\x73\x75\x70\x70\x6f\x72\x74\x65\x64\xa4\x81\x00\x00",
      116);
  const HRESULT kCrc = static_cast<HRESULT>(0x80070017u);
  std::string startCrc = good, huge = good, beyond = good, header = good, version = good;
  // Changes the stored check itself, while the fields it covers stay right.
  startCrc[8] = static_cast<char>(startCrc[8] ^ 1);
  // Bytes 20 to 27 hold the header's size.
  le(huge, 20, 0x00D0600000000042ull, 8);
  // Bytes 12 to 19 hold the header's offset, counted from the end of the 32-byte start header. An
  // offset equal to the file size therefore points 32 bytes past the end.
  le(beyond, 12, good.size(), 8);
  // 7z puts the header at the end of the file, so the last byte but one belongs to it. The start
  // header stays valid, and the mismatch shows when the header's own CRC is checked.
  header[header.size() - 2] = static_cast<char>(header[header.size() - 2] ^ 0x40);
  // Byte 6 is the major version. It lies before the range the start header's check covers, so
  // sealing leaves these bytes as they are.
  version[6] = 1;
  // The two fuzzed rows show the order of the checks: as it stands the archive fails at the start
  // header's check, and once sealed it gets past that and fails on the range.
  struct Case {
    const char* name;
    std::string bytes;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {"start header check", startCrc, kCrc, nullptr},
      {"header size past the end", sealed(huge), kMessage, "Unexpected end of file"},
      {"header offset past the end", sealed(beyond), kMessage, "Unexpected end of file"},
      {"changed header byte", header, kCrc, nullptr},
      {"major version", sealed(version), kMessage, "Unsupported"},
      {"the fuzzed archive", fuzzed, kCrc, nullptr},
      {"the fuzzed archive with its check made right", sealed(fuzzed), kMessage, "Unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(Path("d.7z"), c.bytes);
    ZIPArchive archive;
    // Open succeeds for each damaged file; the listing is what has to fail.
    ASSERT_EQ(archive.Open(F("d.7z")), S_OK);
    ZIPEntryQueue entries;
    EXPECT_EQ(archive.GetContentInfo(entries), c.hr);
    if (c.text != nullptr) {
      EXPECT_EQ(Message(), c.text);
    }
    // No entry may be left in the queue by a listing that failed.
    EXPECT_EQ(entries.GetCount(), 0u);
  }
  // The untouched archive still lists.
  Put(Path("d.7z"), good);
  // Guards against checks that are too strict: the same bytes without damage must pass them and
  // list all five entries.
  ZIPArchive whole;
  ASSERT_EQ(whole.Open(F("d.7z")), S_OK);
  ZIPEntryQueue entries;
  EXPECT_EQ(whole.GetContentInfo(entries), S_OK);
  EXPECT_EQ(entries.GetCount(), 5u);
}

}  // namespace

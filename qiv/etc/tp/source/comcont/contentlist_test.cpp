// Content lists over data objects of the tests: virtual files and folders, dropped files with and
// without display names, pasted text, pictures, HTML, embedded objects and their packages.
#include "qiv/etc/tp/source/comcont/contentlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/path.h"
#include "plat/screen.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/etc/tp/testing/traces.h"

namespace {

using plattest::Offer;
using plattest::TestDataObject;
using QivGuiBase::AnsiStr;
using QivGuiBase::Store;
using QivTest::S;
using QivTP::ContentList;
using QivTP::DataKind;
using QivTP::Formats;
using QivTP::TransferData;

// Keeps the reference that came with creating the data object until the end of the enclosing
// block, so a test can call data.Read as often as it likes and look at the results before the
// object is released.
struct Source {
  explicit Source(std::vector<Offer> offers) : object(new TestDataObject(std::move(offers))) { data.SetBase(object); }
  ~Source() { object->Release(); }
  TestDataObject* object;
  TransferData data;
};

// The defaults describe an ordinary clipboard offer: global memory with index -1, the whole item.
// Tests of virtual files pass the position in the group descriptor as index instead, and
// TYMED_ISTREAM where the contents come as a stream.
Offer Of(uint32_t format, const std::string& bytes, LONG index = -1, DWORD media = TYMED_HGLOBAL) {
  Offer offer;
  offer.format = format;
  offer.bytes = bytes;
  offer.index = index;
  offer.media = media;
  return offer;
}

// The host path of a Windows path on drive C:, which is the root of the test machine.
std::string Host(const AnsiStr& path) {
  const QivGuiBase::WideStr wide(path);
  std::string host;
  std::u16string w(wide.GetStr());
  // The drive letter itself is not compared; the colon in second place is enough. "C:\tmp\a.txt"
  // gives "/tmp/a.txt", while a path without a drive gives an empty string. Each UTF-16 unit is
  // cut to one char, so test paths have to stay ASCII.
  if (w.size() > 2 && w[1] == u':') {
    for (size_t i = 2; i < w.size(); ++i) host.push_back(w[i] == u'\\' ? '/' : static_cast<char>(w[i]));
  }
  return host;
}

// Read in binary mode, so line ends and null bytes come through unchanged. A missing file gives an
// empty string, so a match with non-empty text also proves that the file exists.
std::string Contents(const AnsiStr& path) {
  std::ifstream in(Host(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string NameOf(const AnsiStr& path) { return std::filesystem::path(Host(path)).filename().string(); }

struct Descriptor {
  std::u16string name;
  uint64_t created = 0, written = 0;
};

// Lays the bytes out as a FILEGROUPDESCRIPTORW: a 32-bit count, then the descriptors without gaps,
// number i starting at 4 + i * sizeof(FILEDESCRIPTORW). The position of a descriptor is the index
// under which its contents must be offered.
std::string Group(const std::vector<Descriptor>& files) {
  std::string bytes(4 + files.size() * sizeof(FILEDESCRIPTORW), '\0');
  const uint32_t count = static_cast<uint32_t>(files.size());
  std::memcpy(bytes.data(), &count, 4);
  for (size_t i = 0; i < files.size(); ++i) {
    FILEDESCRIPTORW d{};
    // A time of 0 leaves its flag out, which is how a descriptor says that the time is not given.
    // No attribute flag is set either, so no descriptor declares itself a directory.
    d.dwFlags = (files[i].created ? FD_CREATETIME : 0) | (files[i].written ? FD_WRITESTIME : 0);
    d.ftCreationTime = FILETIME{static_cast<DWORD>(files[i].created), static_cast<DWORD>(files[i].created >> 32)};
    d.ftLastWriteTime = FILETIME{static_cast<DWORD>(files[i].written), static_cast<DWORD>(files[i].written >> 32)};
    // Copies the characters without a terminator; the zeroed descriptor supplies it. A name must
    // therefore be shorter than the fixed cFileName array.
    std::memcpy(d.cFileName, files[i].name.c_str(), files[i].name.size() * 2);
    std::memcpy(bytes.data() + 4 + i * sizeof(FILEDESCRIPTORW), &d, sizeof(d));
  }
  return bytes;
}

// Collects the host paths of files the tests had made and removes them in TearDown, which also
// runs after a failed ASSERT. Own therefore belongs directly after a successful Read, before the
// checks that may end the test. It must not be given a plain dropped list, whose entries are the
// user's own files. A virtual folder's path may be included, since remove_all accepts a path where
// nothing exists.
class ContentLists : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& path : made_) std::filesystem::remove_all(path);
  }
  // Every file of the list is the test's to remove.
  void Own(const ContentList& list) {
    for (unsigned i = 0; i < list.GetCount(); ++i) made_.push_back(Host(list.Get(i).file));
  }
  std::vector<std::string> made_;
};

TEST_F(ContentLists, VirtualFilesBecomeImportFilesWithTheirTimes) {
  // The two times differ only in their last digits, so swapped fields or lost precision show up.
  // Times 100 they are about 1.33e19, which still fits an unsigned 64-bit value but no longer a
  // signed one.
  const uint64_t t1 = 133000000000000000ull, t2 = 133000000000000123ull;
  Offer contents = Of(Formats().fileContents, "", Offer::kAnyIndex, TYMED_ISTREAM);
  Source source({Of(Formats().fileGroupDescriptorW, Group({{u"Report.pdf", t1, t2}, {u"notes.txt", 0, t2}, {u"Photo.JPG", t1, 0}})),
                 Of(Formats().fileContents, "pdf bytes", 0, TYMED_ISTREAM), Of(Formats().fileContents, "txt bytes", 1),
                 Of(Formats().fileContents, "jpg bytes", 2, TYMED_ISTREAM)});
  // Starts with the flag false, so the later check of IsTemp proves that Read set it.
  ContentList list(false);
  ASSERT_TRUE(source.data.Read(list, DataKind()));
  Own(list);
  ASSERT_EQ(list.GetCount(), 3u);
  EXPECT_TRUE(list.IsTemp());
  const char* labels[] = {"Report", "notes", "Photo"};
  const char* names[] = {"import{Report}.pdf", "import{notes}.txt", "import{Photo}.JPG"};
  const char* bytes[] = {"pdf bytes", "txt bytes", "jpg bytes"};
  for (unsigned i = 0; i < 3; ++i) {
    const QivTP::ContentNames& entry = list.Get(i);
    EXPECT_EQ(S(entry.label), labels[i]);
    EXPECT_EQ(NameOf(entry.file), names[i]);
    EXPECT_EQ(Contents(entry.file), bytes[i]);
    EXPECT_TRUE(entry.temporary);
    EXPECT_EQ(S(entry.folder), "");
  }
  // FILETIME counts 100 ns steps and the entry 1 ns steps, hence the factor 100.
  EXPECT_EQ(list.Get(0).created, t1 * 100);
  EXPECT_EQ(list.Get(0).modified, t2 * 100);
  EXPECT_EQ(list.Get(1).created, 0u);
  EXPECT_EQ(list.Get(2).modified, 0u);
  EXPECT_EQ(list.Get(0).accessed, 0u);
}

TEST_F(ContentLists, AVirtualFolderIsAnEntryWithoutFileAndItsFilesKeepTheirFolder) {
  // The contents of index 0 are offered but cannot be fetched, as happens with a folder, which has
  // no data. Read must still succeed and keep the entry, or the hierarchy would lose its folder.
  Offer failing = Of(Formats().fileContents, "", 0);
  failing.fails = true;
  Source source({Of(Formats().fileGroupDescriptorW, Group({{u"A"}, {u"A\\b.txt"}, {u"..\\..\\x.txt"}, {u"C:\\Windows\\y.txt"}})),
                 failing, Of(Formats().fileContents, "b", 1), Of(Formats().fileContents, "x", 2),
                 Of(Formats().fileContents, "y", 3)});
  ContentList list;
  ASSERT_TRUE(source.data.Read(list, DataKind(Formats().fileContents)));
  Own(list);
  ASSERT_EQ(list.GetCount(), 4u);
  EXPECT_EQ(S(list.Get(0).label), "A");
  EXPECT_EQ(S(list.Get(0).folder), "");
  EXPECT_FALSE(std::filesystem::exists(Host(list.Get(0).file)));  // a folder: no file is there
  EXPECT_EQ(S(list.Get(1).folder), "A\\");
  EXPECT_EQ(S(list.Get(1).label), "b");
  EXPECT_EQ(Contents(list.Get(1).file), "b");
  // Climbing and drive segments do not reach the importer's folders.
  EXPECT_EQ(S(list.Get(2).folder), "");
  EXPECT_EQ(S(list.Get(2).label), "x");
  // Only the "C:" segment is dropped. "Windows" stays as an ordinary folder name below the place
  // of import.
  EXPECT_EQ(S(list.Get(3).folder), "Windows\\");
  EXPECT_EQ(S(list.Get(3).label), "y");
}

TEST_F(ContentLists, ASingleVirtualFileAnsweringOnlyTheWholeIndexIsRead) {
  // The contents are offered under index -1 only, although the descriptor's position is 0. With a
  // single descriptor there is no doubt which file the whole item belongs to.
  Source source({Of(Formats().fileGroupDescriptorW, Group({{u"one.bin"}})), Of(Formats().fileContents, "whole", -1)});
  ContentList list;
  ASSERT_TRUE(source.data.Read(list, DataKind()));
  Own(list);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(Contents(list.Get(0).file), "whole");
}

TEST_F(ContentLists, AVirtualFileStreamIsCopiedWholeWhateverItsSizeAgainstTheCopyBuffer) {
  // Sizes about the copy's buffer of 1 MiB: the ends of the buffer are where bytes get lost or doubled.
  const size_t mib = 1u << 20;
  // In bytes: 1, 1048575, 1048576, 1048577 and 2621440. The last needs two full buffers and a
  // half-filled one.
  for (const size_t size : {size_t{1}, mib - 1, mib, mib + 1, 2 * mib + mib / 2}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The first term alone repeats every 256 bytes, so every full buffer would look the same and a
    // doubled one would go unnoticed. The second term breaks this: byte 0 is 0, but byte 1048576
    // is 255, as 1048576 / 4099 is 255.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    Source source({Of(Formats().fileGroupDescriptorW, Group({{u"large.bin"}})),
                   Of(Formats().fileContents, bytes, 0, TYMED_ISTREAM)});
    ContentList list;
    ASSERT_TRUE(source.data.Read(list, DataKind()));
    Own(list);
    ASSERT_EQ(list.GetCount(), 1u);
    const std::string copied = Contents(list.Get(0).file);
    ASSERT_EQ(copied.size(), size);
    // Compared as a bool, so that a failure does not print megabytes of data.
    EXPECT_TRUE(copied == bytes) << "the copy's bytes differ";
  }
}

TEST(FetchDisp, LabelsFromNames) {
  // Both kinds of slash separate segments, and a trailing one does not make the label empty. Only
  // the last extension goes, so "c.d.e" gives "c.d", and a leading dot is removed without taking
  // the rest for an extension.
  const std::pair<const char*, const char*> cases[] = {
      {"name.ext", "name"}, {".profile", "profile"}, {"README", "README"}, {"a/b\\c.d.e", "c.d"}, {"..", ""}, {"x\\", "x"},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(S(QivTP::FetchDisp(nullptr, name)), label) << name;
  AnsiStr folder;
  EXPECT_EQ(S(QivTP::FetchDisp(&folder, "..\\x")), "x");
  EXPECT_EQ(S(folder), "");  // ".." adds no folder
  // Segment by segment: "." and "D:" are dropped, "top" is appended, the second "." is dropped,
  // "sub" is appended, and "f.txt" gives the label. FetchDisp appends, so this result relies on
  // folder still being empty after the call before.
  EXPECT_EQ(S(QivTP::FetchDisp(&folder, "./D:\\top/./sub\\f.txt")), "f");
  EXPECT_EQ(S(folder), "top\\sub\\");
}

// Builds the memory of a CF_HDROP: the header, whose pFiles is the offset of the list, then the
// paths in 16-bit characters, each ended by a null, and one more null to end the list.
std::string DropBytes(const std::vector<std::string>& paths) {
  std::string bytes(sizeof(DROPFILES), '\0');
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(bytes.data(), &header, sizeof(header));
  for (const std::string& path : paths) {
    // The braces make a string of the two characters c and null, the little-endian UTF-16 form of
    // an ASCII character. Parentheses would mean c copies of a null.
    for (char c : path) bytes += std::string{c, '\0'};
    bytes += std::string(2, '\0');
  }
  return bytes + std::string(2, '\0');
}

// Closes the display names with an empty one. For no names at all, only these two null bytes
// remain.
std::string MapBytes(const std::vector<std::u16string>& names) {
  std::string bytes;
  for (const std::u16string& name : names) bytes += plattest::WideBytes(name);
  return bytes + std::string(2, '\0');
}

TEST(DroppedFiles, TheUsersOwnFilesAndMappedDisplayNames) {
  const std::string dir = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/dropped";
  std::filesystem::create_directories(dir + "/Folder");
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is dropped. The path in gone is never created.
  std::ofstream(dir + "/report.docx") << "doc";
  const std::string file = "C:" + dir + "/report.docx", folder = "C:" + dir + "/Folder", gone = "C:" + dir + "/gone.txt";
  auto windows = [](std::string p) {
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  };
  {
    Source source({Of(CF_HDROP, DropBytes({windows(file), windows(gone), windows(folder)}))});
    ContentList list;
    ASSERT_TRUE(source.data.Read(list, DataKind()));
    EXPECT_FALSE(list.IsTemp());
    ASSERT_EQ(list.GetCount(), 2u);  // the missing file is left out
    EXPECT_EQ(S(list.Get(0).label), "report");
    EXPECT_FALSE(list.Get(0).temporary);
    EXPECT_EQ(S(list.Get(1).label), "Folder");
    EXPECT_EQ(S(list.Get(1).file), windows(folder));
  }
  {
    Source source({Of(CF_HDROP, DropBytes({windows(file)})), Of(Formats().fileNameMapW, MapBytes({u"Quarterly report.docx"}))});
    ContentList list;
    ASSERT_TRUE(source.data.Read(list, DataKind()));
    // The list's flag and the entry's differ here: a name map makes the list count as temporary
    // while its file is still the user's. A consumer must look at each entry's temporary before
    // moving or deleting a file.
    EXPECT_TRUE(list.IsTemp());
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(S(list.Get(0).label), "Quarterly report");
    EXPECT_FALSE(list.Get(0).temporary);  // the user's file all the same
  }
  {
    Source mapOnly({Of(Formats().fileNameMapW, MapBytes({}))});
    ContentList list;
    EXPECT_FALSE(mapOnly.data.Read(list, DataKind(Formats().fileNameMapW)));
  }
}

TEST_F(ContentLists, PastedTextIsAUtf8FileLabelledWithItsFirstSentence) {
  Source source({Of(CF_UNICODETEXT, plattest::WideBytes(u"Hello world. More text"))});
  ContentList list;
  ASSERT_TRUE(source.data.Read(list, DataKind()));
  Own(list);
  ASSERT_EQ(list.GetCount(), 1u);
  // The full stop belongs to the label and is not taken for the start of an extension.
  EXPECT_EQ(S(list.Get(0).label), "Hello world.");
  EXPECT_EQ(std::filesystem::path(Host(list.Get(0).file)).extension(), ".txt");
  // Three bytes of UTF-8 byte order mark and the 22 characters, 25 bytes in all; the clipboard
  // text's terminating null is not written.
  EXPECT_EQ(Contents(list.Get(0).file), "\xEF\xBB\xBFHello world. More text");
  EXPECT_TRUE(list.Get(0).temporary);
}

TEST_F(ContentLists, ALabelThatLooksLikeAPathStaysInTheTemporaryFolder) {
  Store<AnsiStr> errors;
  const AnsiStr made = QivTP::CreateImportFile(errors, "..\\..\\x/../y:z", "txt");
  ASSERT_GT(made.GetLen(), 0u);
  made_.push_back(Host(made));
  const AnsiStr plain = QivTP::CreateImportFile(errors, "plain", "txt");
  ASSERT_GT(plain.GetLen(), 0u);
  made_.push_back(Host(plain));
  // Comparing with the folder of a harmless label avoids having to know the temporary directory.
  // What replaces the separators and the colon is left open; the next check asks only for the
  // "import{" prefix.
  EXPECT_EQ(std::filesystem::path(Host(made)).parent_path(), std::filesystem::path(Host(plain)).parent_path());
  EXPECT_EQ(NameOf(made).rfind("import{", 0), 0u) << NameOf(made);
  EXPECT_EQ(NameOf(plain), "import{plain}.txt");
}

TEST_F(ContentLists, HtmlWithoutDescriptorGetsTheNullClassAsExtension) {
  Source source({Of(Formats().html, "Version:0.9\r\n<b>x</b>")});
  ContentList list;
  ASSERT_TRUE(source.data.Read(list, DataKind()));
  Own(list);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(std::filesystem::path(Host(list.Get(0).file)).extension(), ".{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(S(list.Get(0).label), "HTML Format");  // the format's registered name
  // The "Version" header is part of the data and stays in the file.
  EXPECT_EQ(Contents(list.Get(0).file), "Version:0.9\r\n<b>x</b>");
}

TEST_F(ContentLists, AnEmbeddedPackageGivesThePackagedBytes) {
  Offer embedded;
  embedded.format = Formats().embeddedObject;
  embedded.media = TYMED_ISTORAGE;
  // The length is given because of the null in the middle. It counts 4 + 8 + 1 + 5 characters and
  // the literal's own closing null, 19 in all, so a copy that stops early or drops a trailing null
  // is noticed.
  embedded.streams[u"Package"] = std::string("PK\3\4packaged\0bytes", 19);
  // The literal is in two parts because C is a hex digit and would otherwise be read as part of
  // the \x01 escape. This second stream shows that the package is found by its name.
  embedded.streams[u"\x01" u"CompObj"] = "other";
  Source source({embedded});
  ContentList list;
  ASSERT_TRUE(source.data.Read(list, DataKind()));
  Own(list);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(Contents(list.Get(0).file), std::string("PK\3\4packaged\0bytes", 19));
  // Without a package the storage is kept whole as a compound file.
  Offer plain = embedded;
  plain.streams.erase(u"Package");
  Source whole({plain});
  ContentList compound;
  ASSERT_TRUE(whole.data.Read(compound, DataKind()));
  Own(compound);
  // These eight bytes are the signature at the start of a compound file.
  EXPECT_EQ(Contents(compound.Get(0).file).substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

TEST_F(ContentLists, APictureIsSavedAsAWindowsBitmap) {
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 5, 4);
  Offer picture;
  picture.format = CF_BITMAP;
  picture.media = TYMED_GDI;
  picture.bitmap = bitmap;
  Source source({picture});
  ContentList list;
  ASSERT_TRUE(source.data.Read(list, DataKind(CF_BITMAP)));
  Own(list);
  ASSERT_EQ(list.GetCount(), 1u);
  const std::string path = Host(list.Get(0).file);
  EXPECT_EQ(std::filesystem::path(path).extension(), ".bmp");
  // Lets the system's file command judge the format independently of the code that wrote it. The
  // quotes keep the shell from interpreting the braces in the name.
  FILE* pipe = popen(("file -b '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[256] = {};
  // One byte less than the buffer is read, so the zeroed array stays terminated when it is printed
  // as a string.
  const size_t got = fread(out, 1, sizeof(out) - 1, pipe);
  pclose(pipe);
  EXPECT_NE(std::string(out, got).find("PC bitmap"), std::string::npos) << out;
  // The offer was given only the handle; the test made the bitmap and deletes it once the saved
  // file has been checked.
  DeleteObject(bitmap);
}

TEST(ContentErrors, EqualTextsAreCollectedOnce) {
  Store<AnsiStr> errors;
  // With no error set, and later with E_FAIL, the given text itself is collected, so three calls
  // leave one entry.
  SetLastError(0);
  QivTP::AppendError(errors, "failed to create temporary file");
  QivTP::AppendError(errors, "failed to create temporary file");
  SetLastError(static_cast<DWORD>(E_FAIL));
  QivTP::AppendError(errors, "failed to create temporary file");
  EXPECT_EQ(errors.GetCount(), 1u);
  SetLastError(ERROR_ACCESS_DENIED);
  QivTP::AppendError(errors, "failed to create temporary file");
  // The last error is not set again, so the count of 2 also requires that the call before left it
  // in place. The system's text for it is then already collected and "ignored" is not used.
  QivTP::AppendError(errors, "ignored");
  ASSERT_EQ(errors.GetCount(), 2u);
  // GetValue counts from 1, so 2 is the last entry.
  EXPECT_NE(S(errors.GetValue(2)), "ignored");
  EXPECT_FALSE(S(errors.GetValue(2)).empty());
}

TEST(ContentErrors, NothingOfferedLeavesTheListEmptyAndWithoutBaseUntouched) {
  Source nothing({});
  ContentList list;
  Store<AnsiStr> errors;
  EXPECT_FALSE(nothing.data.Read(errors, list, DataKind()));
  EXPECT_EQ(list.GetCount(), 0u);
  TransferData none;
  // The flag starts as false, so a Read that reset the list before noticing the missing base would
  // show.
  ContentList kept(false);
  EXPECT_FALSE(none.Read(kept, DataKind()));
  EXPECT_FALSE(kept.IsTemp());
}

}  // namespace

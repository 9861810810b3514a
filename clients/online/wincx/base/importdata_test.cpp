// Pasted and dropped data into import lists, through the test data objects: object addresses and
// URIs in texts and formats, virtual folders and existing files, pictures and shortcut files.
#include "clients/online/wincx/base/importdata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "plat/gdi.h"
#include "plat/shlobj.h"
#include "platform/testing/dataobject.h"

namespace {

using plattest::Offer;
using plattest::TestDataObject;
using QivGuiBase::AnsiStr;
using QivGuiBase::Val;
using CX::ValList;

// Runs the import on data objects built in memory. An Offer describes one format with its bytes, a
// Source wraps offers into the TransferData that FetchObjects and FetchContents read, and small
// helpers build the payloads byte by byte as Windows lays them out. Tests that create files use
// the ImportData fixture, which empties the client's "Import" folder before and after each test
// and brings a separate owner. Returned paths are Windows paths, so they are translated before the
// standard library opens them.
const AnsiStr kHost("own.example");
// The import's kind of the content list: dropped files.
const QivTP::DataKind kFiles(static_cast<uint32_t>(CF_HDROP));

// Taken by value because the array's elements cannot be read through a constant one.
std::vector<std::string> Texts(ValList list) {
  std::vector<std::string> texts;
  for (unsigned i = 0; i < list.GetCount(); ++i) texts.push_back(list[static_cast<int>(i)].GetStr().GetStr());
  return texts;
}

// The host path of a Windows path on drive C:, the root of the test machine.
std::string Host(const std::string& path) {
  // "C:\tmp\a" becomes "/tmp/a". A path without a drive gives an empty string, which SetUp checks
  // before it deletes anything.
  std::string host;
  if (path.size() > 2 && path[1] == ':')
    for (size_t i = 2; i < path.size(); ++i) host.push_back(path[i] == '\\' ? '/' : path[i]);
  return host;
}
// The way back: "/tmp/a" becomes "C:\tmp\a".
std::string Windows(const std::string& host) {
  std::string path = "C:";
  for (char c : host) path += c == '/' ? '\\' : c;
  return path;
}
// A file that cannot be opened reads as empty, so compare with a text that is not. Binary mode
// keeps "\r\n" as two bytes.
std::string Contents(const std::string& path) {
  std::ifstream in(Host(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Index -1 stands for the whole format; file contents are offered once per file, with indexes from
// 0 in the order of the group descriptor.
Offer Of(uint32_t format, const std::string& bytes, LONG index = -1, DWORD media = TYMED_HGLOBAL) {
  Offer offer;
  offer.format = format;
  offer.bytes = bytes;
  offer.index = index;
  offer.media = media;
  return offer;
}
Offer Text(const std::u16string& text) { return Of(CF_UNICODETEXT, plattest::WideBytes(text)); }
// The format number comes from the name through DataKind, as in the code under test, and the bytes
// end with the terminating zero.
Offer Named(const char* name, const std::string& text) {
  return Of(QivTP::DataKind(AnsiStr(name)).format, text + std::string(1, '\0'));
}

// Holds the reference that new created and gives it back at the end. It must not be copied, or
// both copies would release the same object.
struct Source {
  explicit Source(std::vector<Offer> offers) : object(new TestDataObject(std::move(offers))) { data.SetBase(object); }
  ~Source() { object->Release(); }
  TestDataObject* object;
  QivTP::TransferData data;
};

struct Descriptor {
  std::u16string name;
  // Times count steps of 100 nanoseconds, as in FILETIME; 0 means that the descriptor carries no
  // such time.
  uint64_t created = 0, written = 0;
};
std::string Group(const std::vector<Descriptor>& files) {
  // A 4-byte count comes first and the descriptors follow without a gap, so three files take 4 + 3
  // * sizeof(FILEDESCRIPTORW) bytes.
  std::string bytes(4 + files.size() * sizeof(FILEDESCRIPTORW), '\0');
  const uint32_t count = static_cast<uint32_t>(files.size());
  std::memcpy(bytes.data(), &count, 4);
  for (size_t i = 0; i < files.size(); ++i) {
    FILEDESCRIPTORW d{};
    // The flags say which times are valid; without its flag a time in the structure does not
    // count.
    d.dwFlags = (files[i].created ? FD_CREATETIME : 0) | (files[i].written ? FD_WRITESTIME : 0);
    // The cast keeps the low 32 bits and the shift brings down the high ones.
    d.ftCreationTime = FILETIME{static_cast<DWORD>(files[i].created), static_cast<DWORD>(files[i].created >> 32)};
    d.ftLastWriteTime = FILETIME{static_cast<DWORD>(files[i].written), static_cast<DWORD>(files[i].written >> 32)};
    // Copies the name without its terminator, which the zeroed structure supplies; a name must
    // therefore be shorter than cFileName.
    std::memcpy(d.cFileName, files[i].name.c_str(), files[i].name.size() * 2);
    std::memcpy(bytes.data() + 4 + i * sizeof(FILEDESCRIPTORW), &d, sizeof(d));
  }
  return bytes;
}
std::string DropBytes(const std::vector<std::string>& paths) {
  std::string bytes(sizeof(DROPFILES), '\0');
  DROPFILES header{};
  // The offset at which the paths start, here right behind the header.
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(bytes.data(), &header, sizeof(header));
  for (const std::string& path : paths) {
    // Puts a zero byte after each character, which is UTF-16 for ASCII only: "C" becomes 43 00.
    // Other characters in a path would come out wrong.
    for (char c : path) bytes += std::string{c, '\0'};
    bytes += std::string(2, '\0');
  }
  // Each path has its own two-byte zero; one more after the last marks the end of the list.
  return bytes + std::string(2, '\0');
}

class ImportData : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    import_ = Host(KroBase::CreateNatDir(AnsiStr("Import")).GetName().GetStr());
    ASSERT_FALSE(import_.empty());
    // Leftovers of an earlier run would spoil the counts of ImportEntries, so the folder is made
    // anew.
    std::filesystem::remove_all(import_);
    std::filesystem::create_directories(import_);
  }
  void TearDown() override {
    // Clears the owner's items first, then the folder itself with whatever was never registered.
    CXCommon::FileOwnerKey::RemoveOwnedItems(owner_.GetKey(), CXCommon::GetLocalNow(), 0);
    std::filesystem::remove_all(import_);
  }
  // Counts folders as well as files at every depth, so even an empty folder left behind shows up.
  size_t ImportEntries() const {
    size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(import_); it != std::filesystem::recursive_directory_iterator(); ++it) ++n;
    return n;
  }
  // The paths the owner's key holds.
  std::vector<std::string> Owned() const {
    const QivGuiBase::Registry key = owner_.GetKey();
    std::vector<std::string> paths;
    for (unsigned i = 0; i < key.GetValueNameCount(); ++i)
      paths.push_back(key.Read(AnsiStr(""), key.GetValueName(i), AnsiStr("")).GetStr());
    return paths;
  }
  // The folder of its own below "Import" that holds the path, which the owner owns.
  void ExpectOwnFolder(const std::string& path) {
    const std::filesystem::path host(Host(path));
    std::filesystem::path folder = host.parent_path();
    // The item must lie exactly two levels down, Import\folder\item: the folder above it is its
    // own, and the one above that is "Import".
    EXPECT_EQ(folder.parent_path(), std::filesystem::path(import_)) << path;
    const std::vector<std::string> owned = Owned();
    EXPECT_NE(std::find(owned.begin(), owned.end(), Windows(folder.string())), owned.end()) << path;
  }
  CXCommon::FileOwnerKey owner_;
  std::string import_;
};

// One text and what it must yield; hrefs lists only those added to the ones already there.
struct FromText {
  const char* text;
  std::vector<std::string> wsids;
  std::vector<std::string> hrefs;
};

// The rows pair forms that differ in one point. Without the last "word" the row with the two
// addresses gives a WSID and an href; with it, nothing. The bracketed pair without a comma gives
// its first address alone.
TEST(ImportText, AddressesAndUrisOfATextInAnyOfItsForms) {
  const FromText cases[] = {
      {"QOZ.1.1001.1.5 QOZ.1.1001.1.6", {"QOZ.1.1001.1.5", "QOZ.1.1001.1.6"}, {}},
      {" [ QOZ.1.1001.1.5 ,QOZ.1.1001.1.6 ] ", {"QOZ.1.1001.1.5", "QOZ.1.1001.1.6"}, {}},
      {"[QOZ.1.1001.1.5 QOZ.1.1001.1.6]", {"QOZ.1.1001.1.5"}, {}},
      {"QOZ.1.1001.1.5 QOZ.1.1001.1.6xyz and more", {"QOZ.1.1001.1.5", "QOZ.1.1001.1.6"}, {}},
      {"https://OWN.example/app?object=QOZ.1.1001.1.7 https://other.example/doc", {"QOZ.1.1001.1.7"},
       {"https://other.example/doc"}},
      {"https://own.example/app?object=QOZ.1.1001.1.7 https://other.example/doc word", {}, {}},
      {"C:\\x.txt", {}, {}},
      {"https://other.example/a\n\thttps://third.example/b", {}, {"https://other.example/a", "https://third.example/b"}},
      {"[https://other.example/a]", {}, {}},
  };
  for (const FromText& c : cases) {
    ValList wsids, hrefs;
    // The two seeds tell the lists apart: "replaced" must be gone afterwards, even when the text
    // yields nothing, while "kept" must still be first.
    wsids.Append(Val(AnsiStr("replaced")));
    hrefs.Append(Val(AnsiStr("kept")));
    CX::FetchObjectsFromText(kHost, wsids, hrefs, AnsiStr(c.text));
    EXPECT_EQ(Texts(wsids), c.wsids) << c.text;
    std::vector<std::string> hrefsWanted{"kept"};
    hrefsWanted.insert(hrefsWanted.end(), c.hrefs.begin(), c.hrefs.end());
    EXPECT_EQ(Texts(hrefs), hrefsWanted) << c.text;
  }
}

TEST(ImportText, TheRestBehindTheAddressesIsTracedAsTruncated) {
  QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
  cxtest::ClearTraceLines();
  ValList wsids, hrefs;
  // Longer than the 64 bytes that a trace line shows, so the cut can be seen.
  const std::string tail(100, 'x');
  CX::FetchObjectsFromText(kHost, wsids, hrefs, AnsiStr(("QOZ.1.1001.1.5 QOZ.1.1001.1.6" + tail).c_str()));
  EXPECT_EQ(wsids.GetCount(), 2u);
  EXPECT_EQ(cxtest::CountTraceLines("|IMPORT|data|TAIL|" + std::string(64, 'x') + "| truncated"), 1u);
  // The bracket is consumed before the check, so the traced rest starts at "no list]".
  CX::FetchObjectsFromText(kHost, wsids, hrefs, AnsiStr("[no list]"));
  EXPECT_EQ(cxtest::CountTraceLines("|IMPORT|data|SKIP|no list]| not an object list"), 1u);
  CX::FetchObjectsFromText(kHost, wsids, hrefs, AnsiStr("C:\\x.txt"));
  EXPECT_EQ(cxtest::CountTraceLines("|IMPORT|data|SKIP|C:\\x.txt| not an uri"), 1u);
}

// Several cases also carry a text with QOZ.1.1001.1.9, which ranks below the other formats. If it
// turned up there, the search would have gone on after an earlier format had settled the matter.
// The foreign copy holds a usable object list too, and still yields nothing.
TEST(ImportFormats, TheFormatsInTheirOrder) {
  const std::string own = "https://own.example/qrn/";
  struct Case {
    const char* what;
    std::vector<Offer> offers;
    std::vector<std::string> wsids, hrefs;
    std::string text;
  } cases[] = {
      {"own copy", {Named(CX::kDomainHrefFormat, own), Named(CX::kObjListFormat, "QOZ.1.1001.1.1;QOZ.1.1001.1.2"),
                    Text(u"QOZ.1.1001.1.9")},
       {"QOZ.1.1001.1.1", "QOZ.1.1001.1.2"}, {}, ""},
      {"foreign copy", {Named(CX::kDomainHrefFormat, "https://other.example/qrn/"),
                        Named(CX::kObjListFormat, "QOZ.1.1001.1.1"), Text(u"QOZ.1.1001.1.9")},
       {}, {}, ""},
      {"url list", {Of(QivTP::Formats().urlW, plattest::WideBytes(u"https://own.example/app?object=QOZ.1.1001.1.3")),
                    Text(u"QOZ.1.1001.1.9")},
       {"QOZ.1.1001.1.3"}, {}, ""},
      {"foreign url", {Of(QivTP::Formats().urlW, plattest::WideBytes(u"https://other.example/x"))}, {}, {"https://other.example/x"}, ""},
      {"text", {Text(u"QOZ.1.1001.1.9")}, {"QOZ.1.1001.1.9"}, {}, "QOZ.1.1001.1.9"},
  };
  for (Case& c : cases) {
    Source source(c.offers);
    ValList wsids, hrefs;
    AnsiStr text;
    CX::FetchObjects(kHost, source.data, wsids, hrefs, text);
    EXPECT_EQ(Texts(wsids), c.wsids) << c.what;
    EXPECT_EQ(Texts(hrefs), c.hrefs) << c.what;
    EXPECT_EQ(std::string(text.GetStr()), c.text) << c.what;
  }
}

TEST_F(ImportData, AVirtualFolderOfTwoFilesIsOneCopiedFolderWithTheTimesGiven) {
  const uint64_t created = 133000000000000000ull, written = 133100000000000000ull;
  Offer folder = Of(QivTP::Formats().fileContents, "", 0);
  // A folder has no bytes to offer, so reading the content with index 0 fails; the two files have
  // indexes 1 and 2.
  folder.fails = true;
  Source source({Of(QivTP::Formats().fileGroupDescriptorW,
                    Group({{u"Folder"}, {u"Folder\\a.txt", created, written}, {u"Folder\\b.txt", created, written}})),
                 folder, Of(QivTP::Formats().fileContents, "alpha", 1), Of(QivTP::Formats().fileContents, "beta", 2)});
  ValList paths, names;
  AnsiStr text("kept?"), picture;
  CX::FetchContents(owner_, source.data, QivTP::DataKind(QivTP::Formats().fileContents), paths, names, ValList(), text, picture, false, true);
  ASSERT_EQ(Texts(paths).size(), 1u);
  // Three descriptors give one entry, since the files inside belong to the folder.
  EXPECT_EQ(Texts(names), std::vector<std::string>{"Folder"});
  const std::string copied = Texts(paths)[0];
  EXPECT_EQ(std::filesystem::path(Host(copied)).filename(), "Folder");
  ExpectOwnFolder(copied);
  EXPECT_EQ(Contents(copied + "\\a.txt"), "alpha");
  EXPECT_EQ(Contents(copied + "\\b.txt"), "beta");
  for (const char* name : {"\\a.txt", "\\b.txt"}) {
    uint64_t c = 0, w = 0;
    ASSERT_TRUE(QivGuiBase::File(AnsiStr((copied + name).c_str())).GetTimeStamps(&c, &w, nullptr));
    // The descriptor counts 100 nanoseconds and GetTimeStamps single ones: 133000000000000000
    // becomes 13300000000000000000, which still fits into 64 unsigned bits.
    EXPECT_EQ(c, created * 100) << name;
    EXPECT_EQ(w, written * 100) << name;
  }
  EXPECT_STREQ(text.GetStr(), "");
  EXPECT_STREQ(picture.GetStr(), "");
}

TEST_F(ImportData, ExistingFilesGiveTheirOwnPathsAndNothingIsCreated) {
  // The variable must be set: a std::string cannot be built from a null pointer.
  const std::string dir = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/dropped-import";
  std::filesystem::create_directories(dir + "/Folder");
  std::ofstream(dir + "/report.docx") << "doc";
  Source source({Of(CF_HDROP, DropBytes({Windows(dir + "/report.docx"), Windows(dir + "/Folder")}))});
  ValList paths, names;
  AnsiStr text("words"), picture;
  CX::FetchContents(owner_, source.data, kFiles, paths, names, ValList(), text, picture, false, true);
  EXPECT_EQ(Texts(paths), (std::vector<std::string>{Windows(dir + "/report.docx"), Windows(dir + "/Folder")}));
  EXPECT_EQ(Texts(names), (std::vector<std::string>{"report.docx", "Folder"}));
  // Creating was allowed in the call, so the empty folder shows that files which already exist are
  // used where they are.
  EXPECT_EQ(ImportEntries(), 0u);
  EXPECT_TRUE(Owned().empty());
  EXPECT_STREQ(text.GetStr(), "");
  std::filesystem::remove_all(dir);
}

TEST_F(ImportData, APictureBecomesAPngFileAndTheTextIsEmptied) {
  std::vector<uint32_t> bits(32 * 16);
  // Gives the pixels varied colours and clears the top byte: pixel 511 is 0x020303FD before the
  // mask and 0x000303FD after it.
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint32_t>(i * 0x010203u) & 0x00FFFFFFu;
  HBITMAP bitmap = CreateBitmap(32, 16, 1, 32, bits.data());
  ASSERT_NE(bitmap, nullptr);
  Offer picture;
  picture.format = CF_BITMAP;
  picture.media = TYMED_GDI;
  picture.bitmap = bitmap;
  {
    Source source({picture, Text(u"caption")});
    ValList paths, names;
    AnsiStr text("caption"), picturePath;
    CX::FetchContents(owner_, source.data, kFiles, paths, names, ValList(), text, picturePath, false, true);
    ASSERT_EQ(Texts(paths).size(), 1u);
    const std::string png = Texts(paths)[0];
    EXPECT_EQ(std::filesystem::path(Host(png)).filename(), "Clipboard Image.png");
    EXPECT_EQ(Texts(names), std::vector<std::string>{"Clipboard Image.png"});
    EXPECT_EQ(std::string(picturePath.GetStr()), png);
    EXPECT_STREQ(text.GetStr(), "");
    ExpectOwnFolder(png);
    // Needs the pngcheck program on the test machine; it exits with 0 only when the file is a
    // well-formed PNG.
    EXPECT_EQ(std::system(("pngcheck -q '" + Host(png) + "'").c_str()), 0);
    EXPECT_EQ(cxtest::CountTraceLines("|IMPORT|data|FILE|" + png + "| from bitmap"), 1u);
  }
  {
    // Probing: the picture is saved and named, but not listed.
    Source source({picture});
    ValList paths, names;
    AnsiStr text("caption"), picturePath;
    CX::FetchContents(owner_, source.data, kFiles, paths, names, ValList(), text, picturePath, true, true);
    EXPECT_TRUE(Texts(paths).empty());
    EXPECT_TRUE(std::filesystem::exists(Host(picturePath.GetStr())));
    // The saved picture alone empties the text, even with nothing in paths.
    EXPECT_STREQ(text.GetStr(), "");
  }
  // Deleted after both blocks, because both data objects offer the same handle.
  DeleteObject(bitmap);
}

TEST_F(ImportData, ATextWithoutAddressesOrUrisStaysAndNothingIsCreated) {
  Source source({Text(u"just some words")});
  ValList wsids, hrefs, paths, names;
  AnsiStr text, picture;
  CX::FetchObjects(kHost, source.data, wsids, hrefs, text);
  EXPECT_STREQ(text.GetStr(), "just some words");
  // Runs the second stage on the first one's results. With no href, content list or picture there
  // is nothing to find, so the text must come through unchanged.
  CX::FetchContents(owner_, source.data, kFiles, paths, names, hrefs, text, picture, false, true);
  EXPECT_TRUE(Texts(paths).empty());
  EXPECT_STREQ(text.GetStr(), "just some words");
  EXPECT_EQ(ImportEntries(), 0u);
}

TEST_F(ImportData, AnHrefBecomesAShortcutFileHoldingExactlyItsAddress) {
  ValList hrefs, paths, names;
  hrefs.Append(Val(AnsiStr("https://other.example/docs/page?a=1")));
  hrefs.Append(Val(AnsiStr("x:/nohost")));
  // Neither this number nor "x:/nohost" above gives a host with a scheme of two or more
  // characters, so one file comes from three entries.
  hrefs.Append(Val(int64_t{5}));
  CX::FetchContents(owner_, hrefs, paths, names);
  ASSERT_EQ(Texts(paths).size(), 1u);
  const std::string path = Texts(paths)[0];
  EXPECT_EQ(std::filesystem::path(Host(path)).filename(), "other.example.url");
  EXPECT_EQ(Texts(names), std::vector<std::string>{"other.example.url"});
  // Compared as a whole: nothing may follow the address, not even a line end or padding from the
  // mapped file.
  EXPECT_EQ(Contents(path), "[InternetShortcut]\r\nURL=https://other.example/docs/page?a=1");
  ExpectOwnFolder(path);
}

TEST_F(ImportData, AnHrefWithALineBreakMakesNoShortcut) {
  ValList hrefs, paths, names;
  // Written as it is, the part after the line break would become a line of its own in the
  // shortcut.
  hrefs.Append(Val(AnsiStr("https://other.example/a\r\nIconFile=\\\\evil\\share\\x.ico")));
  // A control character that breaks no line is refused too.
  hrefs.Append(Val(AnsiStr("https://other.example/b\x01")));
  CX::FetchContents(owner_, hrefs, paths, names);
  EXPECT_TRUE(Texts(paths).empty());
  EXPECT_EQ(ImportEntries(), 0u);
  // The line break appears as two question marks, one for each of its characters.
  EXPECT_EQ(cxtest::CountTraceLines("|IMPORT|data|SKIP|https://other.example/a??IconFile="), 1u);
}

TEST_F(ImportData, AnExistingFolderInATemporaryListIsCopiedWithItsContent) {
  const std::string dir = std::string(std::getenv("QIVPLAT_RUNTIME")) + "/dropped-folder";
  std::filesystem::create_directories(dir + "/Tree/sub");
  std::ofstream(dir + "/Tree/top.txt") << "top";
  std::ofstream(dir + "/Tree/sub/deep.md") << "deep";
  // Marked as temporary, so its items take the copying branch although this folder really exists
  // on disk.
  QivTP::ContentList list(true);
  list.Add(AnsiStr(""), AnsiStr(Windows(dir + "/Tree").c_str()), AnsiStr("Tree"), true, nullptr);  // a dropped folder
  ValList paths, names;
  CX::ProcessContentList(list, true, owner_, paths, names);
  ASSERT_EQ(Texts(paths).size(), 1u);
  const std::string copied = Texts(paths)[0];
  // The copy is given "top" and takes ".txt" from its source, so the name does not end in
  // ".txt.txt".
  EXPECT_EQ(Contents(copied + "\\top.txt"), "top");
  EXPECT_EQ(Contents(copied + "\\sub\\deep.md"), "deep");
  EXPECT_TRUE(std::filesystem::exists(dir + "/Tree/top.txt"));  // copied, not moved
  // Not allowed to create: nothing.
  ValList none, noNames;
  // The same list can be used again, as the first call copied and left the source in place.
  CX::ProcessContentList(list, false, owner_, none, noNames);
  EXPECT_TRUE(Texts(none).empty());
  std::filesystem::remove_all(dir);
}

TEST(ImportNames, TheExtensionOfThePathJoinsTheName) {
  // Only the extension is taken from the path; its differing file name does not matter.
  EXPECT_STREQ(CX::ImportNameWithExtension(AnsiStr("Report"), AnsiStr("C:\\x\\import{Report}.pdf")).GetStr(), "Report.pdf");
  EXPECT_STREQ(CX::ImportNameWithExtension(AnsiStr("Folder"), AnsiStr("C:\\x\\Folder")).GetStr(), "Folder");
  // A null bitmap is turned away before GDI+ starts, so no file appears at the path.
  EXPECT_FALSE(CX::StoreBitmapAsPng(nullptr, AnsiStr("C:\\tmp\\never.png")));
}

}  // namespace

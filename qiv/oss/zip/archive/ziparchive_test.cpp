// The archive object against the standard tools: packing trees, names in code page 850 and UTF-8,
// opening what is no archive, extraction that stays inside its target, and deleting entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/earlyplaces.h"
#include "qiv/oss/zip/testing/ziptests.h"

using namespace QivOssZip;
// The cast gives the constant the type that the archive's methods return, so EXPECT_EQ compares
// two signed HRESULT values. A test that expects this result reads the explaining text through
// Message().
const HRESULT kErrorMessageHResult = static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult);

namespace {

using Names = std::vector<std::string>;

// Base of the tests here. File names are relative to the fixture's own directory for ZipFile, Dir,
// MakeFile, MakeDir, Listing and EntryNames, while Put, Read and SizeOf are given the result of
// Path. Mixing the two kinds up makes a test look in the wrong place.
class ZipArchiveTest : public QivTest::ZipFiles {
 protected:
  File ZipFile(const std::string& name) { return File(Path(name).c_str()); }
  Directory Dir(const std::string& name) { return Directory(Path(name).c_str()); }
  // The smallest tree that shows the order of packing: by plain name order b.txt would come before
  // sub, so a listing that starts with sub/ proves that directories go first.
  void MakeDocs() {
    MakeFile("docs/sub/a.txt", "alpha");
    MakeFile("docs/b.txt", "beta");
  }
  // Entries made by python3's zipfile from (name, data) pairs written as Python literals.
  void PythonZip(const std::string& archive, const std::string& entries, const std::string& extra = "") {
    // The arguments are pasted into Python source without escaping. Names therefore need Python
    // quotes, and a backslash has to reach Python doubled. The text in extra runs while z is still
    // open and has to end with a newline, or it would run into z.close().
    Python("import sys, zipfile\n"
           "z = zipfile.ZipFile(sys.argv[1] + '/" + archive + "', 'w', zipfile.ZIP_DEFLATED)\n"
           "for n, d in [" + entries + "]: z.writestr(n, d)\n" + extra + "z.close()\n");
  }
};

// Append with a Directory keeps the given name as the root of the stored names, and writes an
// entry for the directory itself before its contents.
TEST_F(ZipArchiveTest, AppendOfATreeWritesItDepthFirstWithSubdirectoriesBeforeFiles) {
  MakeDocs();
  ZIPArchive archive;
  ASSERT_EQ(archive.Create(ZipFile("t.zip")), S_OK);
  ASSERT_EQ(archive.Append(AnsiStr("docs"), Dir("docs"), DateTime{}), S_OK);
  ASSERT_EQ(archive.Close(), S_OK);
  // unzip -Z1 prints the names in the order of the central directory, so this one string checks
  // the names, the trailing slashes of directories and the sequence of the entries.
  EXPECT_EQ(Shell("unzip -Z1 " + Path("t.zip")), "docs/\ndocs/sub/\ndocs/sub/a.txt\ndocs/b.txt\n");
  Shell("unzip -tq " + Path("t.zip"));
  EXPECT_EQ(Shell("unzip -p " + Path("t.zip") + " docs/sub/a.txt"), "alpha");
}

// Compress differs from Append of a directory in its root: the same tree gives sub/a.txt here and
// docs/sub/a.txt there, and the packed directory gets no entry of its own.
TEST_F(ZipArchiveTest, CompressPacksTheContentsAtTheRootAndAnEmptyDirectoryIntoAnEmptyArchive) {
  MakeDocs();
  ZIPArchive archive;
  ASSERT_EQ(archive.Create(ZipFile("t.zip")), S_OK);
  ASSERT_EQ(archive.Compress(Dir("docs")), S_OK);
  ASSERT_EQ(archive.Close(), S_OK);
  EXPECT_EQ(Shell("unzip -Z1 " + Path("t.zip")), "sub/\nsub/a.txt\nb.txt\n");
  Shell("unzip -tq " + Path("t.zip"));

  // With nothing to pack, Close still has to leave a file that other tools can open. Python reads
  // 0 entries from it, and testzip gives None because no entry is bad.
  MakeDir("empty");
  ZIPArchive none;
  ASSERT_EQ(none.Create(ZipFile("e.zip")), S_OK);
  ASSERT_EQ(none.Compress(Dir("empty")), S_OK);
  ASSERT_EQ(none.Close(), S_OK);
  EXPECT_EQ(Python("import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1] + '/e.zip')\n"
                   "print(len(z.infolist()), z.testzip())\n"),
            "0 None\n");
}

// Compress starts the archive's contents afresh, while Append adds to what is there. Both run on
// one object between Create and Close, with listings in between.
TEST_F(ZipArchiveTest, EntriesAppendedBeforeACompressAreDiscardedAndAnAppendIsListedAfterwards) {
  MakeDocs();
  MakeFile("extra.txt", "x");
  ZIPArchive archive;
  ASSERT_EQ(archive.Create(ZipFile("t.zip")), S_OK);
  // This entry is written successfully and then has to vanish: extra.txt is in neither the count
  // of 2 after Compress nor the final listing.
  ASSERT_EQ(archive.Append(AnsiStr("extra.txt"), ZipFile("extra.txt"), DateTime{}), S_OK);
  ASSERT_EQ(archive.Compress(Dir("docs")), S_OK);
  Store<AnsiStr> directories, files;
  // The archive is still being written at this point. Listing it must not end the writing, since
  // the Append that follows has to succeed on the same object.
  ASSERT_EQ(archive.GetContent(directories, files), S_OK);
  EXPECT_EQ(files.GetCount(), 2u);
  ASSERT_EQ(archive.Append(AnsiStr("later.txt"), ZipFile("extra.txt"), DateTime{}), S_OK);
  // The stores still hold the first listing. The later count of 3 shows that GetContent replaces
  // their contents: adding to them would give 2 + 3 = 5 files.
  ASSERT_EQ(archive.GetContent(directories, files), S_OK);
  ASSERT_EQ(archive.Close(), S_OK);
  EXPECT_EQ(Shell("unzip -Z1 " + Path("t.zip")), "sub/\nsub/a.txt\nb.txt\nlater.txt\n");
  EXPECT_EQ(files.GetCount(), 3u);
  // Positions in a Store count from 1, so 3 is the last of the three files and the one appended
  // last.
  EXPECT_EQ(std::string(files.GetValue(3).GetStr()), "later.txt");
}

// Two rounds with the same two names: the first with the default encoding, the second with UTF-8
// asked for. Only the name that code page 850 can hold is stored differently between them.
TEST_F(ZipArchiveTest, NamesOutsideCodePage850GetBit11AndOthersAreStoredIn850) {
  MakeFile("f", "data");
  for (bool utf8 : {false, true}) {
    const std::string archiveName = utf8 ? "u.zip" : "c.zip";
    ZIPArchive archive;
    ASSERT_EQ(archive.Create(ZipFile(archiveName)), S_OK);
    // The encoding is chosen after Create and before the first Append, so both entries of this
    // round are written under it.
    if (utf8) {
      ASSERT_EQ(archive.SetDefaultEncoding(true), S_OK);
    }
    // Code page 850 has no Greek letters, so this name needs UTF-8 and bit 11 in both rounds,
    // whatever the default is.
    ASSERT_EQ(archive.Append(AnsiStr("\xce\xb1\xce\xb2\xce\xb3.txt"), ZipFile("f"), DateTime{}), S_OK);  // αβγ
    ASSERT_EQ(archive.Append(AnsiStr("M\xc3\xbcller.txt"), ZipFile("f"), DateTime{}), S_OK);             // Müller
    ASSERT_EQ(archive.Close(), S_OK);
    // python3 decodes names without bit 11 as code page 437; their raw bytes are what was stored.
    const std::string out = Python(
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1] + '/" + archiveName + "').infolist():\n"
        "  raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
        "  print(i.flag_bits & 0x800, raw.decode('utf-8' if i.flag_bits & 0x800 else 'cp850'), raw.hex())\n");
    // 2048 is 0x800, which is bit 11. The letter ü is the single byte 81 in code page 850 and the
    // pair c3 bc in UTF-8, so the hex column tells the two ways of storing apart even where the
    // decoded name is the same.
    const std::string umlaut = utf8 ? "2048 M\xc3\xbcller.txt 4dc3bc6c6c65722e747874\n" : "0 M\xc3\xbcller.txt 4d816c6c65722e747874\n";
    EXPECT_EQ(out, "2048 \xce\xb1\xce\xb2\xce\xb3.txt ceb1ceb2ceb32e747874\n" + umlaut);
    // And they read back as UTF-8 either way.
    ZIPArchive reader;
    // A second object reads the file, so the names come from the stored bytes and not from
    // anything the writing object remembers.
    ASSERT_EQ(reader.Open(ZipFile(archiveName)), S_OK);
    Store<AnsiStr> directories, files;
    ASSERT_EQ(reader.GetContent(directories, files), S_OK);
    ASSERT_EQ(files.GetCount(), 2u);
    EXPECT_EQ(std::string(files.GetValue(2).GetStr()), "M\xc3\xbcller.txt");
  }
}

TEST_F(ZipArchiveTest, CodePage850NamesOfBsdtarReadBackRight) {
  MakeFile("in/M\xc3\xbcller \xc3\x84rger.txt", "x");
  // The UTF-8 locale lets bsdtar understand the bytes of its argument as characters, which it must
  // do before it can convert them to code page 850. The cd keeps the directory out of the stored
  // name.
  Shell("cd " + Path("in") + " && LC_ALL=C.UTF-8 bsdtar --format zip --options hdrcharset=CP850 -cf " + Path("b.zip") +
        " 'M\xc3\xbcller \xc3\x84rger.txt'");
  // Stored without bit 11, in code page 850 (ü 0x81, Ä 0x8E).
  EXPECT_EQ(Python("import sys, zipfile\n"
                   "i = zipfile.ZipFile(sys.argv[1] + '/b.zip').infolist()[0]\n"
                   "print(i.flag_bits & 0x800, i.filename.encode('cp437').hex())\n"),
            "0 4d816c6c6572208e726765722e747874\n");
  // Without bit 11 the reader has to take the bytes as code page 850. Taken as UTF-8, the lone
  // bytes 81 and 8e would not even be valid.
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("b.zip")), S_OK);
  ZIPEntryQueue entries;
  ASSERT_EQ(archive.GetContentInfo(entries), S_OK);
  ASSERT_EQ(entries.GetCount(), 1u);
  EXPECT_EQ(std::string(entries.Get(1)->name.GetStr()), "M\xc3\xbcller \xc3\x84rger.txt");
  EXPECT_EQ(entries.Get(1)->size, 1u);
  // The file is made during the test, so its exact time is unknown. A year other than 0 shows that
  // the entry's time was filled in.
  EXPECT_NE(entries.Get(1)->time.year, 0);
}

// Open tells two failures apart: a file that is there but is no archive gives the message result
// with a text, and a file that is not there gives the system's code 0x80070002, file not found.
TEST_F(ZipArchiveTest, OpenOfWhatIsNoArchive) {
  struct Case {
    const char* name;
    const char* content;  // null: the file does not exist
    HRESULT open;
  } cases[] = {
      {"empty", "", kErrorMessageHResult},
      {"text", "just some text\n", kErrorMessageHResult},
      {"missing", nullptr, static_cast<HRESULT>(0x80070002u)},
  };
  for (const Case& c : cases) {
    if (c.content != nullptr) Put(Path(c.name), c.content);
    // An earlier message is planted first. A format failure has to replace it with its own text,
    // and a missing file must not leave the message code as the last error, or a caller would show
    // "earlier" for it.
    QivGuiBase::SetErrorMessage(AnsiStr("earlier"));
    ZIPArchive archive;
    EXPECT_EQ(archive.Open(ZipFile(c.name)), c.open) << c.name;
    if (c.open == kErrorMessageHResult) {
      EXPECT_EQ(Message(), "Unsupported archive format") << c.name;
    } else {
      EXPECT_NE(GetLastError(), QivGuiBase::kErrorMessageCode) << c.name;
    }
    // After a failed Open the object counts as not open: it reports no format, and Close answers
    // S_FALSE because there is nothing to close.
    EXPECT_FALSE(archive.IsZIP()) << c.name;
    EXPECT_EQ(archive.Close(), S_FALSE) << c.name;
  }
}

// Open looks at the signature only. Four bytes are enough for it to succeed and for IsZIP to be
// true, and the missing central directory comes to light when an operation needs the entries.
TEST_F(ZipArchiveTest, ABareSignatureOpensAndFailsAtItsFirstOperation) {
  Put(Path("sig.zip"), std::string("PK\x03\x04", 4));
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("sig.zip")), S_OK);
  EXPECT_TRUE(archive.IsZIP());
  EXPECT_FALSE(archive.IsCAB());
  Store<AnsiStr> directories, files;
  // Any failure code will do here, and all of them are negative as an HRESULT.
  EXPECT_LT(archive.GetContent(directories, files), 0);
  // The back end never opened: its close has nothing to do, and neither has a second one.
  EXPECT_EQ(archive.Close(), S_FALSE);
  EXPECT_EQ(archive.Close(), S_FALSE);
  Put(Path("sig.zip"), "");
  // The contrast to the case above: Create does open the back end, even with no entry added, so
  // the first Close has work to do and gives S_OK, and the second gives S_FALSE.
  ZIPArchive opened;
  ASSERT_EQ(opened.Create(ZipFile("new.zip")), S_OK);
  EXPECT_EQ(opened.Close(), S_OK);
  EXPECT_EQ(opened.Close(), S_FALSE);
}

// Each name is tried in an archive of its own, so one refusal can't hide another. The directories
// around the target are then listed, because a right error code alone would not show that nothing
// was written first.
TEST_F(ZipArchiveTest, EntriesThatLeaveTheTargetAreRefusedAndNothingLandsOutside) {
  MakeDir("work/target");
  // This sibling differs from the target only in case. A check that compared paths without regard
  // to case would take ../Target/evil.txt for a place inside work/target.
  MakeDir("work/Target");
  MakeDir("outside");
  // The link lies inside the target and leads out of it, so link/evil.txt has no climbing segment
  // and can only be caught by looking at the file system.
  std::filesystem::create_directory_symlink(Path("outside"), Path("work/target/link"));
  // The last name starts inside and leaves by depth: a is +1, the first .. brings it to 0 and the
  // second to -1. The backslash name is written with four so that two reach the Python literal and
  // one reaches the archive.
  const char* names[] = {"../evil.txt", "..\\\\evil.txt", "../Target/evil.txt", "link/evil.txt", "/abs/evil.txt",
                         "a/../../evil.txt"};
  for (const char* name : names) {
    PythonZip("evil.zip", "('" + std::string(name) + "', 'bad')");
    std::string shown(name);
    // Brings the name back to what the archive holds, since the message quotes the stored name
    // with a single backslash.
    for (size_t at; (at = shown.find("\\\\")) != std::string::npos;) shown.replace(at, 2, "\\");
    ZIPArchive archive;
    ASSERT_EQ(archive.Open(ZipFile("evil.zip")), S_OK) << name;
    EXPECT_EQ(archive.Extract(Dir("work/target")), kErrorMessageHResult) << name;
    EXPECT_EQ(Message(), "Invalid entry name \"" + shown + "\"") << name;
    ASSERT_EQ(archive.Close(), S_OK);
    EXPECT_EQ(Listing("work"), (Names{"Target", "target"})) << name;
    EXPECT_EQ(Listing("work/Target"), Names{}) << name;
    // The lone link shows more than the absence of evil.txt: neither the directory a of the last
    // name nor an abs for the absolute name was created inside the target before the refusal.
    EXPECT_EQ(Listing("work/target"), Names{"link"}) << name;
    EXPECT_EQ(Listing("outside"), Names{}) << name;
    EXPECT_FALSE(std::filesystem::exists(Path("evil.txt"))) << name;
    EXPECT_FALSE(std::filesystem::exists(Path("work/evil.txt"))) << name;
  }
  // Flat extraction takes the last segment only, and refuses one that climbs.
  PythonZip("evil.zip", "('a/..', 'bad')");
  {
    // The last segment of a/.. is itself a climb, so dropping the directories is not enough to
    // keep a flat extraction inside its target. The message quotes the full name, not the segment.
    ZIPArchive flat;
    ASSERT_EQ(flat.Open(ZipFile("evil.zip")), S_OK);
    Store<AnsiStr> files, names;
    EXPECT_EQ(flat.ExtractFilesOnly(Dir("work/target"), files, names), kErrorMessageHResult);
    EXPECT_EQ(Message(), "Invalid entry name \"a/..\"");
    EXPECT_EQ(Listing("work"), (Names{"Target", "target"}));
  }
  // A symbolic link as the last component is refused too: the file is not written through it.
  Put(Path("outside/victim.txt"), "keep");
  // The name file.txt is harmless in itself. Opening it for writing would follow the link and
  // replace "keep" in the outside file with "bad".
  std::filesystem::create_symlink(Path("outside/victim.txt"), Path("work/target/file.txt"));
  PythonZip("evil.zip", "('file.txt', 'bad')");
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("evil.zip")), S_OK);
  EXPECT_EQ(archive.Extract(Dir("work/target")), kErrorMessageHResult);
  EXPECT_EQ(Read(Path("outside/victim.txt")), "keep");
}

TEST_F(ZipArchiveTest, ExtractWritesTheTreeAndExtractFilesOnlyKeepsSameNamedFilesApart) {
  // Only a/ has a directory entry. For b/x.txt and c/d/e.txt the parents have to be created from
  // the file names, two levels deep in the second case. The two x.txt collide once their
  // directories are dropped.
  PythonZip("t.zip", "('a/', ''), ('a/x.txt', 'one'), ('b/x.txt', 'two'), ('c/d/e.txt', 'three')");
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("t.zip")), S_OK);
  ASSERT_EQ(archive.Extract(Dir("tree")), S_OK);
  EXPECT_EQ(Read(Path("tree/a/x.txt")), "one");
  EXPECT_EQ(Read(Path("tree/b/x.txt")), "two");
  EXPECT_EQ(Read(Path("tree/c/d/e.txt")), "three");

  Store<AnsiStr> files, names;
  // files and names run in parallel: names holds the entry's name in the archive, files what it
  // was written as. The entry a/ appears in neither, so four entries give three of each.
  ASSERT_EQ(archive.ExtractFilesOnly(Dir("flat"), files, names), S_OK);
  ASSERT_EQ(files.GetCount(), 3u);
  ASSERT_EQ(names.GetCount(), 3u);
  EXPECT_EQ(std::string(names.GetValue(1).GetStr()), "a/x.txt");
  EXPECT_EQ(std::string(names.GetValue(2).GetStr()), "b/x.txt");
  const Names listing = Listing("flat");
  EXPECT_EQ(listing.size(), 3u);
  std::string contents;
  // The names chosen on disk are not fixed here, so the contents are gathered whatever they are.
  // The semicolon ends each content, so that one can't be made up from the end of another and the
  // start of the next.
  for (const std::string& name : listing) contents += Read(Path("flat/" + name)) + ";";
  EXPECT_NE(contents.find("one;"), std::string::npos);
  EXPECT_NE(contents.find("two;"), std::string::npos);
  EXPECT_NE(std::string(files.GetValue(1).GetStr()), std::string(files.GetValue(2).GetStr()));

  // ExtractFile keeps the entry's directories below its target. Names are matched with regard to
  // case, so C/d/e.txt is not found although c/d/e.txt has just been written.
  ASSERT_EQ(archive.ExtractFile(Dir("single"), AnsiStr("c/d/e.txt")), S_OK);
  EXPECT_EQ(Read(Path("single/c/d/e.txt")), "three");
  EXPECT_EQ(archive.ExtractFile(Dir("single"), AnsiStr("C/d/e.txt")), static_cast<HRESULT>(0x80070002u));
}

TEST_F(ZipArchiveTest, ExtractContentGivesTheDataAndEmptyBlobsForDirectoriesAndEmptyFiles) {
  std::string big(300000, '\0');
  // Neighbouring bytes differ in a way that is not simply repeated from one position to the next:
  // i = 1 gives 7919 >> 5 = 247, i = 2 gives 494, cut to 238. A block lost or put in the wrong
  // place would show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  Put(Path("big"), big);
  Python("import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1] + '/t.zip', 'w', zipfile.ZIP_DEFLATED)\n"
         "z.writestr('d/', ''); z.writestr('empty', ''); z.write(sys.argv[1] + '/big', 'big'); z.close()\n");
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("t.zip")), S_OK);
  Blob content;
  // The blob starts with three bytes in it, so a length of 0 afterwards proves that a directory
  // entry empties it and does not merely leave it alone.
  ASSERT_TRUE(content.Create("old", 3));
  EXPECT_EQ(archive.ExtractContent(AnsiStr("d/"), content), S_OK);
  EXPECT_EQ(content.GetLen(), 0u);
  EXPECT_EQ(archive.ExtractContent(AnsiStr("empty"), content), S_OK);
  EXPECT_EQ(content.GetLen(), 0u);
  EXPECT_EQ(archive.ExtractContent(AnsiStr("missing"), content), static_cast<HRESULT>(0x80070002u));
  ASSERT_EQ(archive.ExtractContent(AnsiStr("big"), content), S_OK);
  ASSERT_EQ(content.GetLen(), big.size());
  // The string is built with an explicit length because the data contains zero bytes, at which a
  // plain C string would end.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.GetData()), content.GetLen()), big);
  // Again, now through the index of names already seen.
  ASSERT_EQ(archive.ExtractContent(AnsiStr("big"), content), S_OK);
  EXPECT_EQ(content.GetLen(), big.size());
}

// Both ways out, into a blob and into a file, have to report 0x80070017, the system's data error
// for a failed CRC, and must not leave damaged data behind.
TEST_F(ZipArchiveTest, ACorruptedEntryFailsWithTheCrcResult) {
  PythonZip("t.zip", "('f.txt', 'hello hello hello')", "");
  // Stored, not deflated, so that one changed byte keeps the stream readable and only the CRC differs.
  Python("import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1] + '/s.zip', 'w', zipfile.ZIP_STORED); z.writestr('f.txt', 'hello'); z.close()\n"
         "b = bytearray(open(sys.argv[1] + '/s.zip', 'rb').read()); i = b.find(b'hello'); b[i] = ord('j')\n"
         "open(sys.argv[1] + '/s.zip', 'wb').write(b)\n");
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("s.zip")), S_OK);
  Blob content;
  EXPECT_EQ(archive.ExtractContent(AnsiStr("f.txt"), content), static_cast<HRESULT>(0x80070017u));
  EXPECT_EQ(archive.Extract(Dir("out")), static_cast<HRESULT>(0x80070017u));
  // The CRC is known only once the data has been read through, so a file begun under this name has
  // to be gone again after the failure.
  EXPECT_FALSE(std::filesystem::exists(Path("out/f.txt")));
  // Data that ends before the declared size is no success either (minizip checks no CRC then).
  Python("import sys, zipfile, struct\n"
         "z = zipfile.ZipFile(sys.argv[1] + '/short.zip', 'w', zipfile.ZIP_STORED); z.writestr('f.txt', 'hello'); z.close()\n"
         "b = bytearray(open(sys.argv[1] + '/short.zip', 'rb').read())\n"
         "for sig, at in ((b'PK\\x03\\x04', 22), (b'PK\\x01\\x02', 24)):\n"
         "  i = b.find(sig) + at; b[i:i+4] = struct.pack('<I', 9)\n"
         "open(sys.argv[1] + '/short.zip', 'wb').write(b)\n");
  // The patch sets the uncompressed size to 9 in the local header and in the central record, and
  // leaves the compressed size at 5. The reader gets "hello" and then the end, four bytes short.
  ZIPArchive shortened;
  ASSERT_EQ(shortened.Open(ZipFile("short.zip")), S_OK);
  EXPECT_EQ(shortened.ExtractContent(AnsiStr("f.txt"), content), static_cast<HRESULT>(0x80070017u));
  // The five bytes that did arrive are not handed out: a caller that ignored the result would find
  // an empty blob, not a shortened one.
  EXPECT_EQ(content.GetLen(), 0u);
  EXPECT_EQ(shortened.Extract(Dir("out2")), static_cast<HRESULT>(0x80070017u));
  EXPECT_FALSE(std::filesystem::exists(Path("out2/f.txt")));
}

TEST_F(ZipArchiveTest, AStreamThatRunsDryBeforeItsSizeFailsAndShortReadsAreNoFault) {
  ZIPArchive archive;
  ASSERT_EQ(archive.Create(ZipFile("t.zip")), S_OK);
  // Reads of at most 1000 bytes each: the copy keeps asking until the stated size came.
  QivTest::GeneratedStream pieces(3u << 20, 1000);
  ASSERT_EQ(archive.Append(AnsiStr("pieces.bin"), &pieces, DateTime{}), S_OK);
  // 3 MiB are 3145728 bytes, so at most 1000 at a time takes 3146 reads. The division gives 3145,
  // and the count has to be above it.
  EXPECT_GT(pieces.reads, (3ull << 20) / 1000);
  // States 300000 bytes but runs dry after 100000, in reads of up to 65536. The copy has to tell
  // this end from a merely short read.
  QivTest::GeneratedStream dry(300000, 65536, 100000);
  EXPECT_EQ(archive.Append(AnsiStr("dry.bin"), &dry, DateTime{}), E_UNEXPECTED);
  QivTest::GeneratedStream after(10, 65536);
  // A failed Append must leave the object able to take further entries, without a new Create.
  ASSERT_EQ(archive.Append(AnsiStr("after.bin"), &after, DateTime{}), S_OK);
  ASSERT_EQ(archive.Close(), S_OK);
  // The failed entry was closed, so the archive stays whole; the others hold their data.
  Shell("unzip -tq " + Path("t.zip"));
  // dry.bin stays listed: its entry was already begun when the stream ended, and it is closed, not
  // taken back. Callers that want it gone have to delete it.
  EXPECT_EQ(Shell("unzip -Z1 " + Path("t.zip")), "pieces.bin\ndry.bin\nafter.bin\n");
  const std::string data = Shell("unzip -p " + Path("t.zip") + " pieces.bin");
  ASSERT_EQ(data.size(), 3u << 20);
  // The generated stream is zero except where a new MiB begins, which carries that MiB's number: 1
  // at offset 1048576 and 2 at 2097152. A piece dropped or doubled on the way would shift these
  // marks.
  std::string expected(3u << 20, '\0');
  expected[1u << 20] = 1;
  expected[2u << 20] = 2;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB.
  EXPECT_TRUE(data == expected);
}

TEST_F(ZipArchiveTest, AFileTakesItsOwnLocalTimeWithoutATimeAndAMissingFileIsNotFound) {
  MakeFile("f.txt", "content");
  // The seconds are even, here and in the time given below, because a ZIP's DOS time counts in
  // steps of two seconds. An odd value would not come back the same.
  Shell("touch -d '2015-05-06 07:08:10' " + Path("f.txt"));
  ZIPArchive archive;
  ASSERT_EQ(archive.Create(ZipFile("t.zip")), S_OK);
  // An all-zero DateTime means that no time was given, and the file's own modification time is
  // taken. A filled one, as for given.txt, wins over it.
  ASSERT_EQ(archive.Append(AnsiStr("own.txt"), ZipFile("f.txt"), DateTime{}), S_OK);
  DateTime given{};
  given.year = 2020;
  given.month = 1;
  given.day = 2;
  given.hour = 3;
  given.minute = 4;
  given.second = 6;
  ASSERT_EQ(archive.Append(AnsiStr("given.txt"), ZipFile("f.txt"), given), S_OK);
  // A source that can't be found gives 0x80070490, element not found, and not the 0x80070002 that
  // Open gives. It makes no difference whether the file or its whole directory is missing.
  EXPECT_EQ(archive.Append(AnsiStr("missing.txt"), ZipFile("missing.txt"), DateTime{}), static_cast<HRESULT>(0x80070490u));
  EXPECT_EQ(archive.Append(AnsiStr("gone.txt"), ZipFile("no/dir/x.txt"), DateTime{}), static_cast<HRESULT>(0x80070490u));
  ASSERT_EQ(archive.Close(), S_OK);
  // The two failed appends left no entry, unlike a stream that fails halfway: the missing source
  // is noticed before an entry is begun.
  EXPECT_EQ(Python("import sys, zipfile\n"
                   "for i in zipfile.ZipFile(sys.argv[1] + '/t.zip').infolist(): print(i.filename, i.date_time)\n"),
            "own.txt (2015, 5, 6, 7, 8, 10)\ngiven.txt (2020, 1, 2, 3, 4, 6)\n");
}

TEST_F(ZipArchiveTest, AStreamOverFourGiBIsWrittenAsAZip64Entry) {
  // Generated as it is read and nearly all zeros, so that the archive stays a few MiB.
  const unsigned long long size = (4ull << 30) + 3;
  ZIPArchive archive;
  ASSERT_EQ(archive.Create(ZipFile("big.zip")), S_OK);
  ASSERT_EQ(archive.SetCompression(CompressionFastest), S_OK);
  // The size is 3 above 4 GiB, so a count kept in 32 bits would come out as 3. That makes a lost
  // upper half plain in the sizes compared below.
  QivTest::GeneratedStream stream(size, 65536);
  ASSERT_EQ(archive.Append(AnsiStr("big.bin"), &stream, DateTime{}), S_OK);
  ASSERT_EQ(archive.Close(), S_OK);
  // Guards the test's own premise: the bound of 64 MiB fails if the zeros are not really
  // compressed.
  EXPECT_LT(SizeOf(Path("big.zip")), 64ll << 20);
  // The central record carries the zip64 extra field (id 1) with the true size.
  EXPECT_EQ(Python("import sys, zipfile, struct\n"
                   "i = zipfile.ZipFile(sys.argv[1] + '/big.zip').infolist()[0]\n"
                   "ids = []\n"
                   "e = i.extra\n"
                   "while len(e) >= 4:\n"
                   "  t, n = struct.unpack('<HH', e[:4]); ids.append(t); e = e[4 + n:]\n"
                   "print(i.file_size, 1 in ids)\n"),
            "4294967299 True\n");
  // unzip checks the CRC of all of it.
  Shell("unzip -tq " + Path("big.zip"));
  ZIPArchive reading;
  ASSERT_EQ(reading.Open(ZipFile("big.zip")), S_OK);
  ZIPEntryQueue entries;
  ASSERT_EQ(reading.GetContentInfo(entries), S_OK);
  ASSERT_EQ(entries.GetCount(), 1u);
  EXPECT_EQ(entries.Get(1)->size, size);
  Blob content;
  // The listing can report the full size, but extraction to memory has to refuse it. Cut to 32
  // bits the size would be 3, and the call would wrongly succeed with a tiny blob.
  EXPECT_EQ(reading.ExtractContent(AnsiStr("big.bin"), content), E_OUTOFMEMORY) << "no blob holds it";
}

// A 5 GiB stored member made by python3's zipfile, then a small file whose local header lies beyond
// 4 GiB: its central record gives the offset in the zip64 extra field. The big member's zeros are
// holes in the archive file, so that it takes no disk.
TEST_F(ZipArchiveTest, AnEntryBeyondFourGiBIsReadFromTheOffsetOfItsZip64Field) {
  // 5 * 64 writes of 16 MiB make the 5 GiB. Sparse skips forward over blocks of zeros of 4096
  // bytes or more and still returns their length, so zipfile counts them as written and its
  // offsets stay true.
  Python("import sys, zipfile\n"
         "class Sparse:\n"
         "  def __init__(self, path): self.f = open(path, 'wb')\n"
         "  def write(self, b):\n"
         "    b = memoryview(b)\n"
         "    if len(b) >= 4096 and b.tobytes().count(0) == len(b): self.f.seek(len(b), 1)\n"
         "    else: self.f.write(b)\n"
         "    return len(b)\n"
         "  def tell(self): return self.f.tell()\n"
         "  def seek(self, *a): return self.f.seek(*a)\n"
         "  def flush(self): self.f.flush()\n"
         "out = Sparse(sys.argv[1] + '/big.zip')\n"
         "with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:\n"
         "  zero = bytes(1 << 24)\n"
         "  with z.open('big.bin', 'w', force_zip64=True) as m:\n"
         "    for i in range(5 * 64): m.write(zero)\n"
         "  z.writestr('small.txt', 'after the big one\\n')\n"
         "  z.writestr('last.txt', 'and the last\\n')\n"
         "out.f.truncate(out.f.tell()); out.f.close()\n");
  // The peers read the small files at their true offsets.
  EXPECT_EQ(Python("import sys, zipfile\n"
                   "z = zipfile.ZipFile(sys.argv[1] + '/big.zip')\n"
                   "print(z.getinfo('small.txt').header_offset > 1 << 32)\n"),
            "True\n");
  // Shows that the archive itself is sound, so a failure further down lies in the reading under
  // test.
  EXPECT_EQ(Shell("unzip -p " + Path("big.zip") + " small.txt"), "after the big one\n");
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("big.zip")), S_OK);
  ZIPEntryQueue entries;
  ASSERT_EQ(archive.GetContentInfo(entries), S_OK);
  ASSERT_EQ(entries.GetCount(), 3u);
  // 5 GiB is 5368709120. The size too has to come from the zip64 field, as the 32-bit one can't
  // hold it.
  EXPECT_EQ(entries.Get(1)->size, 5ull << 30);
  Blob content;
  // Both small entries lie beyond 4 GiB. Each is read into a blob and into a file from the one
  // open archive, so the second round also starts from wherever the first left the position.
  for (const char* name : {"small.txt", "last.txt"}) {
    ASSERT_EQ(archive.ExtractContent(AnsiStr(name), content), S_OK) << name << " " << Message();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.GetData()), content.GetLen()),
              std::string(name) == "small.txt" ? "after the big one\n" : "and the last\n");
    ASSERT_EQ(archive.ExtractFile(Dir("out"), AnsiStr(name)), S_OK) << name << " " << Message();
  }
  EXPECT_EQ(Read(Path("out/small.txt")), "after the big one\n");
  EXPECT_EQ(Read(Path("out/last.txt")), "and the last\n");
  ASSERT_EQ(archive.Close(), S_OK);
  std::filesystem::remove(Path("big.zip"));
}

// A damaged central directory of an archive zip made: the end record cut short, a broken signature
// of the second central record, a central record that points past the end of the file. unzip -t
// finds each fault; every walk over the entries fails with the archive's error instead of ending
// early with what it read so far.
TEST_F(ZipArchiveTest, ADamagedCentralDirectoryFailsEveryWalkOverTheEntries) {
  MakeFile("src/a.txt", "first file");
  MakeFile("src/b.txt", "second file");
  MakeFile("src/c.txt", "third file");
  Shell("cd " + Path("src") + " && zip -q " + Path("good.zip") + " a.txt b.txt c.txt");
  // Each case is one edit of good.zip. The end record is 22 bytes long, so cutting 10 leaves it
  // incomplete. Setting the byte at i + 2 to 9 breaks a record's signature: the second one's,
  // found by searching on from i + 4, or the last one's, found from the end.
  struct Case {
    const char* name;
    const char* damage;  // python statements on the archive's bytes b
  } cases[] = {
      {"cut.zip", "b = b[:-10]"},
      {"second.zip", "i = b.find(b'PK\\x01\\x02'); i = b.find(b'PK\\x01\\x02', i + 4); b[i + 2] = 9"},
      {"third.zip", "i = b.rfind(b'PK\\x01\\x02'); b[i + 2] = 9"},
  };
  for (const Case& c : cases) {
    Python(std::string("import sys\n"
                       "b = bytearray(open(sys.argv[1] + '/good.zip', 'rb').read())\n") +
           c.damage + "\nopen(sys.argv[1] + '/" + c.name + "', 'wb').write(b)\n");
    // The echo turns unzip's exit status into the output, so that "0" and a newline would mean it
    // found no fault.
    EXPECT_NE(Shell("unzip -tq " + Path(c.name) + " >/dev/null 2>&1; echo $?"), "0\n") << c.name;
    ZIPArchive archive;
    // Open succeeds on the damaged files because their first bytes are untouched. The walk over
    // the central directory is where the damage has to be noticed.
    ASSERT_EQ(archive.Open(ZipFile(c.name)), S_OK) << c.name;
    Store<AnsiStr> directories, files;
    EXPECT_LT(archive.GetContent(directories, files), 0) << c.name << " " << files.GetCount();
    ZIPEntryQueue entries;
    EXPECT_LT(archive.GetContentInfo(entries), 0) << c.name << " " << entries.GetCount();
    EXPECT_LT(archive.Extract(Dir(std::string("out-") + c.name)), 0) << c.name;
    Store<AnsiStr> flat, names;
    EXPECT_LT(archive.ExtractFilesOnly(Dir(std::string("flat-") + c.name), flat, names), 0) << c.name;
    Blob content;
    EXPECT_LT(archive.ExtractContent(AnsiStr("missing.txt"), content), 0) << c.name;
    // "Not found" would claim that the whole directory was searched. When the walk breaks off, the
    // name might stand in the part not reached, so the archive's error has to come back instead.
    EXPECT_NE(archive.ExtractContent(AnsiStr("missing.txt"), content), static_cast<HRESULT>(0x80070002u)) << c.name;
  }
  // The intact archive walks to its end.
  ZIPArchive good;
  ASSERT_EQ(good.Open(ZipFile("good.zip")), S_OK);
  Store<AnsiStr> directories, files;
  ASSERT_EQ(good.GetContent(directories, files), S_OK);
  EXPECT_EQ(files.GetCount(), 3u);
}

// Archives whose entries share their bytes, made by hand: twenty names over one deflate stream of
// 1 MiB, an entry whose stored data holds the next entry's header and data, an entry whose data runs
// into the central directory. Each is refused whole with the archive's error, before any entry is
// read or written; unzip refuses the first two as "overlapped components". Intact archives, also one
// behind other bytes (as a self-extractor's program, its offsets not counting them), still open.
TEST_F(ZipArchiveTest, AnArchiveWhoseEntriesOverlapIsRefusedBeforeAnythingIsWritten) {
  // Sizes and CRCs fit the claimed data, so the overlap is what is left to object to. In chain.zip
  // the inner header starts at 30 + 5 = 35, just behind the outer header and name. In intodir.zip
  // the ten bytes of head equal the start of the first central record, so even the data running
  // into the directory has its right CRC.
  Python(R"(import sys, struct, zlib
def local(name, method, crc, csize, usize):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0, crc, csize, usize, len(name), 0) + name
def central(name, method, crc, csize, usize, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0, crc, csize, usize,
                       len(name), 0, 0, 0, 0, 0, offset) + name
def end(count, size, offset):
    return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, size, offset, 0)
def write(name, body, records):
    cd = b''.join(records)
    open(sys.argv[1] + '/' + name, 'wb').write(body + cd + end(len(records), len(cd), len(body)))
# Twenty names over one deflate stream.
data = bytes(1 << 20)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
packed = c.compress(data) + c.flush()
crc = zlib.crc32(data)
body = local(b'n00.txt', 8, crc, len(packed), len(data)) + packed
write('shared.zip', body, [central(b'n%02d.txt' % i, 8, crc, len(packed), len(data), 0) for i in range(20)])
# A stored entry whose data is the next entry, header and data.
inner = local(b'b.txt', 0, zlib.crc32(b'inner'), 5, 5) + b'inner'
body = local(b'a.txt', 0, zlib.crc32(inner), len(inner), len(inner)) + inner
write('chain.zip', body, [central(b'a.txt', 0, zlib.crc32(inner), len(inner), len(inner), 0),
                          central(b'b.txt', 0, zlib.crc32(b'inner'), 5, 5, 30 + 5)])
# A stored entry whose data runs 10 bytes into the central directory, which starts with another's record.
first = local(b'b.txt', 0, zlib.crc32(b'first'), 5, 5) + b'first'
head = struct.pack('<IHHH', 0x02014b50, 20, 20, 0)
claimed = b'second' + head
body = first + local(b'a.txt', 0, zlib.crc32(claimed), len(claimed), len(claimed)) + b'second'
write('intodir.zip', body, [central(b'b.txt', 0, zlib.crc32(b'first'), 5, 5, 0),
                            central(b'a.txt', 0, zlib.crc32(claimed), len(claimed), len(claimed), len(first))])
# The same entries apart: an intact archive.
second = local(b'a.txt', 0, zlib.crc32(b'second'), 6, 6) + b'second'
write('apart.zip', first + second, [central(b'b.txt', 0, zlib.crc32(b'first'), 5, 5, 0),
                                    central(b'a.txt', 0, zlib.crc32(b'second'), 6, 6, len(first))])
)");
  EXPECT_EQ(Shell("unzip -tq " + Path("apart.zip")), "No errors detected in compressed data of " + Path("apart.zip") + ".\n");
  for (const char* name : {"shared.zip", "chain.zip"})
    EXPECT_NE(Shell("unzip -t " + Path(name) + " 2>&1; true").find("overlapped components"), std::string::npos) << name;
  // Bytes before the archive that the format check still takes for a ZIP's.
  MakeFile("prog/program", "PK\x03\x04" + std::string(1000, 'x'));
  // The program is 4 + 1000 bytes, so each record lies 1004 bytes further on than its offset says.
  // The reader has to find that difference and count it in before it judges whether entries
  // overlap.
  Shell("cat " + Path("prog/program") + " " + Path("apart.zip") + " > " + Path("behind.zip"));
  for (const char* name : {"shared.zip", "chain.zip", "intodir.zip"}) {
    ZIPArchive archive;
    ASSERT_EQ(archive.Open(ZipFile(name)), S_OK) << name;
    EXPECT_EQ(archive.Extract(Dir(std::string("out-") + name)), kErrorMessageHResult) << name;
    EXPECT_EQ(Message(), "Bad ZIP file") << name;
    // Not even the target directory is made, which places the refusal ahead of the first step of
    // extraction.
    EXPECT_FALSE(std::filesystem::exists(Path(std::string("out-") + name))) << name;
    Store<AnsiStr> flat, names;
    // Made beforehand so that there is a directory to list. It has to be still empty after the
    // refusal.
    MakeDir(std::string("flat-") + name);
    EXPECT_EQ(archive.ExtractFilesOnly(Dir(std::string("flat-") + name), flat, names), kErrorMessageHResult) << name;
    EXPECT_EQ(Listing(std::string("flat-") + name), Names{}) << name;
    Blob content;
    // shared.zip holds no a.txt at all, and still the answer is the archive's error and not "not
    // found": the check comes before the lookup.
    EXPECT_EQ(archive.ExtractContent(AnsiStr("a.txt"), content), kErrorMessageHResult) << name;
    Store<AnsiStr> directories, files;
    EXPECT_EQ(archive.GetContent(directories, files), kErrorMessageHResult) << name;
  }
  for (const char* name : {"apart.zip", "behind.zip"}) {
    ZIPArchive archive;
    ASSERT_EQ(archive.Open(ZipFile(name)), S_OK) << name;
    // In apart.zip the header of a.txt is at 30 + 5 + 5 = 40, right where the data of b.txt ends,
    // so entries that merely touch have to pass. In behind.zip the same header is at 1044.
    ASSERT_EQ(archive.Extract(Dir(std::string("out-") + name)), S_OK) << name << " " << Message();
    EXPECT_EQ(Read(Path(std::string("out-") + name + "/a.txt")), "second") << name;
    EXPECT_EQ(Read(Path(std::string("out-") + name + "/b.txt")), "first") << name;
  }
}

// Adds two views from outside the archive object: what Python reads of the remaining entries, and
// what is left in the temporary directory.
class ZipDeleteTest : public ZipArchiveTest {
 protected:
  // Every remaining entry's facts, and the archive's comment, as python3 sees them.
  std::string Facts(const std::string& archive) {
    // One line for each entry, between the archive's comment and testzip's result. The offset is
    // left out because it changes when entries before it go. The compressed size is in, so packing
    // a kept entry anew with another outcome would show.
    return Python("import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1] + '/" + archive + "')\n"
                  "print(z.comment)\n"
                  "for i in z.infolist():\n"
                  "  print(i.filename, i.CRC, i.date_time, i.compress_type, i.compress_size, i.file_size,\n"
                  "        i.flag_bits & 0x800, i.external_attr, i.comment, z.read(i.filename)[:20])\n"
                  "print(z.testzip())\n");
  }
  // Tests compare this count before and after, not with zero, since the temporary directory is
  // shared and may already hold such files.
  size_t TemporaryZipFiles() {
    size_t n = 0;
    const Directory temporary(QivGuiBase::DirectoryTemporary);
    Store<AnsiStr> directories, files;
    EXPECT_TRUE(temporary.GetContent(directories, files));
    // The loop moves first and reads afterwards, so the position has to be put before the first
    // name, or names could be skipped.
    files.Reset();
    while (files.ToNext())
      if (std::string(files.GetValue().GetStr()).find("{zipfile}") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(ZipDeleteTest, DeleteRemovesTheNameItsDirectoryAndEverythingBelowAndKeepsTheRestAsItWas) {
  // Seven entries around one name: a file dir, the directory dir/, two entries below it, and
  // dir2/x, which shares only the leading letters. The last three carry a comment, a UTF-8 name
  // with stored data and a plain last place, so different kinds of entry have to survive.
  Python("import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1] + '/t.zip', 'w', zipfile.ZIP_DEFLATED)\n"
         "z.comment = b'the global comment'\n"
         "def add(name, data, when, kind=zipfile.ZIP_DEFLATED, comment=b''):\n"
         "  i = zipfile.ZipInfo(name, when); i.compress_type = kind; i.comment = comment\n"
         "  i.external_attr = 0o100640 << 16; z.writestr(i, data)\n"
         "add('dir', 'file named dir', (2001, 2, 3, 4, 5, 6))\n"
         "add('dir/', '', (2001, 2, 3, 4, 5, 6))\n"
         "add('dir/x', 'x' * 1000, (2001, 2, 3, 4, 5, 6))\n"
         "add('dir/sub/y', 'y', (2001, 2, 3, 4, 5, 6))\n"
         "add('dir2/x', 'kept ' * 300, (2002, 3, 4, 5, 6, 8), comment=b'entry comment')\n"
         "add('\\u03b1\\u03b2.txt', 'greek', (2003, 4, 5, 6, 7, 10), zipfile.ZIP_STORED)\n"
         "add('zz', 'last', (2004, 5, 6, 7, 8, 12))\n"
         "z.close()\n");
  const std::string before = Facts("t.zip");
  const std::string zipinfoBefore = Shell("zipinfo -v " + Path("t.zip") + " dir2/x");
  const size_t leftBefore = TemporaryZipFiles();
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("t.zip")), S_OK);
  // One call takes the file dir, the entry dir/ and what lies below it: 4 of the 7 entries go and
  // 3 stay.
  ASSERT_EQ(archive.Delete(AnsiStr("dir")), S_OK);
  Store<AnsiStr> directories, files;
  // The object stays usable after the rewrite: the listing already shows the new contents before
  // Close.
  ASSERT_EQ(archive.GetContent(directories, files), S_OK);
  EXPECT_EQ(files.GetCount(), 3u);
  ASSERT_EQ(archive.Close(), S_OK);
  EXPECT_EQ(EntryNames("t.zip"), (Names{"dir2/x", "\xce\xb1\xce\xb2.txt", "zz"}));
  // The facts of the kept entries are the same lines as before, the deleted ones' lines gone.
  std::string expected;
  size_t start = 0;
  while (start < before.size()) {
    // Relies on each line ending in a newline, as Python's print leaves them. The newline is kept
    // in the piece, so the lines join up again unchanged.
    const size_t end = before.find('\n', start);
    const std::string line = before.substr(start, end - start + 1);
    // Facts prints a space after the name, so "dir " matches just the file of that name and "dir/"
    // the directory and its contents. The line of dir2/x starts with neither and is kept.
    if (line.rfind("dir ", 0) != 0 && line.rfind("dir/", 0) != 0) expected += line;
    start = end + 1;
  }
  EXPECT_EQ(Facts("t.zip"), expected);
  // Makes sure that the equality above really covered the archive's comment and did not compare
  // two outputs that both lacked it.
  EXPECT_NE(expected.find("b'the global comment'"), std::string::npos);
  // zipinfo's view of a kept entry is unchanged apart from its offset in the archive.
  auto withoutOffsets = [](std::string text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at + 1);
      // These words pick out lines about the archive's size and the entry's place in it, which
      // deleting others changes. The match is by substring and drops some harmless lines as well,
      // so a new word here weakens the comparison.
      const bool place = line.find("offset") != std::string::npos || line.find("Archive:") != std::string::npos ||
                         line.find("entry #") != std::string::npos || line.find("h) bytes") != std::string::npos ||
                         line.find(" is ") != std::string::npos || line.find("central directory") != std::string::npos ||
                         line.find("file size") != std::string::npos || line.find("entries") != std::string::npos;
      if (!place)
        out += line;
      // A last line without a newline ends the loop here. Adding 1 to npos would wrap to 0 and
      // start over from the beginning.
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  EXPECT_EQ(withoutOffsets(Shell("zipinfo -v " + Path("t.zip") + " dir2/x")), withoutOffsets(zipinfoBefore));
  EXPECT_EQ(TemporaryZipFiles(), leftBefore);
}

// Both entries begin with the letters dir, but neither is that name or lies below dir/. A match by
// bare prefix would delete them.
TEST_F(ZipDeleteTest, DeleteOfAMissingNameChangesNothingAndLeavesNoTemporaryFile) {
  PythonZip("t.zip", "('dir2/x', 'a'), ('dirx', 'b')");
  const std::string bytes = Read(Path("t.zip"));
  const size_t leftBefore = TemporaryZipFiles();
  ZIPArchive archive;
  ASSERT_EQ(archive.Open(ZipFile("t.zip")), S_OK);
  // Delete reports a name without a match as 0x80070490, element not found, where the extracting
  // calls give 0x80070002.
  EXPECT_EQ(archive.Delete(AnsiStr("dir")), static_cast<HRESULT>(0x80070490u));
  EXPECT_EQ(archive.Close(), S_FALSE);  // the rewrite closed the back end
  // Compares the whole file byte for byte, so even a rewrite with the same entries but other
  // offsets or times would fail.
  EXPECT_TRUE(Read(Path("t.zip")) == bytes);
  EXPECT_EQ(TemporaryZipFiles(), leftBefore);
}

}  // namespace

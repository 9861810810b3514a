// The update pass: raw copies that keep what the entries hold (seen by zipinfo and python3's
// zipfile), entries written, dropped and added by handlers, passes that fail and leave nothing behind,
// and the writable copy of a package.
#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <functional>
#include <string>
#include <vector>

#include "qiv/oss/zip/testing/packagetests.h"

using namespace QivOssZip;

namespace {

// A handler made of functions; steps without one do what the base does.
struct Steps : DocPackageUpdateHandler {
  // The two outer steps get just the target and modified; an unset function falls back to the
  // base, which gives S_FALSE.
  std::function<HRESULT(void*, bool&)> prepare;
  std::function<HRESULT(DocPackage&, void*, void*, const UnzFileInfo&, bool&)> process;
  std::function<HRESULT(void*, bool&)> finish;
  std::vector<std::string> seen;
  bool finished = false;

  HRESULT Prepare(DocPackage& package, void* source, void* target, bool& modified) override {
    return prepare ? prepare(target, modified) : DocPackageUpdateHandler::Prepare(package, source, target, modified);
  }
  HRESULT ProcessEntry(DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                       bool& handled) override {
    // Noted before the function runs, so an entry whose step or copy fails is listed too.
    seen.emplace_back(entry.name.GetStr());
    return process ? process(package, source, target, entry, handled) : S_FALSE;
  }
  HRESULT Finish(DocPackage& package, void* source, void* target, bool& modified) override {
    // Set even when finish is empty or fails, so it tells whether the pass got this far.
    finished = true;
    return finish ? finish(target, modified) : DocPackageUpdateHandler::Finish(package, source, target, modified);
  }
};

// Finish adds one entry.
void AddAtTheEnd(Steps& steps, const char* name, const char* text) {
  // The lambda keeps the two pointers and not their characters, so the texts must outlive the
  // pass; the callers give string literals. Setting modified is what makes the pass keep its file.
  steps.finish = [name, text](void* target, bool& modified) {
    modified = true;
    const AnsiStr content(text);
    return DocPackageUpdateHandler::WriteFile(target, AnsiStr(name), AnsiStr(), &content, nullptr);
  };
}

class DocUpdateTest : public QivTest::PackageFiles {
 protected:
  // The package is built anew per call and is gone afterwards; the file the pass wrote stays in
  // the temporary directory, where the tests look for it.
  File Update(const std::string& archive, IDocPackageUpdate& handler) {
    DocPackage package(FileOf(archive));
    return DocPackageAccess::Update(package, handler);
  }
  // Per entry: name bytes, UTF-8 flag, method, time, CRC, sizes, extra-field length and the stored
  // data; then the archive comment.
  std::string Entries(const std::string& path) {
    // The lengths of name and extra field are read from the local header at offsets 26 and 28, and
    // the data start after both: with a header at 0, a 9-byte name and a 32-byte extra field the
    // data begin at 71. The central directory's extra length is printed separately, since the two
    // may differ.
    return Python(
        "import struct, sys, zipfile\n"
        "z = zipfile.ZipFile('" + path + "')\n"
        "data = open('" + path + "', 'rb').read()\n"
        "for i in z.infolist():\n"
        "  h = i.header_offset\n"
        "  n, m = struct.unpack('<HH', data[h + 26:h + 30])\n"
        "  raw = data[h + 30:h + 30 + n]\n"
        "  body = data[h + 30 + n + m:h + 30 + n + m + i.compress_size]\n"
        "  print(raw.hex(), i.flag_bits & 0x800, i.compress_type, i.date_time, i.CRC, i.compress_size, i.file_size,\n"
        "        len(i.extra), m, body.hex())\n"
        "print(z.comment)\n");
  }
  // zipinfo's lines about what a raw copy keeps, for every entry.
  std::string KeptByZipinfo(const std::string& path) {
    // Lengths of extra fields and header offsets are left out of the pattern, as a copy without
    // extra fields can change both.
    return Shell("zipinfo -v " + path +
                 " | grep -E '^  (compression method|file last modified on \\(DOS|32-bit CRC|compressed size|"
                 "uncompressed size|file system or operating system)'");
  }
};

// The archive is listed before and after a pass that copies three entries and adds one. With the
// extra-field numbers taken out and the added line removed, both listings must be equal.
TEST_F(DocUpdateTest, RawCopiesKeepNameBytesTimeMethodCrcDataAndTheCommentAndLoseExtraFields) {
  MakeDir("in");
  MakeFile("in/gr\xC3\xBC\xC3\x9F" "e.txt", "Gr\xC3\xBC\xC3\x9F" "e");
  MakeFile("in/plain.txt", "plain text repeated repeated repeated");
  MakeFile("in/stored.txt", "stored data");
  // bsdtar stores the name in code page 850 (0x81, 0xE1) with extra fields; zip adds a stored entry
  // and the archive comment.
  Shell("cd " + Path("in") + " && LC_ALL=C.UTF-8 bsdtar --format zip --options hdrcharset=CP850 -cf " + Path("b.zip") +
        " gr\xC3\xBC\xC3\x9F" "e.txt plain.txt && zip -q -0 " + Path("b.zip") + " stored.txt && echo 'global comment' | zip -q -z " +
        Path("b.zip"));
  const std::string before = Entries(Path("b.zip"));
  // Checks the archive the test starts from: the name is held with the bytes 81 and e1, has no
  // UTF-8 flag and is deflated. Without this the copy of a code page 850 name might go untested.
  ASSERT_NE(before.find("677281e1652e747874 0 8"), std::string::npos) << before;
  const std::string zipinfoBefore = KeptByZipinfo(Path("b.zip"));

  Steps steps;
  AddAtTheEnd(steps, "new.txt", "new");
  const File updated = Update("b.zip", steps);
  ASSERT_TRUE(updated.IsValid());
  EXPECT_EQ(steps.seen, (std::vector<std::string>{"gr\xC3\xBC\xC3\x9F" "e.txt", "plain.txt", "stored.txt"}));
  std::filesystem::copy_file(Path("temp") + "/" + std::filesystem::path(Listing("temp")[0]).string(), Path("after.zip"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(Listing("temp")[0].rfind("{package-update}", 0), 0u);
  // unzip -t inflates each entry and compares its check sum, so it would catch compressed data
  // that do not fit the copied header.
  Shell("unzip -tq " + Path("after.zip"));
  const std::string after = Entries(Path("after.zip"));

  // Everything but the extra fields, line by line.
  auto withoutExtra = [](const std::string& listing, bool dropLast) {
    // dropLast set to true allows extra fields in the listing, as for the source archive; false
    // demands that their central length is 0. Both lengths are removed in either case.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < listing.size()) {
      const size_t end = listing.find('\n', start);
      std::string line = listing.substr(start, end - start);
      start = end == std::string::npos ? listing.size() : end + 1;
      std::vector<std::string> fields;
      size_t at = 0;
      for (size_t space; (space = line.find(' ', at)) != std::string::npos; at = space + 1)
        fields.push_back(line.substr(at, space - at));
      fields.push_back(line.substr(at));
      // An entry line splits into 15 fields, because the printed date tuple alone gives six. The
      // last three are the two extra-field lengths and the data, so fields 12 and 13, counted from
      // 0, go and the data stay. The archive comment's line gives two fields and passes unchanged.
      if (fields.size() > 4) {
        EXPECT_TRUE(dropLast || fields[fields.size() - 3] == "0") << line;  // no extra field left
        fields.erase(fields.end() - 3, fields.end() - 1);
      }
      std::string joined;
      for (const std::string& f : fields) joined += f + " ";
      lines.push_back(joined);
    }
    return lines;
  };
  std::vector<std::string> was = withoutExtra(before, true), is = withoutExtra(after, false);
  ASSERT_EQ(is.size(), was.size() + 1);
  EXPECT_EQ(is[3].rfind("6e65772e747874 ", 0), 0u);  // new.txt
  is.erase(is.begin() + 3);
  EXPECT_EQ(is, was);
  EXPECT_EQ(was.back(), "b'global comment' ");

  const std::string zipinfoAfter = KeptByZipinfo(Path("after.zip"));
  EXPECT_EQ(zipinfoAfter.substr(0, zipinfoBefore.size()), zipinfoBefore);
  // Proves that the source had extra fields to lose; the count of 4 below is the three copies and
  // the added entry.
  EXPECT_NE(Shell("zipinfo -v " + Path("b.zip")).find("length of extra field:                          32 bytes"),
            std::string::npos);
  EXPECT_EQ(Shell("zipinfo -v " + Path("after.zip") + " | grep -c 'length of extra field:  *0 bytes'"), "4\n");
}

TEST_F(DocUpdateTest, APassThatChangesNothingGivesNoFileAndLeavesNoneBehind) {
  MakeZip("p.zip", "('a.txt', 'a'), ('b.txt', 'b')");
  Steps idle;
  // S_FALSE from all three steps is success, so the pass runs to its end; the file goes because
  // modified stayed false.
  const File none = Update("p.zip", idle);
  EXPECT_FALSE(none.IsValid());
  EXPECT_TRUE(none.GetName().IsInvalid());
  EXPECT_EQ(idle.seen, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(idle.finished);
  EXPECT_TRUE(TempLeft().empty());

  // An entry written in ProcessEntry without handled is written beside the copy and changes nothing.
  Steps beside;
  beside.process = [](DocPackage&, void*, void* target, const UnzFileInfo& entry, bool&) {
    const AnsiStr text("x");
    return DocPackageUpdateHandler::WriteFile(target, AnsiStr(entry.name).Append(".copy"), AnsiStr(), &text, nullptr);
  };
  EXPECT_FALSE(Update("p.zip", beside).IsValid());
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(DocUpdateTest, HandledEntriesAreReplacedOrDroppedAndAddedOnesComeInTheOrderWritten) {
  MakeZip("p.zip", "('a.txt', 'a'), ('b.txt', 'b'), ('c.txt', 'c')");
  Steps steps;
  steps.prepare = [](void* target, bool& modified) {
    modified = true;
    const AnsiStr text("first");
    return DocPackageUpdateHandler::WriteFile(target, AnsiStr("0.txt"), AnsiStr(), &text, nullptr);
  };
  steps.process = [](DocPackage&, void*, void* target, const UnzFileInfo& entry, bool& handled) {
    // b.txt is marked handled with nothing written and still leaves through the S_FALSE below,
    // which counts as success. a.txt leaves there unmarked and is copied raw.
    if (entry.name == "b.txt") handled = true;  // dropped
    if (entry.name != "c.txt") return S_FALSE;
    handled = true;
    const AnsiStr text("changed");
    return DocPackageUpdateHandler::WriteFile(target, entry.name, AnsiStr("a comment"), &text, nullptr);
  };
  AddAtTheEnd(steps, "z.txt", "last");
  const File updated = Update("p.zip", steps);
  ASSERT_TRUE(updated.IsValid());
  const std::string path = Path("temp/") + Listing("temp")[0];
  // 0.txt comes from Prepare, z.txt from Finish, and c.txt keeps its place because its replacement
  // is written at its turn.
  EXPECT_EQ(EntryNames(std::filesystem::relative(path, dir_).string()),
            (std::vector<std::string>{"0.txt", "a.txt", "c.txt", "z.txt"}));
  EXPECT_EQ(Entry(path, "c.txt"), "changed");
  EXPECT_EQ(Python("import zipfile\nprint(zipfile.ZipFile('" + path + "').getinfo('c.txt').comment)\n"), "b'a comment'\n");
  // The package's own file is untouched.
  EXPECT_EQ(EntryNames("p.zip"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(DocUpdateTest, AFailingStepEndsThePassAndItsFileIsDeleted) {
  MakeZip("p.zip", "('a.txt', 'a'), ('b.txt', 'b')");
  Steps failing;
  failing.process = [](DocPackage&, void*, void*, const UnzFileInfo& entry, bool& handled) {
    // The failure outweighs handled: the loop ends at a.txt and b.txt is not offered.
    handled = true;
    return entry.name == "a.txt" ? E_ACCESSDENIED : S_OK;
  };
  EXPECT_FALSE(Update("p.zip", failing).IsValid());
  EXPECT_EQ(failing.seen, std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(failing.finished);  // not after a failure in the entry loop
  EXPECT_TRUE(TempLeft().empty());

  Steps late;
  late.finish = [](void*, bool& modified) {
    // modified is true here, so it is the failing result alone that discards the file.
    modified = true;
    return E_FAIL;
  };
  EXPECT_FALSE(Update("p.zip", late).IsValid());
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(DocUpdateTest, ATruncatedEntryFailsThePass) {
  // last.txt really has 14 bytes of data, but CopyRaw will ask for 100000 in one chunk, as that is
  // below 1 MiB, and the short read turns into E_FAIL. Both headers are changed because minizip
  // compares them when it opens an entry and would otherwise stop there.
  MakeZip("t.zip", "('a.txt', 'a' * 100), ('last.txt', 'the last entry')", "ZIP_STORED");
  // The last entry claims 100000 bytes in both headers: its data run into the end of the file.
  Python("import struct, sys, zipfile\n"
         "p = sys.argv[1] + '/t.zip'\n"
         "data = bytearray(open(p, 'rb').read())\n"
         "i = zipfile.ZipFile(p).getinfo('last.txt')\n"
         "h = i.header_offset\n"
         "struct.pack_into('<II', data, h + 18, 100000, 100000)\n"
         "c = data.rfind(b'PK\\x01\\x02')\n"
         "struct.pack_into('<II', data, c + 20, 100000, 100000)\n"
         "open(p, 'wb').write(data)\n");
  Steps steps;
  AddAtTheEnd(steps, "new.txt", "new");
  EXPECT_FALSE(Update("t.zip", steps).IsValid());
  EXPECT_EQ(steps.seen, (std::vector<std::string>{"a.txt", "last.txt"}));
  EXPECT_FALSE(steps.finished);
  EXPECT_TRUE(TempLeft().empty());
}

// Without entries the pass has no reading handle: the entry loop is skipped, Prepare and Finish
// still run, and the archive comment comes from IsEmptyArchive.
TEST_F(DocUpdateTest, APackageWithoutEntriesGetsWhatFinishWrites) {
  MakeZip("empty.zip", "");
  Python("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1] + '/empty.zip', 'a')\nz.comment = b'kept'\nz.close()\n");
  Steps steps;
  AddAtTheEnd(steps, "only.txt", "only");
  ASSERT_TRUE(Update("empty.zip", steps).IsValid());
  EXPECT_TRUE(steps.seen.empty());
  const std::string path = Path("temp/") + Listing("temp")[0];
  EXPECT_EQ(Entry(path, "only.txt"), "only");
  EXPECT_EQ(Python("import zipfile\nprint(zipfile.ZipFile('" + path + "').comment, len(zipfile.ZipFile('" + path +
                   "').infolist()))\n"),
            "b'kept' 1\n");
}

TEST_F(DocUpdateTest, WrittenEntriesAreDeflatedStampedNowAndNamedIn850OrUtf8) {
  MakeZip("p.zip", "('a.txt', 'a')");
  MakeFile("content.bin", std::string(70000, 'q') + "end");
  const File content = FileOf("content.bin");
  Steps steps;
  steps.finish = [&content](void* target, bool& modified) {
    modified = true;
    const AnsiStr text("head:");
    HRESULT hr = DocPackageUpdateHandler::WriteFile(target, AnsiStr("gr\xC3\xBC\xC3\x9F" "e.txt"), AnsiStr(), &text, &content);
    if (SUCCEEDED(hr)) hr = DocPackageUpdateHandler::WriteFile(target, AnsiStr("euro\xE2\x82\xAC.txt"), AnsiStr(), &text, nullptr);
    if (SUCCEEDED(hr)) hr = DocPackageUpdateHandler::WriteFile(target, AnsiStr("empty.txt"), AnsiStr(), nullptr, nullptr);
    return hr;
  };
  ASSERT_TRUE(Update("p.zip", steps).IsValid());
  const std::string path = Path("temp/") + Listing("temp")[0];
  const std::string listing = Python(
      "import datetime, zipfile\n"
      "now = datetime.datetime.now()\n"
      "for i in zipfile.ZipFile('" + path + "').infolist()[1:]:\n"
      "  t = datetime.datetime(*i.date_time)\n"
      "  print(i.filename, i.flag_bits & 0x800, i.compress_type, abs((now - t).total_seconds()) < 600, i.file_size)\n");
  // 70008 is the 5 bytes of the text plus a file of 70000 + 3. The umlaut and the sharp s exist in
  // code page 850, so the flag is 0; the euro sign does not, so that name is UTF-8 with the flag
  // 2048, which is 0x800.
  EXPECT_EQ(listing,
            "gr\xC3\xBC\xC3\x9F" "e.txt 0 8 True 70008\n"
            "euro\xE2\x82\xAC.txt 2048 8 True 5\n"
            "empty.txt 0 8 True 0\n");
  EXPECT_EQ(Entry(path, "gr\xC3\xBC\xC3\x9F" "e.txt"), "head:" + std::string(70000, 'q') + "end");
  Shell("unzip -tq " + path);
}

TEST_F(DocUpdateTest, ExtendingAnEntryThatGivesNoWholeTextFailsAndWritesNothing) {
  struct Case {
    const char* data;
  } cases[] = {{""}, {"no xml at all"},
               {"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\""}};
  for (const Case& c : cases) {
    MakeZip("r.zip", std::string("('x.rels', '") + c.data + "'), ('y.txt', 'y')");
    // Both start as S_OK, so a step that did not run would show up as a mismatch.
    HRESULT relation = S_OK, types = S_OK;
    Steps steps;
    // Both rewriting calls fail on the same entry, and S_OK with handled drops it. The pass thus
    // succeeds, and its file shows whether a failed call had written x.rels after all.
    steps.process = [&](DocPackage& package, void* source, void* target, const UnzFileInfo& entry, bool& handled) {
      if (entry.name != "x.rels") return S_FALSE;
      handled = true;
      relation = DocPackageUpdateHandler::AddRelation(source, target, entry, AnsiStr("a.xml"), AnsiStr("urn:t"));
      Store<AnsiStr> names, kinds;
      names.Append(AnsiStr("/a.xml"));
      kinds.Append(AnsiStr("text/xml"));
      types = DocPackageUpdateHandler::AddContentType(package, source, target, entry, names, kinds);
      return S_OK;
    };
    ASSERT_TRUE(Update("r.zip", steps).IsValid()) << c.data;
    EXPECT_EQ(relation, E_FAIL) << c.data;
    EXPECT_EQ(types, E_FAIL) << c.data;
    const std::string path = Path("temp/") + Listing("temp")[0];
    EXPECT_EQ(EntryNames(std::filesystem::relative(path, dir_).string()), std::vector<std::string>{"y.txt"}) << c.data;
    // Clears the directory so that the next case finds its own file first in the listing.
    std::filesystem::remove(path);
  }
}

TEST_F(DocUpdateTest, MakeTempOfAReadOnlyFileGivesAWritableCopy) {
  MakeZip("ro.zip", "('a.txt', 'a')");
  const File original = FileOf("ro.zip");
  ASSERT_TRUE(original.SetAccess(QivGuiBase::FileRead));
  ASSERT_FALSE(original.IsWritable());
  DocPackage package(original);
  // Compared after MakeTemp, which changes the package's file but not its nodes.
  const size_t nodes = package.GetNodes().GetCount();
  ASSERT_TRUE(package.MakeTemp());
  const File copy = package.GetFile();
  EXPECT_FALSE(QivGuiBase::DirectoryEntry::IsEqual(copy, original));
  EXPECT_TRUE(copy.IsWritable());
  EXPECT_FALSE(original.IsWritable());
  EXPECT_EQ(Listing("temp").size(), 1u);
  EXPECT_EQ(Listing("temp")[0].rfind("{package-temp}", 0), 0u);
  EXPECT_EQ(Sha256(Path("ro.zip")), Sha256(Path("temp/") + Listing("temp")[0]));
  EXPECT_EQ(package.GetNodes().GetCount(), nodes);
  // Later passes read the copy.
  Steps steps;
  AddAtTheEnd(steps, "b.txt", "b");
  EXPECT_TRUE(DocPackageAccess::Update(package, steps).IsValid());
  // b.txt went into the file of the pass and not into the copy it read, hence a.txt alone.
  EXPECT_EQ(steps.seen, std::vector<std::string>{"a.txt"});

  // Copying a missing file fails, and the package keeps the file it had.
  DocPackage missing(FileOf("missing.zip"));
  EXPECT_FALSE(missing.MakeTemp());
  EXPECT_STREQ(missing.GetFile().GetName().GetStr(), FileOf("missing.zip").GetName().GetStr());
}

}  // namespace

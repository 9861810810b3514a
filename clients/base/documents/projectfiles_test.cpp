// Project archives on real files: a folder packed and unpacked again, cabinets and 7z archives made
// by their own tools, what is missing; and the rescue folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/projectfiles.h"
#include "clients/base/documents/worktests.h"

namespace {

using QivGuiBase::AnsiStr;
using worktest::HostOf;
using worktest::WorkFolder;

// Runs the archive helpers on real files in a work folder and compares contents read straight from
// the host's file system, so a fault in the tested path layer cannot hide itself. Archives go
// through outside tools in both directions: unzip reads what CompressDirectory wrote, and gcab and
// 7z make what ExtractArchive reads. The last test removes and remakes the real rescue folder.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failing command is reported with its text but ends only this helper, not the calling test.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(ProjectArchives, AFolderPackedIsTheSameFolderUnpacked) {
  WorkFolder work("projectarchives");
  work.Write("project\\a.txt", "first");
  work.Write("project\\sub\\b.txt", "second");
  ASSERT_EQ(CX::CompressDirectory(work.Below("project"), work.Below("project.zip")), S_OK);
  // The archive is a plain ZIP that other tools read.
  Shell("unzip -l '" + HostOf(work.Below("project.zip")) + "' | grep -q 'sub/b.txt'");
  ASSERT_EQ(CX::ExtractArchive(work.Below("project.zip"), work.Below("again")), S_OK);
  EXPECT_EQ(ReadHost(HostOf(work.Below("again\\a.txt"))), "first");
  EXPECT_EQ(ReadHost(HostOf(work.Below("again\\sub\\b.txt"))), "second");
}

TEST(ProjectArchives, CabinetsAndSevenZipArchivesAreUnpackedToo) {
  WorkFolder work("projectarchives");
  work.Write("in\\one.txt", "cabinet member");
  work.Write("in\\two.txt", "seven member");
  const std::string in = HostOf(work.Below("in"));
  // The tools run inside the folder, so members are stored under bare names and unpack directly
  // into the target.
  Shell("cd '" + in + "' && gcab -c '" + HostOf(work.Below("p.cab")) + "' one.txt");
  Shell("cd '" + in + "' && 7z a -bd -y '" + HostOf(work.Below("p.7z")) + "' two.txt > /dev/null");
  ASSERT_EQ(CX::ExtractArchive(work.Below("p.cab"), work.Below("cab")), S_OK);
  EXPECT_EQ(ReadHost(HostOf(work.Below("cab\\one.txt"))), "cabinet member");
  ASSERT_EQ(CX::ExtractArchive(work.Below("p.7z"), work.Below("seven")), S_OK);
  EXPECT_EQ(ReadHost(HostOf(work.Below("seven\\two.txt"))), "seven member");
}

TEST(ProjectArchives, WhatIsMissingGivesBlankAndMakesNothing) {
  WorkFolder work("projectarchives");
  EXPECT_EQ(CX::CompressDirectory(work.Below("none"), work.Below("none.zip")), OLE_E_BLANK);
  EXPECT_FALSE(std::filesystem::exists(HostOf(work.Below("none.zip"))));
  EXPECT_EQ(CX::ExtractArchive(work.Below("none.zip"), work.Below("out")), OLE_E_BLANK);
  // The target folder must not appear either: the source is checked before anything is created.
  EXPECT_FALSE(std::filesystem::exists(HostOf(work.Below("out"))));
  // This file exists, so the check for a missing source passes and the failure comes from reading
  // the archive. Only the fact of failure is tested, not its code.
  work.Write("broken.zip", "not an archive");
  EXPECT_TRUE(FAILED(CX::ExtractArchive(work.Below("broken.zip"), work.Below("out"))));
}

TEST(ProjectArchives, TheRescueFolderIsMadeInTheDocumentsFolder) {
  const AnsiStr expected = KroBase::GetRescueFolder().GetName();
  // Removed first, so that the call below has to make the folder instead of finding it.
  std::filesystem::remove_all(HostOf(expected));
  const AnsiStr folder = CX::GetRecoveredDocumentsDirectory();
  EXPECT_EQ(std::string(folder.GetStr()), std::string(expected.GetStr()));
  EXPECT_TRUE(std::filesystem::is_directory(HostOf(folder)));
  EXPECT_EQ(std::filesystem::path(HostOf(folder)).filename(), "My Recovered Documents");
  // The second call meets an existing folder and must give the same name.
  EXPECT_EQ(std::string(CX::GetRecoveredDocumentsDirectory().GetStr()), std::string(folder.GetStr()));
  std::filesystem::remove_all(HostOf(folder));
}

}  // namespace

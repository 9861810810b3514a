#include "clients/kro/base/files/tempfiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "clients/kro/base/context/contextkeys.h"
#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "clients/kro/base/names/scoped.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/testing/respawn.h"

namespace {

using namespace KroBase;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Drive D of this program, mapped before the layer reads its drive table.
const std::string& DriveTop() {
  static const std::string* top = [] {
    char made[] = "/tmp/kro_files_XXXXXX";
    if (mkdtemp(made) == nullptr) std::abort();
    const std::string path = made;
    std::filesystem::create_directories(path + "/d");
    setenv("QIVPLAT_DRIVES", ("C=/,D=" + path + "/d").c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(DriveTop(), ignored);
    });
    return new std::string(path);  // never destroyed: the exit handler still reads it
  }();
  return *top;
}
const bool g_driveSet = !DriveTop().empty();

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string Local() { return S(Directory(QivGuiBase::DirectoryLocalAppData).GetName()); }

TEST(DataDirectories, LayoutIsMakerVersionDomainUserArea) {
  HRESULT result = 12345;
  AnsiStr error = "untouched";
  const Directory sync = GetCXDataDir("sync", "https://Srv.example:8443/qoz/", "jdoe@corp", &result, &error);
  const std::string context = Local() + "\\Quendrix\\23\\[srv.example]{8443}(qoz)\\jdoe-corp";
  EXPECT_EQ(S(sync.GetName()), context + "\\sync");
  EXPECT_EQ(S(GetCXDataDir("", "https://Srv.example:8443/qoz/", "jdoe@corp").GetName()), context);
  EXPECT_EQ(result, 12345);
  EXPECT_EQ(S(error), "untouched");
  EXPECT_FALSE(sync.Exists());
  EXPECT_EQ(S(GetCXDataDir_Deprecated("https://Srv.example:8443/qoz/", "jdoe").GetName()),
            Local() + "\\Quendrix\\srv-example-8443-qoz\\jdoe\\sync");
}

TEST(DataDirectories, CreateAndRemoveLeaveTheOutputsAloneOnSuccess) {
  HRESULT result = 7;
  AnsiStr error = "kept";
  const Directory made = CreateCXDataDir("move", "https://a/", "u1", &result, &error);
  EXPECT_TRUE(made.Exists());
  // A second creation of an existing directory changes nothing.
  EXPECT_EQ(S(CreateCXDataDir("move", "https://a/", "u1", &result, &error).GetName()), S(made.GetName()));
  const Directory removed = RemoveCXDataDir("move", "https://a/", "u1", &result, &error);
  EXPECT_EQ(S(removed.GetName()), S(made.GetName()));
  EXPECT_FALSE(made.Exists());
  EXPECT_EQ(result, 7);
  EXPECT_EQ(S(error), "kept");
}

TEST(DataDirectories, AFailedCreationNamesAreaContextAndRootAndStillGivesThePath) {
  // A file where the user's directory should be makes creation below it fail.
  Directory user = GetCXDataDir("", "https://blocked/", "jdoe");
  Directory domain = user;
  domain.Reduce();
  ASSERT_TRUE(domain.Create(true, false));
  QivGuiBase::File blocker(user.GetName());
  ASSERT_TRUE(blocker.Create());
  HRESULT result = S_OK;
  AnsiStr error;
  const Directory sync = CreateCXDataDir("sync", "https://blocked/", "jdoe", &result, &error);
  EXPECT_EQ(S(sync.GetName()), S(user.GetName()) + "\\sync");
  EXPECT_LT(result, 0);
  const std::string head = "Unable to create local data directory [sync], context [Quendrix\\23\\[blocked]\\jdoe], root [" +
                           Local() + "] (";
  EXPECT_EQ(S(error).substr(0, head.size()), head) << S(error);
  EXPECT_EQ(S(error).back(), ')');
  blocker.Remove(true);
  domain.Remove(true, true);
}

void SetDocDir(const char* value) {
  ASSERT_TRUE(ScopedKeyConfig().Write(AnsiStr::GetEmpty(), AnsiStr("DocDir"), AnsiStr(value)));
}

std::string Temp() { return S(Directory(QivGuiBase::DirectoryTemporary).GetName()); }

class DocumentDirectory : public ::testing::Test {
 protected:
  void TearDown() override { ScopedKeyConfig().RemoveKey(); }
};

TEST_F(DocumentDirectory, BracketFormsNameWellKnownFoldersWithTheMakersFolder) {
  struct Case {
    const char* setting;
    QivGuiBase::DirectoryType base;
  } cases[] = {{"<Roaming>", QivGuiBase::DirectoryAppData},
               {"<ROAMING>", QivGuiBase::DirectoryAppData},
               {"<local>", QivGuiBase::DirectoryLocalAppData},
               {"<Temp>", QivGuiBase::DirectoryTemporary}};
  for (const Case& c : cases) {
    SetDocDir(c.setting);
    AnsiStr subfolder = "stale";
    HRESULT result = 5;
    AnsiStr error = "old";
    EXPECT_EQ(S(GetDocDir(subfolder, &result, &error).GetName()), S(Directory(c.base).GetName())) << c.setting;
    EXPECT_EQ(S(subfolder), "Quendrix") << c.setting;
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(S(error), "");
    EXPECT_EQ(S(GetNatDir("Sync").GetName()), S(Directory(c.base).GetName()) + "\\Quendrix\\Sync") << c.setting;
  }
}

TEST_F(DocumentDirectory, WithoutASettingNativeDocumentsGoToTheTemporaryDirectory) {
  ScopedKeyConfig().RemoveKey();
  AnsiStr subfolder = "kept";
  EXPECT_EQ(S(GetDocDir(subfolder).GetName()), "");
  EXPECT_EQ(S(subfolder), "kept");
  EXPECT_EQ(S(GetNatDir("Download").GetName()), Temp() + "\\Quendrix\\Download");
  EXPECT_EQ(S(GetWorkDir(QivGuiBase::UriReference(AnsiStr("https://h/")), "x").GetName()), Temp() + "\\Quendrix\\Work");
}

TEST_F(DocumentDirectory, APathOnADriveIsTakenWithoutTheMakersFolder) {
  const std::string& top = DriveTop();
  SetDocDir("D:\\Docs");
  AnsiStr subfolder = "stale";
  EXPECT_EQ(S(GetDocDir(subfolder).GetName()), "D:\\Docs");
  EXPECT_EQ(S(subfolder), "");
  EXPECT_EQ(S(GetNatDir("Work").GetName()), "D:\\Docs\\Work");
  HRESULT result = S_OK;
  AnsiStr error;
  const Directory made = CreateNatDir("Work", &result, &error);
  EXPECT_EQ(result, S_OK) << S(error);
  EXPECT_TRUE(std::filesystem::is_directory(top + "/d/Docs/Work"));
  RemoveNatDir("Work", &result, &error);
  EXPECT_FALSE(std::filesystem::exists(top + "/d/Docs/Work"));
}

// The first line of the output that is a JSON object.
std::string JsonLine(const std::string& output) {
  size_t at = output.find("{\"@timestamp\"");
  if (at == std::string::npos) return std::string();
  return output.substr(at, output.find('\n', at) - at);
}

std::string Jq(const std::string& program, const std::string& input) {
  char path[] = "/tmp/kro_docdir_jq_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  FILE* file = fdopen(fd, "w");
  fputs(input.c_str(), file);
  fclose(file);
  FILE* pipe = popen((std::string("jq -c '") + program + "' " + path + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pipe != nullptr) pclose(pipe);
  std::remove(path);
  return out;
}

TEST_F(DocumentDirectory, AnInvalidBracketFormIsReportedAndFallsBack) {
  if (respawn::InChild()) {
    SetDocDir("<home>");
    HRESULT result = 9;
    AnsiStr error = "x";
    EXPECT_EQ(S(GetNatDir("Sync", &result, &error).GetName()), Temp() + "\\Quendrix\\Sync");
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(S(error), "");
    return;
  }
  const respawn::Result child =
      respawn::Run("DocumentDirectory.AnInvalidBracketFormIsReportedAndFallsBack", {}, {"LOGTYPE=stdout"});
  ASSERT_EQ(child.exitStatus, 0) << child.output;
  const std::string line = JsonLine(child.output);
  ASSERT_FALSE(line.empty()) << child.output;
  EXPECT_EQ(Jq("[.level, .message, .qrn.id]", line),
            "[\"err\",\"Invalid document directory setting \\\"<home>\\\"\",\"THIRDPARTY-00004\"]\n")
      << line;
}

TEST(WorkFiles, NamesAreCutSoThePathKeepsWithinTheLimit) {
  const Directory temp(QivGuiBase::DirectoryTemporary);
  const unsigned base = static_cast<unsigned>(S(temp.GetName()).size()) + 1;
  ASSERT_LT(base, 150u);
  auto deep = [&](unsigned length) {
    return Directory(temp, AnsiStr(std::string(length - base, 'd').c_str()));
  };
  AnsiStr error, path;
  // 250 + 4 + 14 = 268: no name fits.
  EXPECT_EQ(CreateWorkFile(error, path, deep(250), "report", "docx"), static_cast<HRESULT>(0x80010135));
  EXPECT_EQ(S(path), "");
  EXPECT_FALSE(deep(250).Exists());
  // 200 + 4 + 14 = 218 leaves 42 units of a 100-character name.
  const Directory dir = deep(200);
  ASSERT_EQ(S(dir.GetName()).size(), 200u);
  ASSERT_EQ(CreateWorkFile(error, path, dir, AnsiStr(std::string(100, 'n').c_str()), "docx"), S_OK) << S(error);
  EXPECT_EQ(S(path), S(dir.GetName()) + "\\" + std::string(42, 'n') + ".docx");
  EXPECT_TRUE(QivGuiBase::File(path).Exists());
  // A second file of that name gets a suffix of its own.
  AnsiStr second;
  ASSERT_EQ(CreateWorkFile(error, second, dir, AnsiStr(std::string(100, 'n').c_str()), "docx"), S_OK);
  EXPECT_NE(S(second), S(path));
  dir.Remove(true, true);
}

TEST(WorkFiles, ScratchFilesAreEmptiedOrNew) {
  AnsiStr first, again;
  ASSERT_EQ(CreateScratchFile(first, "note", "txt"), S_OK);
  EXPECT_EQ(S(first), Temp() + "\\quendrix.plugin\\note.txt");
  const QivGuiBase::File file(first);
  ASSERT_TRUE(file.SetSize(10));
  ASSERT_EQ(file.GetSize(), 10);
  ASSERT_EQ(CreateScratchFile(again, "note", "txt"), S_OK);
  EXPECT_EQ(S(again), S(first));
  EXPECT_EQ(file.GetSize(), 0);
  AnsiStr a, b;
  ASSERT_EQ(CreateScratchFileUnique(a, "note", "txt", false), S_OK);
  ASSERT_EQ(CreateScratchFileUnique(b, "note", "txt", true), S_OK);
  EXPECT_NE(S(a), S(b));
  EXPECT_NE(S(a), S(first));
  EXPECT_EQ(S(b).find(Temp() + "\\quendrix.plugin\\plg"), 0u) << S(b);
}

TEST(Tails, AreTheStoredNamesByteForByte) {
  EXPECT_EQ(S(GetDataTail("x.docx")), "~x.docx");
  EXPECT_EQ(S(GetEtagTail("x.docx")), "+x.docx");
  EXPECT_EQ(S(GetWscpTail("x.docx")), ".x.docx");
  EXPECT_EQ(S(GetTempTail("a:b:c", 7)), "a-b-c-7");
  EXPECT_EQ(S(GetTempTail("n", 18446744073709551615ull)), "n-18446744073709551615");
  EXPECT_EQ(S(GetIdMapTail()), ".idmap.json");
  EXPECT_EQ(S(GetTrackingTail()), ".tracking.json");
  EXPECT_EQ(S(GetRootTail()), "desktop.ini");
  EXPECT_EQ(S(GetPinnedTail()), "desktop.ini");
  EXPECT_EQ(S(GetPendingTail(true)), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2.download^KT23");
  EXPECT_EQ(S(GetPendingTail(false)), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2.removing^KT23");
  EXPECT_EQ(S(GetRescueFolder().GetName()),
            S(Directory(QivGuiBase::DirectoryDocuments).GetName()) + "\\My Recovered Documents");
}

TEST(DeviceIds, AreNewVersionFourGuidsInUpperCase) {
  const std::string first = S(CreateDeviceId());
  const std::string second = S(CreateDeviceId());
  ASSERT_EQ(first.size(), 38u);
  EXPECT_NE(first, second);
  for (const std::string& id : {first, second}) {
    EXPECT_EQ(id.front(), '{');
    EXPECT_EQ(id.back(), '}');
    for (size_t at : {9u, 14u, 19u, 24u}) EXPECT_EQ(id[at], '-') << id;
    EXPECT_EQ(id[15], '4') << id;                                          // version 4
    EXPECT_NE(std::string("89AB").find(id[20]), std::string::npos) << id;  // the RFC variant
    for (char c : id) EXPECT_TRUE(c == '{' || c == '}' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
  }
}

TEST(DirectoryIdentity, OnlyTheRightIndexNumberHandsTheDirectoryOver) {
  Directory dir(Directory(QivGuiBase::DirectoryTemporary), "kro-identity");
  ASSERT_TRUE(dir.Create(true, false));
  const uint64_t id = dir.GetIndexNumber();
  ASSERT_NE(id, 0u);
  Directory other("C:\\elsewhere");
  EXPECT_FALSE(CheckDirectoryIdentity(id + 1, dir, other, true));
  EXPECT_EQ(S(dir.GetName()), Temp() + "\\kro-identity");
  EXPECT_EQ(S(other.GetName()), "C:\\elsewhere");
  EXPECT_TRUE(CheckDirectoryIdentity(id, dir, other, false));
  EXPECT_EQ(S(other.GetName()), "");
  EXPECT_EQ(S(dir.GetName()), Temp() + "\\kro-identity");
  EXPECT_TRUE(CheckDirectoryIdentity(id, dir, other, true));
  EXPECT_EQ(S(other.GetName()), Temp() + "\\kro-identity");
  EXPECT_EQ(S(dir.GetName()), "");
  other.Remove(true, true);
}

// The client's path of a host path on drive C (the host root).
std::string OnC(const std::string& host) {
  std::string path = "C:" + host;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Sh(const std::string& command) {
  const int status = std::system((command + " 2>&1").c_str());
  return status == 0 ? "" : "failed: " + command;
}

TEST(DirectoryIdentity, AMovedDirectoryIsTrackedAndOneInTheTrashIsHandedToRecycled) {
  const std::string roots = DriveTop() + "/d/Roots";
  std::filesystem::create_directories(roots + "/Sales");
  std::ofstream(roots + "/Sales/doc.txt") << "x";
  std::filesystem::create_directories(DriveTop() + "/d/Elsewhere");
  Directory dir("D:\\Roots\\Sales");
  const uint64_t id = dir.GetIndexNumber();
  ASSERT_NE(id, 0u);

  // Moved on its volume: found where it went, nothing recycled.
  ASSERT_EQ(Sh("mv " + roots + "/Sales " + DriveTop() + "/d/Elsewhere/Moved"), "");
  Directory recycled("C:\\stale");
  ASSERT_TRUE(TrackDirectoryIdentity(id, dir, recycled));
  EXPECT_EQ(S(dir.GetName()), "D:\\Elsewhere\\Moved");
  EXPECT_EQ(S(recycled.GetName()), "");
  EXPECT_FALSE(HasDirectoryBeenTrashed(dir));

  // Thrown away as a desktop user does: found in the Trash of the user's home and handed over.
  ASSERT_EQ(Sh("gio trash " + DriveTop() + "/d/Elsewhere/Moved"), "");
  const std::string home = getenv("HOME");
  ASSERT_TRUE(std::filesystem::is_directory(home + "/.local/share/Trash/files/Moved"));
  ASSERT_TRUE(TrackDirectoryIdentity(id, dir, recycled));
  EXPECT_EQ(S(dir.GetName()), "");
  EXPECT_EQ(S(recycled.GetName()), OnC(home + "/.local/share/Trash/files/Moved"));
  EXPECT_TRUE(HasDirectoryBeenTrashed(recycled));
  EXPECT_TRUE(std::filesystem::exists(home + "/.local/share/Trash/files/Moved/doc.txt"));

  // Gone for good: not found, and nothing changes.
  std::filesystem::remove_all(home + "/.local/share/Trash/files/Moved");
  Directory lost("D:\\Roots\\Sales");
  recycled = Directory("C:\\stale");
  EXPECT_FALSE(TrackDirectoryIdentity(id, lost, recycled));
  EXPECT_EQ(S(lost.GetName()), "D:\\Roots\\Sales");
  EXPECT_EQ(S(recycled.GetName()), "C:\\stale");

  // A number that now names a file names no directory.
  std::ofstream(roots + "/file.txt") << "x";
  const uint64_t fileId = QivGuiBase::File("D:\\Roots\\file.txt").GetIndexNumber();
  ASSERT_NE(fileId, 0u);
  EXPECT_FALSE(TrackDirectoryIdentity(fileId, lost, recycled));
  EXPECT_EQ(S(lost.GetName()), "D:\\Roots\\Sales");
  EXPECT_EQ(S(recycled.GetName()), "C:\\stale");
}

TEST(DirectoryIdentity, TheTrashAndTheWindowsDirectoryCountAsThrownAway) {
  const std::string home = getenv("HOME");
  std::filesystem::create_directories(home + "/.local/share/Trash/files/Old/Inner");
  std::filesystem::create_directories(DriveTop() + "/d/Trash/files/Old");
  const Directory windows(QivGuiBase::DirectoryWindows);
  ASSERT_TRUE(Directory(windows, "Temp").Create(true, false));
  const struct {
    std::string path;
    bool trashed;
  } cases[] = {
      {OnC(home + "/.local/share/Trash/files/Old"), true},
      {OnC(home + "/.local/share/Trash/files/Old/Inner"), true},
      {OnC(home + "/.local/share/Trash/files"), false},
      {"D:\\Trash\\files\\Old", false},  // a folder of that name is no trash
      {S(windows.GetName()) + "\\Temp", true},
      {S(windows.GetName()), true},
      {"D:\\", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasDirectoryBeenTrashed(Directory(c.path.c_str())), c.trashed) << c.path;
  EXPECT_FALSE(HasDirectoryBeenTrashed(Directory()));
}

}  // namespace

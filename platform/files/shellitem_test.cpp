// Item id lists of paths and the class of their parent folders: the freedesktop Trash answers as the
// Recycle Bin, in the user's data folder and at the top of a mount, and nothing else does. Item
// arrays of dropped files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/shellitem.h"
#include "plat/windows.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/filemanagerbus.h"
#include "platform/testing/privatehome.h"

namespace {

namespace fs = std::filesystem;

// Checks the shell calls for item id lists, shell items and item arrays against real folders made
// under /tmp and /dev/shm. Each test gets a fresh top folder with XDG_DATA_HOME pointing into it,
// turns host paths into C: paths and hands those to the calls. The Recycle Bin cases go from path
// to list to parent object to class id. The showing tests start a private bus first, select items
// through the shell call and compare what the file manager recorded. PrivatePlaces runs while
// statics are initialised, before a test body can touch the user's places.
const bool g_places = (plattest::PrivatePlaces(), true);

// The Windows path of a host path through the default drive C: (the host root).
std::u16string C(const std::string& host) {
  // "/tmp/x" becomes "C:\tmp\x". Each byte is widened by itself without decoding UTF-8, so the
  // host paths given here have to be ASCII.
  std::u16string path = u"C:";
  for (char c : host) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
  return path;
}

class ShellIds : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name into the array it is given, so the pattern has to be a writable
  // local array and not a literal. The trash of the test is then top_/data/Trash; nothing below
  // top_ exists until a test makes it.
  void SetUp() override {
    char pattern[] = "/tmp/plat_shellids_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top_ = pattern;
    setenv("XDG_DATA_HOME", (top_ + "/data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // turn into a test failure.
    fs::remove_all(top_, ignored);
  }
  // Missing parents are made too and an existing folder is no error, so tests may call this for
  // overlapping paths. The host path comes back, not the Windows one.
  std::string Make(const std::string& relative) {
    const std::string path = top_ + "/" + relative;
    fs::create_directories(path);
    return path;
  }
  // The parent's class of an existing path; a failed step's HRESULT otherwise.
  static HRESULT ParentClass(const std::u16string& path, CLSID& classId) {
    PIDLIST_ABSOLUTE list = nullptr;
    HRESULT hr = SHParseDisplayName(path.c_str(), nullptr, &list, 0, nullptr);
    // No list exists after a failed parse, so this is the one early return; the outcomes after it
    // all reach ILFree.
    if (FAILED(hr)) return hr;
    IPersist* parent = nullptr;
    PCUITEMID_CHILD last = nullptr;
    // The last id points into the list and is not freed by itself. The parent object carries its
    // own reference and is released before the list goes.
    hr = SHBindToParent(list, IID_IPersist, reinterpret_cast<void**>(&parent), &last);
    if (SUCCEEDED(hr)) {
      hr = parent->GetClassID(&classId);
      parent->Release();
    }
    ILFree(list);
    return hr;
  }
  std::string top_;
};

// The rule has two parts: the path must lie below the files folder, and that trash must be the one
// of the data folder. "data/Trash/files" fails the first, as its parent is Trash itself;
// "elsewhere/Trash/files/Sales" has the right names but fails the second.
TEST_F(ShellIds, OnlyWhatLiesInsideATrashFilesFolderIsInTheRecycleBin) {
  Make("data/Trash/files/Sales/Sub");
  Make("data/Trash/info/Sales");
  Make("elsewhere/Trash/files/Sales");
  Make("plain/Sales");
  const struct {
    const char* relative;
    bool recycled;
  } cases[] = {
      {"data/Trash/files/Sales", true},     {"data/Trash/files/Sales/Sub", true},
      {"data/Trash/files", false},          {"data/Trash/info/Sales", false},
      {"elsewhere/Trash/files/Sales", false}, {"plain/Sales", false},
  };
  for (const auto& c : cases) {
    // Zeroed on each round, so a class id left from the case before cannot satisfy the comparison.
    CLSID classId{};
    ASSERT_EQ(ParentClass(C(top_ + "/" + c.relative), classId), S_OK) << c.relative;
    EXPECT_EQ(classId == CLSID_RecycleBin, c.recycled) << c.relative;
    if (!c.recycled) {
      EXPECT_TRUE(classId == CLSID_ShellFSFolder) << c.relative;
    }
  }
  // Without XDG_DATA_HOME the home trash is the one below $HOME.
  unsetenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  // Copied before setenv, because changing the variable may invalidate the pointer that getenv
  // returned.
  const std::string saved = home;
  setenv("HOME", top_.c_str(), 1);
  Make(".local/share/Trash/files/Kept");
  CLSID classId{};
  // EXPECT and not ASSERT: a failure here must still reach the line that puts HOME back, or later
  // tests would run with a home that has been deleted.
  EXPECT_EQ(ParentClass(C(top_ + "/.local/share/Trash/files/Kept"), classId), S_OK);
  EXPECT_TRUE(classId == CLSID_RecycleBin);
  setenv("HOME", saved.c_str(), 1);
}

TEST_F(ShellIds, TheTrashAtAMountsTopIsTheRecycleBinOfThatMount) {
  // /dev/shm is a mount of its own; its trash lies at its top, named for the user.
  const std::string trash = "/dev/shm/.Trash-" + std::to_string(getuid());
  // Remembers whether the user already had a trash here. If so, the cleanup removes just the entry
  // of this test and leaves the rest of that trash alone.
  const bool made = !fs::exists(trash);
  char pattern[] = "/dev/shm/plat_shellids_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // The random name serves twice, as the entry inside the trash and as the plain folder beside it,
  // so the two results differ by place alone.
  const std::string name = fs::path(pattern).filename();
  fs::create_directories(trash + "/files/" + name);
  CLSID inTrash{}, outside{};
  EXPECT_EQ(ParentClass(C(trash + "/files/" + name), inTrash), S_OK);
  EXPECT_EQ(ParentClass(C(pattern), outside), S_OK);
  std::error_code ignored;
  fs::remove_all(made ? trash : trash + "/files/" + name, ignored);
  fs::remove_all(pattern, ignored);
  EXPECT_TRUE(inTrash == CLSID_RecycleBin);
  EXPECT_TRUE(outside == CLSID_ShellFSFolder);
  // The shared form counts only with the sticky bit that keeps users out of each other's folders.
  const std::string shared = "/dev/shm/.Trash";
  // With a shared trash already present this part is skipped, since it changes the mode of the
  // folder and deletes it at the end.
  if (!fs::exists(shared)) {
    const std::string mine = shared + "/" + std::to_string(getuid()) + "/files/" + name;
    fs::create_directories(mine);
    // The mode is set explicitly because the umask takes bits away from what create_directories
    // asks for. The same path is then asked about twice, and the sticky bit is the one thing that
    // changes between the answers.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    CLSID loose{}, sticky{};
    EXPECT_EQ(ParentClass(C(mine), loose), S_OK);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    EXPECT_EQ(ParentClass(C(mine), sticky), S_OK);
    fs::remove_all(shared, ignored);
    EXPECT_TRUE(loose == CLSID_ShellFSFolder);
    EXPECT_TRUE(sticky == CLSID_RecycleBin);
  }
  // The same names below a folder that is no mount's top are no trash.
  Make("sub/.Trash-" + std::to_string(getuid()) + "/files/x");
  CLSID below{};
  EXPECT_EQ(ParentClass(C(top_ + "/sub/.Trash-" + std::to_string(getuid()) + "/files/x"), below), S_OK);
  EXPECT_TRUE(below == CLSID_ShellFSFolder);
}

TEST_F(ShellIds, IdListsHoldTheComponentsAndFailForMissingPathsAndRoots) {
  Make("a/b");
  PIDLIST_ABSOLUTE list = nullptr;
  // A nonzero start value shows that the call itself writes the 0, even when the caller asks about
  // an attribute.
  SFGAOF attributes = 7;
  ASSERT_EQ(SHParseDisplayName(C(top_ + "/a/b").c_str(), nullptr, &list, 1, &attributes), S_OK);
  EXPECT_EQ(attributes, 0u);
  IUnknown* parent = nullptr;
  PCUITEMID_CHILD last = nullptr;
  ASSERT_EQ(SHBindToParent(list, IID_IUnknown, reinterpret_cast<void**>(&parent), &last), S_OK);
  ASSERT_NE(last, nullptr);
  // An item's size counts its own two-byte size field and the UTF-16 units of the name without a
  // terminator: "b" gives 2 + 2 = 4. That is why the text is read with an explicit length of 1.
  EXPECT_EQ(last->mkid.cb, 2 + 2 * 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(last->mkid.abID), 1), u"b");
  parent->Release();
  // A pointer that is not null beforehand proves that the failing call clears its result. It is
  // never followed.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(SHBindToParent(list, IID_IShellItem, &other, nullptr), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  ILFree(list);

  list = reinterpret_cast<PIDLIST_ABSOLUTE>(1);
  // The two errors tell where the path breaks: "a" exists and only the last component is missing,
  // so the file is not found; below "gone" the folder is missing already, so the path is not
  // found.
  EXPECT_EQ(SHParseDisplayName(C(top_ + "/a/missing").c_str(), nullptr, &list, 0, nullptr),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(SHParseDisplayName(C(top_ + "/gone/missing").c_str(), nullptr, &list, 0, nullptr),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // A drive letter that leads nowhere counts as a missing path, not as a missing file.
  EXPECT_EQ(SHParseDisplayName(u"Q:\\x", nullptr, &list, 0, nullptr), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // A root has no parent to bind to.
  ASSERT_EQ(SHParseDisplayName(u"C:\\", nullptr, &list, 0, nullptr), S_OK);
  EXPECT_EQ(SHBindToParent(list, IID_IPersist, &other, nullptr), E_INVALIDARG);
  ILFree(list);
}

// Folders shown with their items selected by the recording file manager on a private session bus.
class ShowInFolder : public ShellIds {
 protected:
  // The stream makes no folders, so the parent has to be made before this is called.
  std::string File(const std::string& relative) {
    const std::string path = top_ + "/" + relative;
    std::ofstream(path) << "x";
    return path;
  }
  // SHOpenFolderAndSelectItems as the client calls it: the folder's list, each item's last id.
  static HRESULT Select(const std::string& folder, const std::vector<std::string>& items) {
    PIDLIST_ABSOLUTE folderList = ILCreateFromPathW(C(folder).c_str());
    // A null list stands for whatever made the creation fail, a missing folder included, so this
    // result does not prove a lack of memory.
    if (folderList == nullptr) return E_OUTOFMEMORY;
    std::vector<PIDLIST_ABSOLUTE> lists;
    std::vector<PCUITEMID_CHILD> children;
    for (const std::string& item : items) {
      lists.push_back(ILCreateFromPathW(C(item).c_str()));
      // The failure is recorded and the loop goes on; the call below then gets fewer children than
      // the test named.
      if (lists.back() == nullptr) ADD_FAILURE() << item;
      else children.push_back(ILFindLastID(lists.back()));
    }
    // The children point into the lists of the items, so those lists must stay alive until the
    // call has returned.
    const HRESULT hr = SHOpenFolderAndSelectItems(folderList, static_cast<UINT>(children.size()),
                                                  children.empty() ? nullptr : children.data(), 0);
    for (PIDLIST_ABSOLUTE list : lists) ILFree(list);
    ILFree(folderList);
    return hr;
  }
};

TEST_F(ShowInFolder, ThreeItemsOfOneFolderGiveOneShowItemsWithThreeUris) {
  QivTest::FileManagerBus bus;
  const std::string dir = Make("docs");
  // The second name holds the characters a URI has to escape: the space becomes %20, "#" becomes
  // %23 and "%" becomes %25, so "b c#1%.txt" reads "b%20c%231%25.txt".
  const std::vector<std::string> items = {File("docs/a.txt"), File("docs/b c#1%.txt"), Make("docs/sub")};
  ASSERT_EQ(Select(dir, items), S_OK);
  // No child: the folder itself is shown.
  ASSERT_EQ(Select(dir, {}), S_OK);
  // The whole record is compared, so a separate call for each item, another order or an extra call
  // would fail as well.
  EXPECT_EQ(bus.Calls(), (std::vector<std::string>{
                             "ShowItems file://" + dir + "/a.txt file://" + dir + "/b%20c%231%25.txt file://" + dir +
                                 "/sub",
                             "ShowFolders file://" + dir}));
}

TEST_F(ShowInFolder, WithoutAFileManagerOrABusTheShowingFailsAndARefusalIsAFailure) {
  const std::string dir = Make("docs");
  const std::string item = File("docs/a.txt");
  {
    // The bus runs but has no file manager on it. Each bus lives in a block of its own, so it is
    // gone before the next one starts.
    QivTest::FileManagerBus bus(QivTest::FileManagerBus::Peer::kNone);
    EXPECT_EQ(Select(dir, {item}), HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  }
  {
    QivTest::FileManagerBus bus(QivTest::FileManagerBus::Peer::kRefusing);
    // A refusal differs from a missing file manager: the call did arrive, as the record shows, and
    // its failure becomes E_FAIL.
    EXPECT_EQ(Select(dir, {item}), E_FAIL);
    EXPECT_EQ(bus.Calls(), std::vector<std::string>{"ShowItems file://" + item});
  }
  // No session bus at all: neither an address nor the user's bus in the runtime directory.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime != nullptr ? runtime : "";
  // An empty folder takes the place of the runtime directory, so no bus socket can be found there
  // once the address is unset too. The old value was copied first, as setenv may invalidate it.
  setenv("XDG_RUNTIME_DIR", Make("run").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(Select(dir, {item}), HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(ShowInFolder, ListsOfPathsTheirLastIdsAndBadArguments) {
  Make("a/b");
  // Cleared first, so the error read afterwards must come from this call.
  SetLastError(0);
  EXPECT_EQ(ILCreateFromPathW(C(top_ + "/a/missing").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  PIDLIST_ABSOLUTE list = ILCreateFromPathW(C(top_ + "/a/b").c_str());
  ASSERT_NE(list, nullptr);
  PUITEMID_CHILD last = ILFindLastID(list);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(last->mkid.abID), 1), u"b");
  // Stepping over the last item by its size must land on the terminator, an item of size 0. For
  // "b" that is 4 bytes further on.
  EXPECT_EQ(reinterpret_cast<const SHITEMID*>(reinterpret_cast<const BYTE*>(last) + last->mkid.cb)->cb, 0);
  EXPECT_EQ(ILFindLastID(nullptr), nullptr);
  PIDLIST_ABSOLUTE folder = ILCreateFromPathW(C(top_ + "/a").c_str());
  ASSERT_NE(folder, nullptr);
  // This id belongs to the longer list, which therefore has to outlive the calls below.
  PCUITEMID_CHILD children[] = {last};
  // Flags, a missing child array and a child that is a path are refused before any bus is asked.
  EXPECT_EQ(SHOpenFolderAndSelectItems(folder, 1, children, 1), E_INVALIDARG);
  EXPECT_EQ(SHOpenFolderAndSelectItems(folder, 1, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(SHOpenFolderAndSelectItems(nullptr, 1, children, 0), E_INVALIDARG);
  PCUITEMID_CHILD whole[] = {list};  // its first item is the root "C:\"
  EXPECT_EQ(SHOpenFolderAndSelectItems(folder, 1, whole, 0), E_INVALIDARG);
  ILFree(folder);
  ILFree(list);
}

// The sized form gives the path of a list into a buffer of any size, and says when it is too small.
TEST_F(ShellIds, TheSizedPathOfAListFitsItsBufferOrFails) {
  Make("a/long name");
  const std::u16string path = C(top_ + "/a/long name");
  PIDLIST_ABSOLUTE list = ILCreateFromPathW(path.c_str());
  ASSERT_NE(list, nullptr);
  // Filled with "x", so the compared string can end in the right place only if the call writes the
  // terminator.
  std::vector<WCHAR> buffer(16640, u'x');
  ASSERT_TRUE(SHGetPathFromIDListEx(list, buffer.data(), 16640, GPFIDL_DEFAULT));
  EXPECT_EQ(std::u16string(buffer.data()), path);
  // The size counts characters with the terminator. This is the smallest buffer that fits; one
  // less must fail.
  const DWORD exact = static_cast<DWORD>(path.size() + 1);
  ASSERT_TRUE(SHGetPathFromIDListEx(list, buffer.data(), exact, GPFIDL_DEFAULT));
  EXPECT_EQ(std::u16string(buffer.data()), path);
  SetLastError(0);
  EXPECT_FALSE(SHGetPathFromIDListEx(list, buffer.data(), exact - 1, GPFIDL_DEFAULT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The buffer still held the full path from the call before, so the empty string shows that a
  // failure leaves no old or partial path behind.
  EXPECT_EQ(buffer[0], 0);
  SetLastError(0);
  EXPECT_FALSE(SHGetPathFromIDListEx(list, buffer.data(), 16640, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SHGetPathFromIDListEx(nullptr, buffer.data(), 16640, GPFIDL_DEFAULT));
  EXPECT_FALSE(SHGetPathFromIDListEx(list, nullptr, 16640, GPFIDL_DEFAULT));
  ILFree(list);
}

}  // namespace

namespace {

// The bracketed texts match no expected name, so a failed step shows up in the comparison and
// tells which step it was. The name is a separate allocation: it outlives the item and is freed
// here. Narrowing each unit limits this to ASCII names.
std::string NameOf(const std::u16string& path, SIGDN form) {
  IShellItem* item = nullptr;
  if (SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item)) != S_OK)
    return "<no item>";
  LPWSTR name = nullptr;
  const HRESULT hr = item->GetDisplayName(form, &name);
  item->Release();
  if (hr != S_OK) return "<failed>";
  std::string text;
  for (const char16_t* at = name; *at != 0; ++at) text += static_cast<char>(*at);
  CoTaskMemFree(name);
  return text;
}

TEST_F(ShellIds, AnItemOfAPathNamesItsPathOrItsLastComponent) {
  const std::string dir = Make("Reports/2024");
  std::string windows = "C:";
  for (char c : dir) windows += c == '/' ? '\\' : c;
  EXPECT_EQ(NameOf(C(dir), SIGDN_FILESYSPATH), windows);
  EXPECT_EQ(NameOf(C(dir), SIGDN_DESKTOPABSOLUTEPARSING), windows);
  EXPECT_EQ(NameOf(C(dir), SIGDN_NORMALDISPLAY), "2024");
  // A trailing backslash adds no empty last component.
  EXPECT_EQ(NameOf(C(dir) + u"\\", SIGDN_PARENTRELATIVEPARSING), "2024");
  // A root keeps its whole text.
  EXPECT_EQ(NameOf(u"C:", SIGDN_NORMALDISPLAY), "C:\\");
}

}  // namespace

namespace {

// An empty string stands for a failure, which no expected path equals. The name starts as null
// because CoTaskMemFree also runs when no name was given, and it accepts null.
std::u16string ArrayItemPath(IShellItemArray* array, DWORD index) {
  IShellItem* item = nullptr;
  if (FAILED(array->GetItemAt(index, &item))) return u"";
  LPWSTR name = nullptr;
  std::u16string path;
  if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) path = name;
  CoTaskMemFree(name);
  item->Release();
  return path;
}

}  // namespace

TEST_F(ShellIds, ADataObjectsFileListBecomesAnItemArrayInListOrder) {
  const std::string a = Make("a"), b = Make("b");
  std::ofstream(b + "/f.txt") << "x";
  // The file in "b" comes before the folder "a", so an array sorted by name would fail the checks
  // below.
  plattest::TestDataObject* data = plattest::DroppedFiles({C(b + "/f.txt"), C(a)});
  IShellItemArray* array = nullptr;
  ASSERT_EQ(SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, reinterpret_cast<void**>(&array)), S_OK);
  DWORD count = 0;
  EXPECT_EQ(array->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ArrayItemPath(array, 0), C(b + "/f.txt"));
  EXPECT_EQ(ArrayItemPath(array, 1), C(a));
  IShellItem* past = reinterpret_cast<IShellItem*>(1);
  // Indexes run from 0 to count - 1, so with two items 2 is the first one outside.
  EXPECT_EQ(array->GetItemAt(2, &past), E_INVALIDARG);
  EXPECT_EQ(past, nullptr);
  array->Release();
  data->Release();
  // A name that cannot be reached fails the whole array; no file list is a format error.
  data = plattest::DroppedFiles({C(a), C(top_ + "/gone")});
  EXPECT_TRUE(FAILED(SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, reinterpret_cast<void**>(&array))));
  // The variable still held the array released above, so null here means that the failing call
  // cleared it.
  EXPECT_EQ(array, nullptr);
  data->Release();
  data = new plattest::TestDataObject({});
  EXPECT_EQ(SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, reinterpret_cast<void**>(&array)), DV_E_FORMATETC);
  data->Release();
  EXPECT_EQ(SHCreateShellItemArrayFromDataObject(nullptr, IID_IShellItemArray, reinterpret_cast<void**>(&array)), E_INVALIDARG);
  // Both arguments are bad here and the missing result pointer decides the error, so it is checked
  // before the data object.
  EXPECT_EQ(SHCreateShellItemArrayFromDataObject(nullptr, IID_IShellItemArray, nullptr), E_POINTER);
}

TEST_F(ShellIds, AFileListCutShortOrWithoutItsEndIsRefused) {
  const std::string a = Make("a");
  const std::string whole = plattest::DropFilesBytes({C(a)});
  // Ten bytes end inside the fixed header. Two bytes less than the whole lose the null that closes
  // the list, and three less also cut a UTF-16 unit in half.
  const std::string cuts[] = {whole.substr(0, 10), whole.substr(0, whole.size() - 2), whole.substr(0, whole.size() - 3)};
  for (const std::string& bytes : cuts) {
    plattest::Offer offer;
    offer.format = CF_HDROP;
    offer.media = TYMED_HGLOBAL;
    offer.bytes = bytes;
    plattest::TestDataObject* data = new plattest::TestDataObject({offer});
    // Not null on purpose, so that the check below sees the refusal clear it.
    IShellItemArray* array = reinterpret_cast<IShellItemArray*>(1);
    EXPECT_EQ(SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, reinterpret_cast<void**>(&array)), DV_E_FORMATETC)
        << bytes.size();
    EXPECT_EQ(array, nullptr);
    data->Release();
  }
}

// Outlook's document-tree requests through the add-in's notification window in the stand-in
// Outlook: which hosts take them, the checks of their values in order, the folders and items they
// make, change and delete, and the keys file a create leaves in the export root.
#include "clients/office/operations/treeoperation.h"

#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/operations/operationstesting.h"
#include "plat/error.h"
#include "plat/filefault.h"
#include "plat/mapi.h"

namespace {

using namespace optest;
namespace fs = std::filesystem;

// A request value as the desktop client quotes it.
std::string TreeQ(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class TreeRequests : public HostedAddIns {
 protected:
  void SetUp() override {
    HostedAddIns::SetUp();
    root_ = Path("export");
    fs::create_directories(root_);
  }
  // A tree request: the unused document value, then the values given.
  LRESULT Tree(uint32_t code, const std::vector<std::string>& values, Host host = Host::Outlook) {
    std::string text = TreeQ("");
    for (const std::string& v : values) text += " " + TreeQ(v);
    answers_.answer = "(not reached)";
    return Request(host, code, text);
  }
  std::string KeysFile() const { return root_ + "/[000].keys.json"; }
  std::string ReadKeysFile() const {
    std::ifstream in(KeysFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The keys file without its byte-order mark, after checking that it has one.
  std::string Keys() const {
    const std::string bytes = ReadKeysFile();
    EXPECT_GE(bytes.size(), 3u);
    if (bytes.size() < 3) return std::string();
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    return bytes.substr(3);
  }
  std::string Jq(const std::string& filter) const {
    const std::string command = "tail -c +4 '" + KeysFile() + "' | jq -c -e '" + filter + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[512];
      size_t n = 0;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      if (pclose(pipe) != 0) return "(jq failed: " + out + ")";
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string root_;
};

TEST_F(TreeRequests, TreeCodesInOtherHostsAreOrdinaryDocumentRequests) {
  const uint32_t codes[] = {KroBase::kOX_DocumentTreeCreateNode, KroBase::kOX_DocumentTreeModifyNode,
                            KroBase::kOX_DocumentTreeRemoveNode, KroBase::kOX_DocumentTreeCreateLeaf,
                            KroBase::kOX_DocumentTreeModifyLeaf, KroBase::kOX_DocumentTreeRemoveLeaf};
  for (Host host : {Host::Word, Host::Excel, Host::PowerPoint, Host::Visio}) {
    for (uint32_t code : codes) {
      SCOPED_TRACE(std::to_string(static_cast<int>(host)) + " " + std::to_string(code));
      OpLines().clear();
      // The document value is looked up as an open document's path: none has it, not taken.
      const std::string text = TreeQ(Path("none.docx")) + " " + TreeQ(root_) + " \"{}\" \"Name\" \"6\"";
      answers_.answer = "(not reached)";
      EXPECT_EQ(Request(host, code, text), 1);
      EXPECT_TRUE(OpTraced("|no source|" + Path("none.docx"))) << "the document lookup followed";
      EXPECT_FALSE(fs::exists(KeysFile()));
    }
  }
  // The connect request is not a tree operation even in Outlook.
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeConnectNode, {root_, "{}"}), 1);
}

TEST_F(TreeRequests, TheValuesAreCheckedInOrderAndTheLastFailingCheckAnswers) {
  const struct {
    const char* what;
    uint32_t code;
    std::vector<std::string> values;
    std::string answer;
  } cases[] = {
      {"no values", KroBase::kOX_DocumentTreeCreateNode, {}, "Missing parameters"},
      {"only the export root skips the checks", KroBase::kOX_DocumentTreeCreateNode, {"/no/such/root"},
       "Missing identification keys"},
      {"everything empty", KroBase::kOX_DocumentTreeCreateNode, {"", "", "", "0"}, "Display name required"},
      {"no keys and no type", KroBase::kOX_DocumentTreeCreateNode, {"$root", "", "Filed", "0"},
       "Default folder type or parent key required"},
      {"a type that is no number counts as 0", KroBase::kOX_DocumentTreeCreateLeaf, {"$root", "", "", "six"},
       "Default folder type or parent key required"},
      {"no export root", KroBase::kOX_DocumentTreeCreateNode, {"", "{}", "Filed", "6"}, "Export root required"},
      {"keys that are no JSON", KroBase::kOX_DocumentTreeCreateNode, {"$root", "{\"entryId\"", "Filed"},
       "Invalid identification keys: "},
      {"keys that are no dictionary", KroBase::kOX_DocumentTreeCreateNode, {"$root", "[1]", "Filed"},
       "Invalid identification keys: [VAL_VEC] seen, [VAL_DIC] expected"},
      {"a removal without keys", KroBase::kOX_DocumentTreeRemoveNode, {"$root", ""}, "Missing identification keys"},
      {"a modification without keys", KroBase::kOX_DocumentTreeModifyLeaf, {"$root"}, "Missing identification keys"},
      {"a folder under a node that is not there", KroBase::kOX_DocumentTreeCreateNode,
       {"$root", "{\"entryId\":\"00FF\",\"storeId\":\"00EE\"}", "Filed"}, "Node not found"},
      {"a change of an item that is not there", KroBase::kOX_DocumentTreeModifyLeaf,
       {"$root", "{\"entryId\":\"00FF\"}", "{\"M0037001F\":\"x\"}"}, "Node not found"},
      {"keys naming no folder and no type", KroBase::kOX_DocumentTreeCreateNode, {"$root", "{}", "Filed", "0"},
       "Node not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> values = c.values;
    for (std::string& v : values) {
      if (v == "$root") v = root_;
    }
    EXPECT_EQ(Tree(c.code, values), -1);
    EXPECT_EQ(answers_.answer.substr(0, c.answer.size()), c.answer) << answers_.answer;
    if (c.answer.back() != ' ') {
      EXPECT_EQ(answers_.answer, c.answer);
    }
    EXPECT_FALSE(fs::exists(KeysFile()));
  }
  EXPECT_EQ(hosts_->ItemsIn(6).size(), 0u) << "nothing was made";
}

TEST_F(TreeRequests, ACreatedFolderAndItemHandTheirKeysBackAndTheKeysFindThemAgain) {
  const size_t before = hosts_->ItemsIn(6).size();
  // A folder in the Inbox: no keys, the default folder type.
  ASSERT_EQ(Tree(KroBase::kOX_DocumentTreeCreateNode, {root_, "", "Filed", "6"}), 2) << answers_.answer;
  EXPECT_EQ(answers_.answer, "");
  const std::string folderKeys = Keys();
  EXPECT_EQ(folderKeys.find('\n'), std::string::npos) << "compact JSON";
  EXPECT_EQ(Jq("keys"), "[\"entryId\",\"storeId\"]");
  EXPECT_EQ(Jq("(.entryId | length > 0) and (.storeId | length > 0)"), "true");
  fs::remove(KeysFile());

  // An item in that folder, found by the folder's keys; without a name the folder's default class.
  ASSERT_EQ(Tree(KroBase::kOX_DocumentTreeCreateLeaf, {root_, folderKeys, "", "0"}), 2) << answers_.answer;
  const std::string itemKeys = Keys();
  EXPECT_EQ(Jq("keys"), "[\"entryId\"]");
  const std::string entry = Jq(".entryId");
  ASSERT_GT(entry.size(), 2u);
  const std::string entryId = entry.substr(1, entry.size() - 2);
  const LONG folder = hosts_->FolderOf(entryId);
  EXPECT_GT(folder, 0);
  EXPECT_NE(folder, 6) << "in the new folder, not the Inbox";
  EXPECT_EQ(hosts_->ItemsIn(6).size(), before);

  // A leaf with empty keys and a type goes into that default folder and needs no name.
  fs::remove(KeysFile());
  ASSERT_EQ(Tree(KroBase::kOX_DocumentTreeCreateLeaf, {root_, "", "", "6"}), 2) << answers_.answer;
  EXPECT_EQ(hosts_->ItemsIn(6).size(), before + 1);
  EXPECT_TRUE(fs::exists(KeysFile()));

  // The item changed by its keys: no third value is a failure, a dictionary changes the subject.
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeModifyLeaf, {root_, itemKeys}), -1);
  EXPECT_EQ(answers_.answer, "Missing property values");
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeModifyLeaf, {root_, itemKeys, "[]"}), -1);
  EXPECT_EQ(answers_.answer, "Invalid property values: [VAL_VEC] seen, [VAL_DIC] expected");
  ASSERT_EQ(Tree(KroBase::kOX_DocumentTreeModifyLeaf, {root_, itemKeys, "{\"M0037001F\":\"Counter-offer\"}"}), 2)
      << answers_.answer;
  QivPlat::IMemoryMapiProp* mapi = hosts_->MapiObject(entryId);
  ASSERT_NE(mapi, nullptr);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  struct {
    ULONG cValues;
    ULONG tags[1];
  } subject{1, {0x0037001Fu}};
  ASSERT_EQ(mapi->GetProps(reinterpret_cast<LPSPropTagArray>(&subject), MAPI_UNICODE, &count, &values), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Counter-offer");
  MAPIFreeBuffer(values);
  mapi->Release();

  // Removed: the item goes to Deleted Items, and the folder.
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeRemoveLeaf, {root_, itemKeys}), 2) << answers_.answer;
  EXPECT_EQ(hosts_->FolderOf(entryId), 3);
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeRemoveNode, {root_, folderKeys}), 2) << answers_.answer;
}

TEST_F(TreeRequests, RemovingANodeThatIsGoneSucceedsWithoutEffect) {
  ASSERT_EQ(Tree(KroBase::kOX_DocumentTreeCreateNode, {root_, "{}", "Filed", "6"}), 2) << answers_.answer;
  const std::string folderKeys = Keys();
  // Into Deleted Items, then for good; after that the folder is not there.
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeRemoveNode, {root_, folderKeys}), 2) << answers_.answer;
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeRemoveNode, {root_, folderKeys}), 2) << answers_.answer;
  OpLines().clear();
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeRemoveNode, {root_, folderKeys}), 2);
  EXPECT_EQ(answers_.answer, "");
  EXPECT_TRUE(OpTraced("|node not found|"));
  // Creating under it or changing it is a failure the client sees.
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeCreateNode, {root_, folderKeys, "Below"}), -1);
  EXPECT_EQ(answers_.answer, "Node not found");
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeModifyNode, {root_, folderKeys, "{}"}), -1);
  EXPECT_EQ(answers_.answer, "Node not found");
}

TEST_F(TreeRequests, AKeysFileThatCannotBeWrittenAnswersTheSystemsMessage) {
  SetLastError(ERROR_DISK_FULL);
  AnsiStr expected;
  KroBase::HrFromSystem(expected);
  ASSERT_NE(OpS(expected), "");
  hosts_->Run([] { QivPlat::FailNextFileWrite(ERROR_DISK_FULL); });
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeCreateNode, {root_, "{}", "Filed", "6"}), -1);
  EXPECT_EQ(answers_.answer, OpS(expected));
  hosts_->Run([] { QivPlat::FailNextFileWrite(0); });
  // An export root that is no directory: the file cannot be made.
  std::ofstream(Path("plain")) << "x";
  EXPECT_EQ(Tree(KroBase::kOX_DocumentTreeCreateNode, {Path("plain"), "{}", "Filed 2", "6"}), -1);
  EXPECT_NE(answers_.answer, "");
}

}  // namespace

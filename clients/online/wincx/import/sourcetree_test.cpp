// The import's tree of sources: files and folders added, the drop description and its dropped files,
// the start, the contact and mail split answers, the stop, and the guards on what the page names
// (its drop folder, its entry names, its removal words) and on a request that cannot be sent.
#include "clients/online/wincx/import/sourcetree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/import/importversion.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/testing/scratchfolder.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

// Initialised before main, so PrivatePlaces has run before the first test body and before any
// scratch folder is asked for. The comma expression drops the call's result and leaves true; the
// constant exists for that side effect alone.
const bool g_treePlaces = (plattest::PrivatePlaces(), true);

// Copies by pointer and length, so a NUL inside the text does not cut the copy short.
std::string TS(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Writes through the library's own File, because callers also pass paths joined with a backslash,
// such as drop + "\\f.txt". Close comes before the return, so the content is written out when the
// import reads the file.
void TreeWrite(const std::string& path, const std::string& content) {
  QivGuiBase::FastWriteStream out{QivGuiBase::File(AnsiStr(path.c_str()))};
  out.PutData(content.data(), content.size());
  out.Close();
}

// The path as a JSON string's content.
std::string TreeJson(const std::string& path) {
  std::string out;
  for (char c : path) {
    // Puts a backslash before a backslash or a quote, so C:\a becomes C:\\a. Control characters
    // pass through unescaped, so the argument must be a path without them.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A fresh folder under the private temporary folder.
std::string TreeFolder(const char* name) {
  const std::string folder = cxtest::ScratchFolder("qiv_tree") + "/" + name;
  // Makes missing parents too and accepts a folder that is there already, so the mail split test
  // can ask for "split" once in every round.
  std::filesystem::create_directories(folder);
  return folder;
}

// Takes the user context's place for a session built by hand. It keeps the script arguments sent
// to the page and counts removals. RemoveImport releases nothing, so a test can still read the
// session after it has failed or stopped.
class TreeContext : public cxtest::UserContextMainStub {
 public:
  // The fourth argument carries the JSON text of the answer, which is what the tests search; the
  // first three are dropped.
  HRESULT STDMETHODCALLTYPE ExecJS(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr& argument) override {
    answers.push_back(TS(argument));
    return S_OK;
  }
  void STDMETHODCALLTYPE RemoveImport(CX::CommonImport*) override { ++removed; }
  std::vector<std::string> answers;
  int removed = 0;
};

// The later work's doubles: the upload's start, the split of a mail, the drop folders.
class TreePeers : public CX::IImportTreePeers {
 public:
  // The setter keeps a bare pointer for the whole process, so one double is in force at a time and
  // the destructor must put the defaults back before the object is gone.
  TreePeers() { CX::SetImportTreePeers(this); }
  ~TreePeers() override { CX::SetImportTreePeers(nullptr); }
  void StartUpload(CX::CommonImport&, Monitoring::MonTransaction*) override { ++uploads; }
  // Notes the call as "path mode" and hands out whatever the test put into result and splitResult,
  // without looking at the file. A test must therefore fill result before it answers a mail
  // question with a split.
  HRESULT SplitMail(const AnsiStr& path, int mode, IDispatch*&, CX::SplitMailResult& split, AnsiStr&) override {
    splits.push_back(TS(path) + " " + std::to_string(mode));
    split = result;
    return splitResult;
  }
  bool IsDropFolder(CX::CommonImport& session, const AnsiStr& folder) override {
    // The qualified call runs the base class's own body instead of coming back here. Without
    // useContext the answer is whether the folder's exact text is in drops, which starts empty, so
    // no folder counts.
    return useContext ? CX::IImportTreePeers::IsDropFolder(session, folder) : drops.count(TS(folder)) != 0;
  }
  int uploads = 0;
  std::vector<std::string> splits;
  CX::SplitMailResult result;
  HRESULT splitResult = S_OK;
  std::set<std::string> drops;
  bool useContext = false;
};

// A mail's facts as the mail converter reports them: two attachments.
class TreeMailPeers : public CX::IImportSourcePeers {
 public:
  TreeMailPeers() { CX::SetImportSourcePeers(this); }
  ~TreeMailPeers() override { CX::SetImportSourcePeers(nullptr); }
  bool IsOutlookInstalled(AnsiStr* server, GUID* classId) override {
    // Either out parameter may be null when the caller wants just the yes or no.
    if (server != nullptr) *server = AnsiStr("outlook");
    if (classId != nullptr) *classId = GUID{};
    return true;
  }
  HRESULT GetMailInfo(const AnsiStr&, IDispatch*&, CX::MailInfo& info) override {
    info.messageClass = AnsiStr("IPM.Note");
    info.subject = AnsiStr("Minutes");
    info.attachmentCount = 2;
    return S_OK;
  }
  // Counts and leaves the handle as it is, so a test that sets a conversion job has to take it off
  // the item itself.
  void CloseConversion(CX::ConversionPoolHandle&) override { ++closed; }
  int closed = 0;
};

// Drives a CommonImport directly, with doubles for the context and the later stages, so no request
// has to reach a server. The session holds the address of context_, therefore TearDown releases it
// while the fixture's members are still alive.
class ImportTree : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = new CX::CommonImport({AnsiStr("42"), AnsiStr("web"), AnsiStr("")});
    session_->context = &context_;
    session_->callbackName = AnsiStr("app.cb");
    session_->answerId = AnsiStr("42");
    // The tests pass this same text as the id in their calls on the session.
    session_->secureId = AnsiStr("s42");
    session_->ownerKey = AnsiStr("tree-owner");
    // This and subId come back in the share paths: a contact at the root gets
    // "importshare/C1/W1/S2".
    session_->workspaceId = AnsiStr("W1");
    session_->subId = AnsiStr("S2");
  }
  void TearDown() override {
    // Null when a test has released the session itself to look at what the release did; a second
    // Release must not follow.
    if (session_ != nullptr) session_->Release();
  }
  // Builds a root by hand, without ImportAdd, so the path need not exist: "/in/m.msg" gives an
  // item with the relative path "m.msg". The tests never delete such an item; the session's list
  // holds it.
  CX::ImportSourceItem* Root(const std::string& path, bool folder = false) {
    auto* item = new CX::ImportSourceItem(session_, session_->ownerKey);
    item->path = AnsiStr(path.c_str());
    item->relativePath = AnsiStr(std::filesystem::path(path).filename().string().c_str());
    item->isCollection = folder;
    if (folder) item->ResetChildren();
    session_->sourceItems.push_back(item);
    return item;
  }
  // Gives an empty text when nothing was answered, since back() on an empty vector is undefined. A
  // search in it then simply fails the expectation.
  std::string Last() const { return context_.answers.empty() ? "" : context_.answers.back(); }

  TreeContext context_;
  TreePeers peers_;
  CX::CommonImport* session_ = nullptr;
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

TEST_F(ImportTree, AFolderFollowedBySlashAndStarAddsEachOfItsFilesHiddenOnesTooAndNotTheFolder) {
  const std::string folder = TreeFolder("three");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) TreeWrite(folder + "/" + name, name);
  // The hidden file must still turn up in the expected names below.
  ASSERT_TRUE(QivGuiBase::File(AnsiStr((folder + "/c.txt").c_str())).SetHidden(true));
  // A subfolder lies beside the files, and the names expected below do not include it: the star
  // form takes files and does not descend.
  std::filesystem::create_directories(folder + "/sub");
  for (const char* form : {"/*", "\\*"}) {
    // Each form gets its own session, so the second starts with an empty list of items and its
    // names are not mixed with the first one's.
    CX::CommonImport* session = new CX::CommonImport({AnsiStr("1"), AnsiStr("web"), AnsiStr("")});
    session->context = &context_;
    session->secureId = AnsiStr("s");
    AnsiStr tail;
    session->ImportAdd(transaction_, AnsiStr("s"), AnsiStr((folder + form).c_str()), AnsiStr(""), AnsiStr(""),
                       AnsiStr(""), tail);
    EXPECT_FALSE(session->HasFailed()) << TS(session->result.message);
    EXPECT_EQ(TS(tail), "") << form;
    // A set, because the order in which a folder lists its files is not fixed.
    std::set<std::string> names;
    for (const CX::ImportSourceItem* item : session->sourceItems) {
      EXPECT_FALSE(item->isCollection);
      names.insert(TS(item->targetName) + " " + TS(item->relativePath));
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.txt a.txt", "b.txt b.txt", "c.txt c.txt"})) << form;
    session->Release();
  }
  // A plain folder is one root with its tail as the target.
  AnsiStr tail;
  // Without the star the folder itself becomes the one root, and tail returns its last path
  // element; with the star, tail stayed empty.
  session_->ImportAdd(transaction_, AnsiStr("s42"), AnsiStr(folder.c_str()), AnsiStr(""), AnsiStr(""), AnsiStr(""), tail);
  ASSERT_EQ(session_->sourceItems.size(), 1u);
  EXPECT_TRUE(session_->sourceItems[0]->isCollection);
  EXPECT_EQ(TS(tail), "three");
  EXPECT_EQ(TS(session_->sourceItems[0]->relativePath), "three");
}

TEST_F(ImportTree, AMissingFolderWithStarIsAMissingFileOfText89) {
  const std::string missing = TreeFolder("here") + "/gone";
  AnsiStr tail;
  // The text expected below names the folder without its "\*" ending: the star is taken off before
  // the folder is looked for.
  session_->ImportAdd(transaction_, AnsiStr("s42"), AnsiStr((missing + "\\*").c_str()), AnsiStr(""), AnsiStr(""),
                      AnsiStr(""), tail);
  EXPECT_EQ(session_->result.result, E_UNEXPECTED);
  EXPECT_EQ(TS(session_->result.message), missing + ": missing");
  EXPECT_TRUE(session_->sourceItems.empty());
  // One answer and one removal: the failure is reported to the page a single time and ends the
  // session.
  EXPECT_EQ(context_.answers.size(), 1u);
  EXPECT_EQ(context_.removed, 1);
}

TEST_F(ImportTree, ADropDescriptionKeepsItsShapeAndANegativeSizeCountsAsZero) {
  // Covers nesting, an empty folder, a size of -5 and a file with a "c" list. An entry is a folder
  // through "d", not through "c", so top.txt stays a file and its "ignored" entry makes no item.
  const QivGuiBase::KVMap in = cxtest::ParseRequest(R"({"ddinfo": [
      {"n": "a", "d": true, "c": [{"n": "b", "d": true, "c": [{"n": "x y.txt", "s": -5}]}, {"n": "y.txt", "s": 7}]},
      {"n": "e", "d": true, "c": []},
      {"n": "top.txt", "s": 3, "c": [{"n": "ignored"}]}]})");
  QivGuiBase::Array<Val> entries = in.GetPtr(AnsiStr("ddinfo"))->GetVec();
  std::vector<Val> list;
  // SetDDInfo takes a std::vector, so the entries are copied out of the library's own array one by
  // one.
  for (unsigned i = 0; i < entries.GetCount(); ++i) list.push_back(entries[static_cast<int>(i)]);
  session_->SetDDInfo(&transaction_, AnsiStr("s42"), list);
  session_->ImportStart(transaction_, AnsiStr("s42"));
  EXPECT_FALSE(session_->HasFailed()) << TS(session_->result.message);
  // Depth first, the shape of the description.
  struct Walk {
    // Writes an item as name|relative path|size and a folder's children in brackets, each followed
    // by a comma. Folder b with its one file becomes "b|b|0[x y.txt|x%20y.txt|0,]", so one text
    // comparison checks shape, order and sizes together.
    static std::string Shape(const CX::ImportSourceItem& item) {
      std::string text = TS(item.descriptionName) + "|" + TS(item.relativePath) + "|" + std::to_string(item.size);
      if (item.isCollection) {
        text += "[";
        for (const CX::ImportSourceItem* child : item.children) text += Shape(*child) + ",";
        text += "]";
      }
      return text;
    }
  };
  std::vector<std::string> shapes;
  for (const CX::ImportSourceItem* item : session_->sourceItems) shapes.push_back(Walk::Shape(*item));
  // The description name keeps the blank of "x y.txt" while the relative path has it as %20. The
  // size -5 comes out as 0, and folders have size 0.
  EXPECT_EQ(shapes, (std::vector<std::string>{"a|a|0[b|b|0[x y.txt|x%20y.txt|0,],y.txt|y.txt|7,]", "e|e|0[]", "top.txt|top.txt|3"}));
  EXPECT_EQ(session_->sourceItems[2]->children.size(), 0u);
  // Dropped items are confirmed before anything is matched.
  EXPECT_TRUE(session_->confirmAfterDrop);
  // The confirmation question is the single message sent so far.
  ASSERT_EQ(context_.answers.size(), 1u);
  EXPECT_NE(context_.answers[0].find("\"importqst\""), std::string::npos) << context_.answers[0];
}

TEST_F(ImportTree, AStartWithoutSourcesFailsWithEmptySourceList) {
  session_->ImportStart(transaction_, AnsiStr("s42"));
  // Expects a start with nothing added to be a failure that ends the session, not an import that
  // finishes with no work.
  EXPECT_EQ(session_->result.result, E_UNEXPECTED);
  EXPECT_EQ(TS(session_->result.message), "Empty source list");
  EXPECT_EQ(context_.removed, 1);
}

// Follows one queue through its answers: {first, mail, second, third} loses first to answer 0,
// then second and third to answer 5, which leaves {mail}. New queues are then set by hand for
// answers 2 and 6.
TEST_F(ImportTree, ContactAnswersActOnTheFirstOrOnEveryQueuedContactAndMailsKeepTheirPlace) {
  CX::ImportSourceItem* folder = Root("/in/folder", true);
  // The folder's own object becomes the target of the contact inside it, so the third share path
  // ends in P9 where root contacts have W1/S2.
  folder->objectAddress = AnsiStr("P9");
  // Makes a contact that already has a match in conflictObjectAddress, as a child of the given
  // folder or, with null, as a root.
  auto contact = [&](const char* name, const char* conflict, CX::ImportSourceItem* parent) {
    auto* item = new CX::ImportSourceItem(session_, session_->ownerKey);
    item->path = AnsiStr(name);
    item->conflictObjectAddress = AnsiStr(conflict);
    item->ResetChildren();
    if (parent != nullptr)
      parent->AddChild(item);
    else
      session_->sourceItems.push_back(item);
    return item;
  };
  CX::ImportSourceItem* first = contact("/in/one.vcf", "C1", nullptr);
  CX::ImportSourceItem* mail = Root("/in/m.msg");
  // The upper case extension must count as a contact too; answer 5 has to reach this one.
  CX::ImportSourceItem* second = contact("/in/two.VCF", "C2", nullptr);
  CX::ImportSourceItem* third = contact("/in/folder/three.vcf", "C3", folder);
  session_->prompts = {first, mail, second, third};
  // No matching ran in this test, so the count is set by hand to agree with the three contacts
  // queued.
  session_->matchedContacts = 3;

  session_->ImportPromptNext(&transaction_);
  EXPECT_NE(Last().find("\"resolveContact\""), std::string::npos) << Last();
  EXPECT_NE(Last().find("\"contactexisting\":\"C1\""), std::string::npos) << Last();
  EXPECT_NE(Last().find("\"contactparentobj\":\"W1\""), std::string::npos) << Last();
  // newonly/one: a share of the existing contact beside the first, which stays.
  session_->ImportResolveContact(transaction_, AnsiStr("s42"), 0);
  ASSERT_EQ(first->children.size(), 1u);
  // The path is built from the existing contact C1, then the target W1/S2. The share is a separate
  // child without content, so the upload of the first contact itself is not replaced.
  EXPECT_EQ(TS(first->children[0]->methodPath), "importshare/C1/W1/S2");
  EXPECT_TRUE(first->children[0]->noContent);
  EXPECT_FALSE(first->excluded);
  // The mail is next: its own question.
  EXPECT_NE(Last().find("\"mailSplit\""), std::string::npos) << Last();
  // old+new/all: every queued contact becomes the share itself; the mail keeps its place.
  session_->ImportResolveContact(transaction_, AnsiStr("s42"), 5);
  // Here the contact item takes the share path itself instead of getting a child, so its own file
  // is not sent as content.
  EXPECT_EQ(TS(second->methodPath), "importshare/C2/W1/S2");
  EXPECT_EQ(TS(third->methodPath), "importshare/C3/P9");
  EXPECT_TRUE(third->noContent);
  // The conflict is settled, so its address is cleared and the child list goes as well.
  EXPECT_EQ(TS(third->conflictObjectAddress), "");
  EXPECT_FALSE(third->hasChildList);
  // An answer for all passes over the mail at the front of the queue without removing or answering
  // it.
  EXPECT_EQ(session_->prompts, (std::vector<CX::ImportSourceItem*>{mail}));
  // oldonly/one on the next contact queued: excluded, its children let go of.
  CX::ImportSourceItem* fourth = contact("/in/four.vcf", "C4", nullptr);
  // Gives the contact a child, to show that leaving out a contact also takes its children out of
  // the tree.
  fourth->AddChild(new CX::ImportSourceItem(session_, session_->ownerKey));
  session_->prompts = {fourth};
  session_->ImportResolveContact(transaction_, AnsiStr("s42"), 2);
  EXPECT_TRUE(fourth->excluded);
  EXPECT_TRUE(fourth->children.empty());
  // The child is moved to forgotten and not just dropped from children.
  EXPECT_EQ(fourth->forgotten.size(), 1u);
  // Nothing is queued any more: the uploads begin.
  EXPECT_EQ(peers_.uploads, 1);
  // An answer not understood fails the import.
  session_->prompts = {second};
  session_->ImportResolveContact(transaction_, AnsiStr("s42"), 6);
  EXPECT_EQ(session_->result.result, E_UNEXPECTED);
  EXPECT_EQ(TS(session_->result.message), "Invalid answer returned from contact update prompt");
}

TEST_F(ImportTree, OriginalForAllBecomesTheDefaultOfTheNextMailQuestion) {
  CX::ImportSourceItem* one = Root("/in/one.msg");
  CX::ImportSourceItem* two = Root("/in/two.msg");
  session_->prompts = {one, two};
  session_->ImportPromptNext(&transaction_);
  // Before any answer for all, the question carries 10 as its default.
  EXPECT_NE(Last().find("\"mailsplitdefault\":10"), std::string::npos) << Last();
  session_->ImportResolveMailsplit(transaction_, AnsiStr("s42"), 1);
  // Answer 1 is remembered in messageKind, and the question for the second mail then offers 1 as
  // its default.
  EXPECT_EQ(session_->messageKind, 1);
  EXPECT_EQ(TS(one->path), "/in/one.msg");
  // Keeping the original mail leaves its path alone and must not call the converter.
  EXPECT_TRUE(peers_.splits.empty());
  EXPECT_NE(Last().find("\"mailsplitdefault\":1"), std::string::npos) << Last();
  EXPECT_EQ(session_->prompts, (std::vector<CX::ImportSourceItem*>{two}));
  session_->ImportResolveMailsplit(transaction_, AnsiStr("s42"), 9);
  EXPECT_EQ(TS(session_->result.message), "Invalid answer returned from mail split prompt");
}

// Runs the same split under four server versions. The attachment inner.msg is itself a mail, and
// it is put into the queue for its own question when the version is above 12.0.7.80.
TEST_F(ImportTree, ASplitMailsAttachmentMailIsAskedForAgainOnlyAboveTheSplitVersion) {
  TreeMailPeers mails;
  // The mail's facts come from the converter in an encrypted import of a server that splits mails.
  const KroBase::WsContext workspace(QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")),
                                     QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr("")));
  // The key is created before the value is written into it; both steps are asserted, because the
  // rest of the test rests on this setting.
  ASSERT_TRUE(workspace.GetKey().CreateKey(AnsiStr("advertised")));
  ASSERT_TRUE(workspace.GetKey().Write(AnsiStr("advertised"), AnsiStr("mailsplit"), 1u, false));
  session_->encryption = true;
  struct Case {
    CX::ServerVersion version;
    bool asked;
  } const cases[] = {{{{12, 0, 7, 80}}, false}, {{{12, 0, 7, 81}}, true}, {{{12, 1, 0, 0}}, true}, {{{11, 9, 9, 99}}, false}};
  for (const Case& c : cases) {
    // The version is held outside the session, so it is set for each round and put back to the
    // empty version at the end, before other tests run.
    CX::SetImportServerVersion(c.version);
    const std::string folder = TreeFolder("split");
    // The files are written again in every round, so no round depends on what the one before left
    // on disk.
    TreeWrite(folder + "/m.msg", "mail");
    TreeWrite(folder + "/body.html", "<p>body</p>");
    TreeWrite(folder + "/inner.msg", "inner mail");
    TreeWrite(folder + "/sheet.xlsx", "sheet");
    auto* mail = new CX::ImportSourceItem(session_, session_->ownerKey);
    session_->sourceItems.push_back(mail);
    AnsiStr error;
    // Uses the real preparation instead of Root, because the mail's facts have to be read through
    // the double before AsksMailSplit can answer yes.
    ASSERT_EQ(mail->PrepareImport(transaction_, AnsiStr((folder + "/m.msg").c_str()), AnsiStr("sub/m.msg"), false,
                                  session_->keptInterface, error),
              S_OK)
        << TS(error);
    EXPECT_TRUE(mail->AsksMailSplit());
    // Set on the mail alone; the expectations below show that the attachments take it over.
    mail->doNotShare = true;
    peers_.result.body = AnsiStr((folder + "/body.html").c_str());
    peers_.result.attachments = {AnsiStr((folder + "/inner.msg").c_str()), AnsiStr((folder + "/sheet.xlsx").c_str())};
    session_->prompts = {mail};
    // Agrees with the one mail in prompts. If inner.msg is queued as well the count becomes 2,
    // otherwise it stays 1.
    session_->queuedMails = 1;
    // body+att/all
    session_->ImportResolveMailsplit(transaction_, AnsiStr("s42"), 3);
    ASSERT_FALSE(session_->HasFailed()) << TS(session_->result.message);
    EXPECT_EQ(session_->messageKind, 3);
    // Answer 3 reaches the converter as mode 2, body and attachments, and with the path of the
    // mail, not yet that of the body.
    EXPECT_EQ(peers_.splits.back(), folder + "/m.msg 2");
    EXPECT_EQ(TS(mail->path), folder + "/body.html");
    // The mail's item now stands for the body file. The folder part "sub/" is kept and the last
    // element is replaced.
    EXPECT_EQ(TS(mail->relativePath), "sub/body.html");
    EXPECT_TRUE(mail->decided && !mail->include && mail->enforceNewObject);
    std::set<std::string> children;
    const CX::ImportSourceItem* inner = nullptr;
    for (const CX::ImportSourceItem* child : mail->children) {
      // Puts the relative path and two flags into one text, so a single lookup such as
      // "sub/inner.msg uncle private" checks all three.
      children.insert(TS(child->relativePath) + (child->uncle ? " uncle" : "") + (child->doNotShare ? " private" : ""));
      if (TS(child->relativePath) == "sub/inner.msg") inner = child;
    }
    // The attachments are listed beside the mail, in its folder, as private as it.
    EXPECT_EQ(children.count("sub/inner.msg uncle private"), 1u);
    EXPECT_EQ(children.count("sub/sheet.xlsx uncle private"), 1u);
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->decided && !inner->include && inner->enforceNewObject);
    // The answered mail must have left the queue as well: the one entry allowed is the inner mail.
    const bool asked = session_->prompts.size() == 1 && session_->prompts[0] == inner;
    EXPECT_EQ(asked, c.asked) << c.version.part[0] << "." << c.version.part[3];
    EXPECT_EQ(session_->queuedMails, c.asked ? 2u : 1u);
    // The session is shared by the rounds, so a question still open must not reach the next one.
    session_->prompts.clear();
  }
  session_->encryption = false;
  CX::SetImportServerVersion(CX::ServerVersion{});
}

TEST_F(ImportTree, AStopDuringUploadsClosesTheConversionsAndListsOnlyCreatedObjects) {
  TreeMailPeers doubles;
  // Lives on the test's stack, so AddRef and Release do nothing: a counted release must never
  // delete it.
  struct Job final : CX::ConversionPoolHandle {
    void AddRef() override {}
    void Release() override {}
    CX::ConverterResult Wait() override { return {}; }
  } job;
  // The address list should hold what the import made new. O1 is included and had no match; O3 and
  // O6 had one but are sent as a new object or under a unique name. O2 only updates its match, and
  // O5 is skipped.
  struct Case {
    const char* address;
    bool include, match, enforce, unique;
  } const cases[] = {
      {"O1", true, false, false, false},  // created
      {"O2", true, true, false, false},   // updated
      {"O3", false, true, true, false},   // a new object
      {"", false, false, false, true},    // created, but without address
      {"O5", false, true, false, false},  // skipped
      {"O6", false, true, false, true},   // under a unique name
  };
  for (const Case& c : cases) {
    CX::ImportSourceItem* item = Root("/in/x");
    item->objectAddress = AnsiStr(c.address);
    item->include = c.include;
    item->hasMatch = c.match;
    item->enforceNewObject = c.enforce;
    item->makeUniqueName = c.unique;
  }
  CX::ImportSourceItem* folder = Root("/in/f", true);
  auto* converted = new CX::ImportSourceItem(session_, session_->ownerKey);
  // The job sits on a folder's child, so closing it shows that the stop also goes through
  // descendants.
  converted->conversionJob = &job;
  folder->AddChild(converted);
  // File 1 of 2 places the stop in the middle of the uploads. The next test leaves both numbers
  // alone and gets an answer instead of a list.
  session_->progress.fileNumber = 1;
  session_->progress.uploadCount = 2;
  std::vector<Val> created;
  session_->ImportStop(transaction_, AnsiStr("s42"), &created);
  std::vector<std::string> addresses;
  for (const Val& value : created) addresses.push_back(TS(value.GetStr()));
  // The addresses come in the order of the roots. The fourth item is created too but has no
  // address that could be listed.
  EXPECT_EQ(addresses, (std::vector<std::string>{"O1", "O3", "O6"}));
  EXPECT_TRUE(session_->aborted);
  EXPECT_EQ(doubles.closed, 1);
  // A stop during the uploads sends the page no message; the caller gets the list through created,
  // and the session still leaves the context.
  EXPECT_TRUE(context_.answers.empty());
  EXPECT_EQ(context_.removed, 1);
  // job ends with this function, before TearDown releases the session, so the item must not keep a
  // pointer to it.
  converted->conversionJob = nullptr;
}

TEST_F(ImportTree, AStopBeforeTheUploadsAnswersWithTheResult) {
  // The address alone does not put the object into the list: before the uploads nothing counts as
  // created.
  Root("/in/x")->objectAddress = AnsiStr("O1");
  std::vector<Val> created;
  session_->ImportStop(transaction_, AnsiStr("s42"), &created);
  EXPECT_TRUE(created.empty());
  ASSERT_EQ(context_.answers.size(), 1u);
  EXPECT_NE(context_.answers[0].find("\"retok\":true"), std::string::npos) << context_.answers[0];
  EXPECT_TRUE(session_->answered);
  EXPECT_EQ(context_.removed, 1);
}

TEST_F(ImportTree, ARemovalWordOfACallerHoldsOnlyForAPathInsideTheScratchFolder) {
  QivGuiBase::Directory scratch;
  ASSERT_TRUE(SUCCEEDED(KroBase::CreateScratchDirectory(scratch, AnsiStr("quendrix.plugin"))));
  // Trailing slashes come off below, so that root + "x/a.txt" names a neighbour that merely shares
  // the root's first letters and not a file inside it.
  std::string root = TS(scratch.GetName());
  while (!root.empty() && root.back() == '/') root.pop_back();
  const std::string user = TreeFolder("mine");
  // Outside the scratch folder the words are cut out as plain text and the bars stay:
  // "edit|removeonrelease|removeparentonrelease" becomes "edit||", and "xremoveonreleasey" becomes
  // "xy". A path that starts with the root but leaves it through ".." counts as outside, and so
  // does the root itself.
  struct Case {
    std::string path;
    const char* options;
    const char* kept;
  } const cases[] = {
      {root + "/plg1/a.txt", "edit|removeonrelease|removeparentonrelease", "edit|removeonrelease|removeparentonrelease"},
      {user + "/a.txt", "edit|removeonrelease|removeparentonrelease", "edit||"},
      {user + "/a.txt", "xremoveonreleasey|read", "xy|read"},
      {root + "x/a.txt", "removeonrelease", ""},
      {root + "/../a.txt", "removeonrelease", ""},
      {root, "removeonrelease", ""},
      {user + "/a.txt", "title:'a'", "title:'a'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TS(CX::CallerOptionsForPath(AnsiStr(c.options), AnsiStr(c.path.c_str()))), c.kept) << c.path;

  // A user's file the page asks to remove outlives the session.
  const std::string file = user + "/keep.txt";
  TreeWrite(file, "the user's own");
  AnsiStr tail;
  session_->ImportAdd(transaction_, AnsiStr("s42"), AnsiStr(file.c_str()), AnsiStr("removeonrelease|removeparentonrelease"),
                      AnsiStr(""), AnsiStr(""), tail);
  ASSERT_EQ(session_->sourceItems.size(), 1u);
  EXPECT_FALSE(session_->sourceItems[0]->IsRemovedOnRelease(false));
  // A removal would come with the release of the session, so it is released here, ahead of the
  // checks, and the pointer is cleared for TearDown.
  session_->Release();
  session_ = nullptr;
  EXPECT_TRUE(std::filesystem::exists(file));
  // The folder is checked too, since the options also asked for the removal of the parent.
  EXPECT_TRUE(std::filesystem::exists(user));
}

// The Office test of the conversion work: a ".docx" counts; each call as "path|folder".
class TreePdfPeers : public CX::IImportSourcePeers {
 public:
  TreePdfPeers() { CX::SetImportSourcePeers(this); }
  ~TreePdfPeers() override { CX::SetImportSourcePeers(nullptr); }
  bool IsAutoPdfFile(const AnsiStr& path, const AnsiStr& folder, bool, bool, const QivGuiBase::Registry&) override {
    // Notes just the last path element and whether a folder was given, so the expected lists do
    // not depend on where the temporary folder lies.
    calls.push_back(TS(QivGuiBase::File(path).GetTail()) + "|" + (folder.GetLen() != 0 ? "folder" : ""));
    return QivGuiBase::File(path).GetExtension().IsEqual("docx", true);
  }
  std::vector<std::string> calls;
};

TEST_F(ImportTree, APdfIsOfferedWhenAutomaticSavingIsOnAndSomeFileIsAnOfficeDocument) {
  TreePdfPeers pdf;
  // Built from the program's own url and user options, so the settings written below land under
  // the workspace those options name.
  const KroBase::WsContext workspace(QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")),
                                     QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr("")));
  const QivGuiBase::Registry key = workspace.GetKey();
  // Both start as true, so the call has to write false into each of them to pass.
  bool found = true, enabled = true;
  session_->ImportHasPdfCandidate(found, enabled);
  EXPECT_FALSE(found || enabled);
  // With the settings missing, no file is tested at all.
  EXPECT_TRUE(pdf.calls.empty());
  ASSERT_TRUE(key.Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
  ASSERT_TRUE(key.Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted"), AnsiStr("1")));
  // A drop description: nested entries are tested by their names alone, like the top ones.
  const QivGuiBase::KVMap in = cxtest::ParseRequest(
      R"({"ddinfo": [{"n": "a.txt"}, {"n": "d", "d": true, "c": [{"n": "b.docx"}, {"n": "c.docx"}]}]})");
  QivGuiBase::Array<Val> entries = in.GetPtr(AnsiStr("ddinfo"))->GetVec();
  for (unsigned i = 0; i < entries.GetCount(); ++i) session_->ddInfo.push_back(entries[static_cast<int>(i)]);
  session_->ImportHasPdfCandidate(found, enabled);
  EXPECT_TRUE(found && enabled);
  // The search goes into folder d and ends at the first hit: b.docx is an Office document, so
  // c.docx is never asked about.
  EXPECT_EQ(pdf.calls, (std::vector<std::string>{"a.txt|", "b.docx|"}));
  // Roots: a folder's files, then its subfolders'; a file with its folder.
  session_->ddInfo.clear();
  pdf.calls.clear();
  const std::string folder = TreeFolder("pdf");
  std::filesystem::create_directories(folder + "/sub");
  TreeWrite(folder + "/n.txt", "n");
  TreeWrite(folder + "/sub/s.docx", "s");
  const std::string other = TreeFolder("single");
  TreeWrite(other + "/x.txt", "x");
  Root(other + "/x.txt");
  Root(folder, true);
  session_->ImportHasPdfCandidate(found, enabled);
  EXPECT_TRUE(found);
  // n.txt comes before s.docx because a folder's own files are tested before its subfolders. Here
  // each call is given a folder, unlike those for the description.
  EXPECT_EQ(pdf.calls, (std::vector<std::string>{"x.txt|folder", "n.txt|folder", "s.docx|folder"}));
  std::filesystem::remove(folder + "/sub/s.docx");
  pdf.calls.clear();
  session_->ImportHasPdfCandidate(found, enabled);
  // The two results are independent: without an Office document found turns false, while enabled
  // still reports the setting.
  EXPECT_FALSE(found);
  EXPECT_TRUE(enabled);
}

// Two dots are refused and three are a plain name, so the test is for the exact names "." and ".."
// and not for names made of dots. Both slash and backslash count as separators.
TEST(ImportTreeNames, AnEntryNameIsOnePlainPathElement) {
  struct Case {
    AnsiStr name;
    bool plain;
  } const cases[] = {{AnsiStr("f.txt"), true}, {AnsiStr("..."), true}, {AnsiStr(".hidden"), true}, {AnsiStr(""), false},
                     {AnsiStr("."), false}, {AnsiStr(".."), false}, {AnsiStr("a/b"), false}, {AnsiStr("..\\x"), false},
                     {AnsiStr("a\\b"), false}};
  for (const Case& c : cases) EXPECT_EQ(CX::IsPlainEntryName(c.name), c.plain) << TS(c.name);
}

// ---- On the user context ------------------------------------------------------------------------

// A window of this process that keeps what WM_COPYDATA brings.
struct TreeCopyWindow {
  // A window procedure has no object to work on, so it is static, and so is the list it fills.
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      // The data is valid only while the message is handled, so it is copied here. cbData bounds
      // the read, and c_str() then ends the text at its first NUL.
      received.push_back(std::string(static_cast<const char*>(copy->lpData), copy->cbData).c_str());
      // A nonzero result tells the sender that the data was taken.
      return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  TreeCopyWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"QivImportTreeWindow";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, u"QivImportTreeWindow", u"tree", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    // The list is static and outlives each window, so messages of an earlier test are dropped
    // here.
    received.clear();
  }
  ~TreeCopyWindow() {
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    if (IsWindow(window)) DestroyWindow(window);
    UnregisterClassW(u"QivImportTreeWindow", GetModuleHandleW(nullptr));
  }
  // The handle as decimal text, the form in which Run passes it as "src" and Session uses it in
  // the key.
  std::string Handle() const { return std::to_string(reinterpret_cast<uintptr_t>(window)); }
  HWND window = nullptr;
  static std::vector<std::string> received;
};
std::vector<std::string> TreeCopyWindow::received;

// Uses a real QrnUserContext and sends requests as the page would, with the answers arriving at
// window_ through WM_COPYDATA. The native peers are taken back in TearDown, before native_ is
// destroyed.
class ImportTreeContext : public ::testing::Test {
 protected:
  void SetUp() override {
    cx_ = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    CX::SetNativePeers(&native_);
  }
  void TearDown() override {
    CX::SetNativePeers(nullptr);
    // Null when Create failed: gtest runs TearDown even after a fatal failure in SetUp.
    if (cx_ != nullptr) cx_->Release();
  }
  // Builds the request a page would send and calls its handler directly, without a message loop.
  // The result is the pair of output and failure data. Each call has its own transaction, which
  // ends with the call.
  std::pair<Val, Val> Run(CX::NativeMethodIdentifier method, const std::string& indata) {
    const QivGuiBase::KVMap in = cxtest::ParseRequest(indata);
    QivGuiBase::KVMap request;
    request.SetEntry(AnsiStr("src"), Val(AnsiStr(window_.Handle().c_str())));
    request.SetEntry(AnsiStr("indata"), Val(in));
    Val outdata, faildata;
    CX::NativeArgs args{request, in, outdata, faildata};
    Monitoring::MonTransaction transaction(0, cx_->GetWsContext(), nullptr);
    // The reset and the two drop folder methods have handlers of their own; the other methods
    // share MsgSend_ImportMethod, which is told the method.
    if (method == CX::kImportReset)
      cx_->MsgSend_ImportReset(args, transaction);
    else if (method == CX::kImportDDPrepare)
      cx_->GetImportDDFiles().MsgSend_ImportDDPrepare(args);
    else if (method == CX::kImportDDDelete)
      cx_->GetImportDDFiles().MsgSend_ImportDDDelete(args);
    else
      cx_->MsgSend_ImportMethod(args, method, transaction);
    return {outdata, faildata};
  }
  CX::CommonImport* Session(const char* id) {
    // The key joins the page's id with the window that asked, so the lookup must use the same
    // window as the reset sent through Run.
    return cx_->FindImport(CX::JoinKeyParts(AnsiStr(id), AnsiStr(window_.Handle().c_str()), AnsiStr("")));
  }
  CX::QrnUserContext* cx_ = nullptr;
  cxtest::RecordingNativePeers native_;
  TreeCopyWindow window_;
};

TEST_F(ImportTreeContext, OnlyADropFolderThisProcessPreparedIsTakenAndOnlyPlainEntryNames) {
  // The reset names the session with "id" and "secureid"; the later calls use "importid" for the
  // session and "id" for the secure id.
  const std::string reset = R"({"id": "7", "secureid": "s7", "jsin": "app.cb", "davurl": "https://h/dav/o[w-s]/"})";
  // A folder of the user's, named by the page: refused, and left as it is when the session goes.
  const std::string foreign = TreeFolder("foreign");
  TreeWrite(foreign + "/f.txt", "user data");
  Run(CX::kImportReset, reset);
  Run(CX::kImportAddDDInfo, R"({"importid": "7", "id": "s7", "ddinfo": [{"n": "f.txt", "s": 9}]})");
  Run(CX::kImportDDAddFiles, R"({"importid": "7", "id": "s7", "basedir": ")" + TreeJson(foreign) + R"("})");
  // The refused folder fails the import, and the failed session has left the context.
  EXPECT_EQ(cx_->CountImports(), 0u);
  ASSERT_FALSE(TreeCopyWindow::received.empty());
  EXPECT_NE(TreeCopyWindow::received.back().find("\"retok\":false"), std::string::npos) << TreeCopyWindow::received.back();
  EXPECT_TRUE(std::filesystem::exists(foreign + "/f.txt"));

  // The drop folder of this process is taken; a name that leaves it is not.
  const Val prepared = Run(CX::kImportDDPrepare, "{}").first;
  const std::string drop = TS(prepared.GetStr());
  ASSERT_FALSE(drop.empty());
  TreeWrite(drop + "\\f.txt", "dropped");
  // JSON reads "..\\\\f.txt", which is two backslashes in the program's text, as ..\f.txt. The
  // cases with a separator point at a file name that does exist in the drop folder's listing, so
  // the name itself must be refused.
  struct Case {
    const char* name;
    bool taken;
  } const cases[] = {{"..", false}, {".", false}, {"", false}, {"..\\\\f.txt", false}, {"../f.txt", false},
                     {"f.txt", true}};
  for (const Case& c : cases) {
    // Each case starts a new session under the same id, which works because the Release at the end
    // of the loop ended the one before.
    Run(CX::kImportReset, reset);
    Run(CX::kImportAddDDInfo, std::string(R"({"importid": "7", "id": "s7", "ddinfo": [{"n": ")") + c.name + R"(", "s": 7}]})");
    CX::CommonImport* session = Session("7");
    ASSERT_NE(session, nullptr);
    {
      Monitoring::MonTransaction transaction(0, cx_->GetWsContext(), nullptr);
      // The start turns the description into items; the dropped files are matched to them by the
      // next call.
      session->ImportStart(transaction, AnsiStr("s7"));
    }
    Run(CX::kImportDDAddFiles, R"({"importid": "7", "id": "s7", "basedir": ")" + TreeJson(drop) + R"("})");
    EXPECT_EQ(!session->HasFailed(), c.taken) << c.name << " " << TS(session->result.message) << " roots "
                                              << session->sourceItems.size() << " drop " << TS(session->dropFolder);
    // A refused name fails with its own code, so another failure of the import cannot pass for it.
    if (!c.taken) {
      EXPECT_EQ(session->result.result, E_ACCESSDENIED) << c.name;
    }
    if (c.taken) {
      EXPECT_EQ(TS(session->dropFolder), drop);
      ASSERT_EQ(session->sourceItems.size(), 1u);
      EXPECT_EQ(TS(session->sourceItems[0]->path), drop + "\\f.txt");
      // The folder goes with the session.
      session->AnswerAndEnd();
    }
    session->Release();
  }
  // Once removed by the page, the folder is no drop folder any more.
  Run(CX::kImportDDDelete, R"({"basedir": ")" + TreeJson(drop) + R"("})");
  EXPECT_FALSE(cx_->GetImportDDFiles().IsPrepared(AnsiStr(drop.c_str())));
}

// Follows a request that never gets on its way: the import must fail, answer the page once, give
// back what it had counted for the request and leave its id free.
TEST_F(ImportTreeContext, ARefusedSubmissionAnswersThePageWithItsFailureAndFreesTheKey) {
  const std::string folder = TreeFolder("refused");
  TreeWrite(folder + "/a.txt", "a");
  const std::string reset = R"({"id": "8", "secureid": "s8", "jsin": "app.cb", "davurl": "https://127.0.0.1:9/dav/o[w-s]/"})";
  Run(CX::kImportReset, reset);
  Run(CX::kImportAdd, R"({"importid": "8", "id": "s8", "source": ")" + TreeJson(folder) + R"(/a.txt"})");
  CX::CommonImport* session = Session("8");
  ASSERT_NE(session, nullptr);
  // Clears what came before, so the single message expected below is the answer to the import
  // call.
  TreeCopyWindow::received.clear();
  CX::SetHttpOperationStartFails(true);
  Run(CX::kImport, R"({"importid": "8", "id": "s8"})");
  // The switch holds for the whole process, so it is put back before the first expectation can end
  // the test.
  CX::SetHttpOperationStartFails(false);
  EXPECT_TRUE(session->HasFailed());
  // No answer will ever arrive for this request, so its matcher slot and its pending match have to
  // be given back on the failing path itself.
  EXPECT_EQ(session->MatcherSlotsInUse(), 0);
  EXPECT_EQ(session->pendingMatches.load(), 0);
  ASSERT_EQ(TreeCopyWindow::received.size(), 1u);
  EXPECT_NE(TreeCopyWindow::received[0].find("\"retok\":false"), std::string::npos) << TreeCopyWindow::received[0];
  session->Release();
  // The count is taken after the Release, when this test no longer holds the session.
  EXPECT_EQ(cx_->CountImports(), 0u);
  // The key is free: a new reset is taken without text 17.
  TreeCopyWindow::received.clear();
  Run(CX::kImportReset, reset);
  // A reset that is accepted sends the page nothing, so an empty list means it was not refused.
  EXPECT_TRUE(TreeCopyWindow::received.empty());
  EXPECT_EQ(cx_->CountImports(), 1u);
}

}  // namespace

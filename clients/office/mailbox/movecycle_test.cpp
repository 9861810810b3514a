// The move box's cycle in the stand-in Outlook on the manual clock: folders connected by request 604
// with their stash folders, new mails moved from the top into the stash and recorded, the desktop
// client (qivpeer) told and its move worker's run finishing them, the yield rule, the state files
// worked off, the boxes loaded from the registry and connections ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/extension/sinkclasses.h"
#include "clients/office/mailbox/mapimove.h"
#include "plat/addin.h"
#include "plat/clock.h"
#include "plat/hostpath.h"
#include "plat/mapi.h"
#include "plat/office.h"
#include "plat/variant.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

const bool g_cyclePlaces = (plattest::PrivatePlaces(), true);

std::mutex g_cyLock;
std::condition_variable g_cySeen;
std::vector<std::string> g_cyLines;

bool CyRecord(const char* line) {
  {
    std::lock_guard<std::mutex> hold(g_cyLock);
    g_cyLines.emplace_back(line);
  }
  g_cySeen.notify_all();
  return true;
}
size_t CyTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_cyLock);
  size_t n = 0;
  for (const std::string& l : g_cyLines) n += l.find(part) != std::string::npos;
  return n;
}
// The lines holding part, in order.
std::vector<std::string> CyLinesWith(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_cyLock);
  std::vector<std::string> out;
  for (const std::string& l : g_cyLines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}
// Until count lines hold part: the handling of a message another process posted.
void CyAwait(const std::string& part, size_t count) {
  std::unique_lock<std::mutex> hold(g_cyLock);
  g_cySeen.wait(hold, [&] {
    size_t n = 0;
    for (const std::string& l : g_cyLines) n += l.find(part) != std::string::npos;
    return n >= count;
  });
}

std::string CyHost(const AnsiStr& path) { return QivTest::ResolvedHostPath(path.GetStr()); }
std::string CyRead(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string CyUtf8(const std::u16string& text) { return QivGuiBase::AnsiStr(QivGuiBase::WideStr(text.c_str())).GetStr(); }

bool CyPeerLine(cxtest::ToolProcess& peer, const std::string& part) {
  std::string line;
  while (peer.ReadLine(line))
    if (line.rfind(part, 0) == 0) return true;
  return false;
}

class CyObject final : public MapiMove {};

const char kCyHref[] = "https://cycle.example.test/";
const char kCyUser[] = "anna";

class MoveCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cyclePlaces);
    QivPlat::ManualClock::Install();
    {
      std::lock_guard<std::mutex> hold(g_cyLock);
      g_cyLines.clear();
    }
    QivGuiTrace::TraceSetStrHandler(&CyRecord);
    QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr(kCyHref), AnsiStr(kCyUser));
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr(kCyUser)));
    key.Reduce();
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainHref"), AnsiStr(kCyHref)));
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainName"), AnsiStr("Cycle")));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    hosts_->WriteMessageFiles(true);
    box_ = hosts_->AddMailFolder(6, u"Offers");
    ASSERT_NE(box_, 0);
    Monitoring::MonTransaction::Init();
    ASSERT_TRUE(MapiMove::RegisterSink());
    Connect();
  }
  void TearDown() override {
    if (HasFailure()) {
      std::lock_guard<std::mutex> hold(g_cyLock);
      for (const std::string& l : g_cyLines) fprintf(stderr, "trace: %s\n", l.c_str());
    }
    Disconnect();
    std::error_code ignored;
    if (!data_.empty()) std::filesystem::remove_all(data_, ignored);
    hosts_.reset();
    QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivPlat::ManualClock::Uninstall();
  }
  void Connect() {
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Outlook);
      move_ = new CyObject;
      ASSERT_TRUE(SUCCEEDED(static_cast<IDTExtensibility2*>(move_)->OnConnection(application, ext_cm_AfterStartup,
                                                                                   nullptr, nullptr)));
      application->Release();
    });
  }
  void Disconnect() {
    if (hosts_ == nullptr || move_ == nullptr) return;
    hosts_->Run([&] {
      static_cast<IDTExtensibility2*>(move_)->OnDisconnection(ext_dm_UserClosed, nullptr);
      static_cast<IDTExtensibility2*>(move_)->Release();
    });
    move_ = nullptr;
  }
  // The box of the user context with a new record of the folder; its position.
  unsigned Record(LONG folder, const std::u16string& name) {
    unsigned position = 0;
    hosts_->Run([&] {
      if (move_->GetBoxes().empty()) {
        move_->GetBoxes().emplace_back();
        move_->GetBoxes().back().Initialize(AnsiStr(kCyHref), AnsiStr(kCyUser));
      }
      BoxContext& box = move_->GetBoxes().front();
      data_ = CyHost(box.dataDirectory.GetName());
      AnsiStr error;
      ASSERT_TRUE(box.Prepare(error, AnsiStr(CyUtf8(Hosts::FolderEntryId(folder)).c_str()),
                              AnsiStr(CyUtf8(Hosts::StoreId()).c_str()), position, AnsiStr(CyUtf8(name).c_str())))
          << error.GetStr();
    });
    return position;
  }
  // The connection request as the desktop client sends it; the window's answer.
  LRESULT Request(const std::string& text) {
    LRESULT answer = -1;
    hosts_->Run([&] {
      std::string data = text;
      COPYDATASTRUCT block{MapiMove::kConnectNode, static_cast<DWORD>(data.size() + 1), data.data()};
      answer = SendMessageW(move_->GetSinkWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
    });
    return answer;
  }
  static std::string Source(LONG folder, const std::string& store) {
    return "\"{\\\"entryId\\\":\\\"" + CyUtf8(Hosts::FolderEntryId(folder)) + "\\\",\\\"storeId\\\":\\\"" + store +
           "\\\"}\"";
  }
  // A folder connected to the workspace through the request; its record's position.
  unsigned Connected(LONG folder, const std::u16string& name, const std::string& target = "{\\\"wsid\\\":\\\"W7\\\"}") {
    const unsigned position = Record(folder, name);
    EXPECT_EQ(Request("\"\" \"\" " + Source(folder, CyUtf8(Hosts::StoreId())) + " \"" + target + "\""), 0);
    return position;
  }
  void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    hosts_->Run([&] { SendMessageW(move_->GetSinkWindow(), message, wParam, lParam); });
  }
  BoxContext& Box() { return move_->GetBoxes().front(); }
  std::filesystem::path Dir(unsigned position) { return CyHost(Box().folders[position].stateDirectory.GetName()); }
  std::string Stash() {
    std::string name;
    hosts_->Run([&] { name = MapiMove::GetStashNodeName(Box()).GetStr(); });
    return name;
  }
  // The made folder of that name below the parent, 0 when there is none.
  LONG Child(LONG parent, const std::string& name) {
    for (LONG f = 1; f <= 0xFF; ++f)
      if (CyUtf8(hosts_->NameOf(f)) == name && hosts_->ParentOf(f) == parent) return f;
    return 0;
  }
  std::vector<std::string> Files(unsigned position, const std::string& end) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(Dir(position))) {
      const std::string name = e.path().filename().string();
      if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) out.push_back(name);
    }
    return out;
  }
  // The move worker's hand-back of every mail it was given.
  void StoreAll(unsigned position) {
    for (const std::string& meta : Files(position, ".meta")) {
      const std::string done = meta.substr(0, meta.size() - 5) + ".done";
      ASSERT_EQ(std::rename((Dir(position) / meta).c_str(), (Dir(position) / done).c_str()), 0);
    }
  }

  std::unique_ptr<Hosts> hosts_;
  LONG box_ = 0;
  CyObject* move_ = nullptr;
  std::string data_;
};

TEST_F(MoveCycle, TheConnectionRequestIsRefusedUnlessItNamesAKnownSourceAndATarget) {
  const std::string store = CyUtf8(Hosts::StoreId());
  const struct {
    std::string text;
    std::string traced;
  } refused[] = {
      {"\"\" \"\" \"\" \"{\\\"wsid\\\":\\\"W1\\\"}\"", "|MOVE| ERROR! |connection refused|no source|"},
      {"\"\" \"\" " + Source(box_, store) + " \"\"", "|MOVE| ERROR! |connection refused|no target|"},
      {"\"\" \"\" " + Source(box_, store), "|MOVE| ERROR! |connection refused|no target|"},
      {"\"\" \"\" " + Source(box_, "") + " \"{\\\"wsid\\\":\\\"W1\\\"}\"", "|MOVE| ERROR! |invalid source|empty storeId|"},
      {"\"\" \"\" \"{\" \"{\\\"wsid\\\":\\\"W1\\\"}\"", "|MOVE| ERROR! |invalid source|"},
      {"\"\" \"\" " + Source(box_, store) + " \"{\\\"wsname\\\":\\\"N\\\"}\"", "|MOVE| ERROR! |invalid target|missing wsid|"},
      {"\"\" \"\" " + Source(box_, store) + " \"{\\\"wsid\\\":\\\"W1\\\"}\"", "|MOVE| ERROR! |missing|source folder|"},
      {"\"/no/such/dir\" \"\" \"\" \"{\\\"wsid\\\":\\\"W1\\\"}\"", "|MOVE| ERROR! |missing|/no/such/dir|"},
  };
  for (const auto& c : refused) {
    const size_t before = CyTraced(c.traced);
    EXPECT_EQ(Request(c.text), 0) << c.text;
    EXPECT_EQ(CyTraced(c.traced), before + 1) << c.text;
  }
  EXPECT_EQ(CyTraced("|MOVE| ERROR! |connection refused|no source|"), 1u) << "only a lone target lacks its source";
}

TEST_F(MoveCycle, AConnectionWritesItsWorkspaceMakesTheStashAndConnectingAgainRewritesIt) {
  const unsigned position = Connected(box_, u"Offers");
  std::string folder = CyRead(Dir(position) / "this.folder");
  EXPECT_NE(folder.find("\"wsid\":\"W7\""), std::string::npos) << folder;
  EXPECT_NE(folder.find("\"wsname\":\"W7\""), std::string::npos) << "the name defaults to the id: " << folder;
  EXPECT_NE(folder.find("\"wsenc\":false"), std::string::npos) << folder;
  EXPECT_NE(folder.find("\"connecting\":true"), std::string::npos) << folder;
  const LONG stash = Child(box_, Stash());
  EXPECT_NE(stash, 0) << "the stash folder is made in the box folder";
  hosts_->Run([&] {
    EXPECT_TRUE(Box().folders[position].IsConnected());
    EXPECT_NE(Box().folders[position].leafSink, nullptr);
    EXPECT_NE(move_->GetCheckTimer(), 0u);
    AnsiStr error;
    ASSERT_TRUE(Box().folders[position].ConcludeConnection(error));
  });
  // By its state directory this time, with a name and the encryption flag.
  std::string dir;
  for (const char c : std::string(Box().folders[position].stateDirectory.GetName().GetStr())) {
    if (c == '\\' || c == '"') dir += '\\';
    dir += c;
  }
  EXPECT_EQ(Request("\"" + dir + "\" \"x\" \"\" \"{\\\"wsid\\\":\\\"W8\\\",\\\"wsenc\\\":true,\\\"wsname\\\":\\\"Deals\\\"}\""),
            0);
  folder = CyRead(Dir(position) / "this.folder");
  EXPECT_NE(folder.find("\"wsid\":\"W8\""), std::string::npos) << folder;
  EXPECT_NE(folder.find("\"wsname\":\"Deals\""), std::string::npos) << folder;
  EXPECT_NE(folder.find("\"wsenc\":true"), std::string::npos) << folder;
  EXPECT_NE(folder.find("\"connecting\":true"), std::string::npos) << folder;
  EXPECT_EQ(Child(box_, Stash()), stash) << "the stash is found again, not made twice";
  EXPECT_STREQ(Box().folders[position].wsname.GetStr(), "Deals");
}

TEST_F(MoveCycle, AStashThatTheBoxFolderRefusesIsMadeInItsServerCopy) {
  ASSERT_TRUE(hosts_->FailOutlook("Folders.Add", E_FAIL, 1, 0, u"The folder cannot be created."));
  std::vector<ULONG> openings = hosts_->StoreOpenings();  // the identification of Deleted Items
  Connected(box_, u"Offers");
  openings.push_back(MAPI_BEST_ACCESS | MAPI_NO_CACHE);
  EXPECT_EQ(CyTraced("|MOVE| ERROR! |failed to create node " + Stash()), 1u);
  EXPECT_EQ(CyTraced("|MOVE| ERROR! |failed to open server based node"), 0u);
  EXPECT_NE(Child(box_, Stash()), 0) << "made in the server copy";
  EXPECT_EQ(hosts_->StoreOpenings(), openings) << "opened once more, past the local cache";
}

TEST_F(MoveCycle, GoneKeepsTheRenamedStashAndDropDeletesItOnlyWhenEmpty) {
  const LONG kept = hosts_->AddMailFolder(6, u"Kept");
  const LONG empty = hosts_->AddMailFolder(6, u"Empty");
  const LONG full = hosts_->AddMailFolder(6, u"Full");
  const unsigned k = Connected(kept, u"Kept");
  const unsigned e = Connected(empty, u"Empty");
  const unsigned f = Connected(full, u"Full");
  const std::string stash = Stash();
  const std::string dropped = "\xE2\x97\x8F " + stash.substr(4);
  const std::string waiting = hosts_->AddMail(Child(full, stash), u"Still waiting");
  std::vector<std::filesystem::path> dirs{Dir(k), Dir(e), Dir(f)};
  std::ofstream(dirs[0] / "this.gone").put('\n');
  std::ofstream(dirs[1] / "this.drop").put('\n');
  std::ofstream(dirs[2] / "this.drop").put('\n');
  Send(WM_TIMER, MapiMove::kCycleTimer);
  EXPECT_NE(Child(kept, dropped), 0) << "gone: renamed and kept";
  EXPECT_EQ(Child(kept, stash), 0);
  EXPECT_EQ(Child(empty, dropped), 0) << "dropped and empty: deleted";
  EXPECT_EQ(Child(empty, stash), 0);
  const LONG held = Child(full, dropped);
  EXPECT_NE(held, 0) << "a stash still holding mails stays, renamed";
  EXPECT_EQ(hosts_->FolderOf(waiting), held);
  for (const auto& dir : dirs) EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  EXPECT_EQ(CyTraced("kept, it still holds items|"), 1u);
  hosts_->Run([&] {
    for (const BoxFolder& record : Box().folders) EXPECT_FALSE(record.IsConnected());
  });
}

TEST_F(MoveCycle, FiveMailsAreTakenFromTheTopTheClientIsToldAndItsRunFinishesThem) {
  const unsigned position = Connected(box_, u"Offers");
  std::vector<std::string> mails;
  for (int i = 1; i <= 5; ++i) mails.push_back(hosts_->AddMail(box_, u"Mail " + std::u16string(1, u'0' + i)));
  cxtest::ToolProcess peer(QIVPEER_TOOL, {std::string(KroBase::GetCXClassName().GetStr()) + "=" + kCyHref + "|" + kCyUser});
  ASSERT_TRUE(CyPeerLine(peer, "ready"));

  Send(MapiMove::kItemAdded);
  const std::vector<std::string> seen = CyLinesWith("|MOVE| <seen> |");
  ASSERT_EQ(seen.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(seen[i].find("|000" + std::to_string(5 - i) + "|Mail " + std::to_string(5 - i) + "|"), std::string::npos)
        << seen[i];
  const LONG stash = Child(box_, Stash());
  for (const std::string& mail : mails) EXPECT_EQ(hosts_->FolderOf(mail), stash);
  EXPECT_EQ(Files(position, ".save").size(), 5u);
  hosts_->Run([&] { EXPECT_EQ(Box().total, 5); });

  // The timer cycle saves them for the move worker and tells the client how many there are.
  Send(WM_TIMER, MapiMove::kCycleTimer);
  EXPECT_EQ(Files(position, ".meta").size(), 5u);
  ASSERT_TRUE(CyPeerLine(peer, "posted 0 1119 5"));
  hosts_->Run([&] { EXPECT_EQ(Box().total, 0); });

  StoreAll(position);
  const std::string late = hosts_->AddMail(box_, u"Late");
  const std::string sink(SinkClassName(kWindowMove).GetStr());
  ASSERT_TRUE(peer.Send("post " + sink + " 1121 0"));
  ASSERT_TRUE(CyPeerLine(peer, "sent 1121 0"));
  CyAwait("|MOVE| <done> |", 5);
  EXPECT_EQ(hosts_->FolderOf(late), box_) << "a run that stored nothing prepares no folder";
  hosts_->Run([&] { EXPECT_FALSE(move_->IsForced()); });
  for (const std::string& mail : mails) EXPECT_NE(hosts_->FolderOf(mail), stash);
  EXPECT_TRUE(Files(position, ".done").empty());
  EXPECT_TRUE(Files(position, ".msg").empty());

  ASSERT_TRUE(peer.Send("post " + sink + " 1121 3"));
  ASSERT_TRUE(CyPeerLine(peer, "sent 1121 3"));
  CyAwait("|MOVE| <seen> |", 6);
  EXPECT_EQ(hosts_->FolderOf(late), stash) << "a run that stored items prepares every connected folder";
  hosts_->Run([&] {
    EXPECT_FALSE(move_->IsForced());
    EXPECT_NE(move_->GetCycleTimer(), 0u);
  });
  ASSERT_TRUE(peer.Send("quit"));
  peer.Wait();
}

TEST_F(MoveCycle, APreparationPastTwoSecondsStopsBeforeTheNextMailAndLeavesTheRest) {
  const LONG quiet = hosts_->AddMailFolder(6, u"Quiet");
  Connected(quiet, u"Quiet");
  const unsigned position = Connected(box_, u"Offers");
  // The first timer cycle after the start looks at every folder and clears the force flag.
  Send(WM_TIMER, MapiMove::kCycleTimer);
  EXPECT_EQ(CyTraced("|MOVE|no items|{Quiet}"), 1u) << "an empty box folder is looked at and left";
  hosts_->Run([&] { EXPECT_FALSE(move_->IsForced()); });
  std::vector<std::string> mails;
  for (int i = 1; i <= 5; ++i) mails.push_back(hosts_->AddMail(box_, u"Mail " + std::u16string(1, u'0' + i)));
  ASSERT_TRUE(hosts_->DelayOutlook("Items.Item", MapiMove::kYieldMs + 1, 1));
  Send(MapiMove::kRunDone, 0, 1);
  EXPECT_EQ(CyTraced("|MOVE|        |at index|0004| have to yield UI before move 0002 of 0005|"), 1u);
  const LONG stash = Child(box_, Stash());
  EXPECT_EQ(hosts_->FolderOf(mails[4]), stash);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hosts_->FolderOf(mails[i]), box_);
  EXPECT_EQ(Files(position, ".save").size(), 1u);
  hosts_->Run([&] { EXPECT_NE(move_->GetCycleTimer(), 0u); });

  // Later timer cycles leave them; the next mail Outlook adds to the folder has them all taken.
  Send(WM_TIMER, MapiMove::kCycleTimer);
  Send(WM_TIMER, MapiMove::kCycleTimer);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hosts_->FolderOf(mails[i]), box_);
  const std::string arrival = hosts_->AddMail(6, u"Arrival");
  ASSERT_TRUE(hosts_->UserMoveItem(arrival, box_));
  CyAwait("|MOVE| <seen> |", 6);
  for (const std::string& mail : mails) EXPECT_EQ(hosts_->FolderOf(mail), stash);
  EXPECT_EQ(CyTraced("|MOVE|        |at index|"), 1u) << "the second preparation ran whole";
}

TEST_F(MoveCycle, StateFilesAreWorkedOffAndOnlyTheMoveWorkersAreLeftAlone) {
  const unsigned position = Connected(box_, u"Offers");
  const std::string kept = hosts_->AddMail(box_, u"Kept");
  Send(MapiMove::kItemAdded);
  Send(WM_TIMER, MapiMove::kCycleTimer);
  StoreAll(position);
  const std::filesystem::path dir = Dir(position);
  std::ofstream(dir / "{Busy}.msg.meta") << "{}";
  std::ofstream(dir / "{Busy}.msg") << "mail";
  hosts_->Run([&] {
    QivGuiBase::KVMap gone;
    gone.Set(AnsiStr("name"), QivGuiBase::Val(AnsiStr("Gone")));
    gone.Set(AnsiStr("data"), QivGuiBase::Val(AnsiStr("{Gone}.msg")));
    gone.Set(AnsiStr("entryId"), QivGuiBase::Val(AnsiStr("EF-not-there")));
    AnsiStr error;
    ASSERT_TRUE(Box().folders[position].KeepState(error, gone, AnsiStr("{Gone}.msg.done")));
  });
  std::ofstream(dir / "{Gone}.msg") << "mail";
  ASSERT_TRUE(hosts_->FailOutlook("MailItem.Delete", E_FAIL, 1, 0, u"The item cannot be deleted."));
  cxtest::ToolProcess peer(QIVPEER_TOOL, {std::string(KroBase::GetCXClassName().GetStr()) + "=" + kCyHref + "|" + kCyUser});
  ASSERT_TRUE(CyPeerLine(peer, "ready"));
  const std::string busy = CyRead(dir / "{Busy}.msg.meta");

  Send(WM_TIMER, MapiMove::kCycleTimer);
  EXPECT_EQ(CyTraced("|MOVE| ERROR! |failed to access {Gone}.msg.done|"), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "{Gone}.msg.done")) << "purged all the same";
  EXPECT_FALSE(std::filesystem::exists(dir / "{Gone}.msg"));
  EXPECT_EQ(Files(position, ".done").size(), 1u) << "the undeletable mail keeps its files";
  EXPECT_EQ(hosts_->FolderOf(kept), Child(box_, Stash()));
  EXPECT_EQ(CyRead(dir / "{Busy}.msg.meta"), busy);
  ASSERT_TRUE(CyPeerLine(peer, "posted 0 1119 0")) << "waiting files with nothing new still wake the client";

  Send(WM_TIMER, MapiMove::kCycleTimer);
  EXPECT_TRUE(Files(position, ".done").empty()) << "taken again in the next cycle";
  EXPECT_EQ(CyRead(dir / "{Busy}.msg.meta"), busy);
  hosts_->Run([&] { EXPECT_FALSE(Box().clientStarted) << "no context is started for a total of 0"; });
  ASSERT_TRUE(peer.Send("quit"));
  peer.Wait();
}

TEST_F(MoveCycle, TheCurrentUserContextGetsItsBoxOnceAndOnlyWithASelectionApplication) {
  ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr(kCyHref), AnsiStr(kCyUser)));
  Send(MapiMove::kSwitched);
  EXPECT_EQ(CyTraced("|MOVE|top level context not configured|"), 2u) << "no selection application, no box";
  hosts_->Run([&] { EXPECT_TRUE(move_->GetBoxes().empty()); });
  QivGuiBase::Registry config = KroBase::GetCXRegistry(AnsiStr(kCyHref), AnsiStr(kCyUser));
  config.Append(AnsiStr("config"));
  ASSERT_TRUE(config.Write(AnsiStr(""),
                           AnsiStr("QRNVAPP@1.1001:objectselectionconfigs[QRNVAPP@1.1001:objectselectioncontext == 41]."
                                   "QRNVAPP@1.1001:osvappmove"),
                           AnsiStr("QOZ.1.1001.2.777")));
  Send(MapiMove::kSwitched);
  Send(MapiMove::kSwitched);
  EXPECT_EQ(CyTraced("|MOVE|top level context at index 0|"), 2u) << "found again, not added twice";
  hosts_->Run([&] {
    ASSERT_EQ(move_->GetBoxes().size(), 1u);
    EXPECT_STREQ(move_->GetBoxes().front().configuredApp.GetStr(), "QOZ.1.1001.2.777");
    unsigned index = 7;
    EXPECT_FALSE(move_->AppendContext(AnsiStr(), index));
  });
}

TEST_F(MoveCycle, BoxesLoadFromTheRegistryAndOnlyEvidenceDropsAFoldersState) {
  QivGuiBase::Registry config = KroBase::GetCXRegistry(AnsiStr(kCyHref), AnsiStr(kCyUser));
  const LONG trashed = hosts_->AddMailFolder(6, u"Trashed");
  const LONG offline = hosts_->AddMailFolder(6, u"Offline");
  const LONG unconnected = hosts_->AddMailFolder(6, u"Plain");
  const unsigned a = Connected(box_, u"Offers");
  const unsigned b = Connected(trashed, u"Trashed");
  const unsigned c = Connected(offline, u"Offline");
  const unsigned d = Record(unconnected, u"Plain");
  const unsigned e = Record(unconnected, u"Broken");
  std::vector<std::filesystem::path> dirs{Dir(a), Dir(b), Dir(c), Dir(d), Dir(e)};
  std::ofstream(dirs[4] / "this.folder") << "{";
  // The store of "Offline" is not there at this start: its folder is not found.
  {
    std::string text = CyRead(dirs[2] / "this.folder");
    const std::string id = CyUtf8(Hosts::FolderEntryId(offline));
    text.replace(text.find(id), id.size(), "EF-offline");
    std::ofstream(dirs[2] / "this.folder", std::ios::binary) << text;
  }
  Disconnect();
  ASSERT_TRUE(hosts_->UserMoveFolder(trashed, 3));
  Connect();
  hosts_->Run([&] {
    ASSERT_EQ(move_->GetBoxes().size(), 1u);
    const BoxContext& box = move_->GetBoxes().front();
    ASSERT_EQ(box.folders.size(), 2u);
    EXPECT_TRUE(box.folders[0].IsConnected());
    EXPECT_NE(box.folders[0].leafSink, nullptr) << "a connected folder hears its new mails";
    EXPECT_FALSE(box.folders[1].IsConnected());
    EXPECT_EQ(box.folders[1].leafSink, nullptr);
    EXPECT_NE(move_->GetCycleTimer(), 0u);
  });
  EXPECT_TRUE(std::filesystem::exists(dirs[0]));
  EXPECT_FALSE(std::filesystem::exists(dirs[1])) << "a folder in Deleted Items loses its state";
  EXPECT_TRUE(std::filesystem::exists(dirs[2] / "this.folder")) << "a missing store is no evidence";
  EXPECT_TRUE(std::filesystem::exists(dirs[3]));
  EXPECT_FALSE(std::filesystem::exists(dirs[4])) << "an unreadable record goes";
  EXPECT_EQ(CyTraced("|MOVE|        |unconnected folder seen|"), 1u);
  EXPECT_EQ(CyTraced("|MOVE|        |deleted folder seen|"), 1u);
  EXPECT_EQ(CyTraced("|MOVE| ERROR! |missing node {Offline}"), 1u);

  // At the next start the store is back and the connection is taken up again.
  {
    std::string text = CyRead(dirs[2] / "this.folder");
    text.replace(text.find("EF-offline"), 10, CyUtf8(Hosts::FolderEntryId(offline)));
    std::ofstream(dirs[2] / "this.folder", std::ios::binary) << text;
  }
  Disconnect();
  Connect();
  hosts_->Run([&] { EXPECT_EQ(move_->GetBoxes().front().folders.size(), 3u); });
  (void)config;
}

}  // namespace

namespace {

TEST(MoveConnectionRequest, ValuesAreQuotedWithBackslashEscapesAndTheTargetsDefaultsFilledIn) {
  ConnectionRequest request;
  AnsiStr what, detail;
  ASSERT_TRUE(ReadConnectionRequest(
      AnsiStr("\"C:\\\\data\\\\us\\\\[1]\" \"x\" \"\" \"{\\\"wsid\\\":\\\"W2\\\",\\\"wsname\\\":\\\"\\\"}\""), request,
      what, detail))
      << what.GetStr() << detail.GetStr();
  EXPECT_STREQ(request.directory.GetStr(), "C:\\data\\us\\[1]");
  EXPECT_EQ(request.entryId.GetLen(), 0u);
  EXPECT_STREQ(request.workspace.GetStr(), "W2");
  EXPECT_STREQ(request.workspaceName.GetStr(), "W2") << "an empty name is the id";
  EXPECT_FALSE(request.encrypted);
  ASSERT_TRUE(ReadConnectionRequest(
      AnsiStr("\"\" \"\" \"{\\\"entryId\\\":\\\"EF1\\\",\\\"storeId\\\":\\\"S1\\\"}\" \"{\\\"wsid\\\":\\\"W1\\\",\\\"wsenc\\\":true}\""),
      request, what, detail));
  EXPECT_STREQ(request.entryId.GetStr(), "EF1");
  EXPECT_STREQ(request.storeId.GetStr(), "S1");
  EXPECT_TRUE(request.encrypted);
  EXPECT_FALSE(ReadConnectionRequest(AnsiStr("\"\" \"\" \"{\\\"entryId\\\":\\\"EF1\\\"}\" \"{\\\"wsid\\\":\\\"W1\\\"}\""),
                                     request, what, detail));
  EXPECT_STREQ(what.GetStr(), "invalid source");
  EXPECT_STREQ(detail.GetStr(), "missing storeId");
}

}  // namespace

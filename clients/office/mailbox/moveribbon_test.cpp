// The move box's folder context menu over the stand-in Outlook's folders: which folders offer
// "Blink" and "Bhtml", their labels, and a click that refuses a folder in Deleted Items or prepares
// a folder record and opens the target selection through the client UI process's stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/testing/tracelines.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/office/mailbox/mapimove.h"
#include "plat/addin.h"
#include "plat/hostpath.h"
#include "plat/office.h"
#include "plat/variant.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

const bool g_ribbonPlaces = (plattest::PrivatePlaces(), true);

size_t RbTraced(const std::string& part) { return cxtest::CountTraceLines(part); }

std::string RbHost(const AnsiStr& path) { return QivTest::ResolvedHostPath(path.GetStr()); }

std::string RbRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message boxes shown so far: without a user they go to the event log.
size_t RbBoxes(const std::string& text) {
  size_t n = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(plattest::PrivatePlaces().home + "/eventlog", ignored)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
  }
  return n;
}

std::string RbEventLog() {
  std::string all;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(plattest::PrivatePlaces().home + "/eventlog", ignored))
    all += RbRead(entry.path().string());
  return all;
}

// The quoted values of a captured request, unescaped.
std::vector<std::string> RbArguments(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = line.find('"', at)) != std::string::npos) {
    std::string value;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      value += line[at];
    }
    out.push_back(value);
    ++at;
  }
  return out;
}

// The query of an address as name=value pairs in order, unescaped.
std::vector<std::string> RbQuery(const std::string& address) {
  std::vector<std::string> out;
  const size_t mark = address.find('?');
  if (mark == std::string::npos) return out;
  std::string current;
  const std::string rest = address.substr(mark + 1) + "&";
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '&') {
      out.push_back(current);
      current.clear();
    } else if (rest[i] == '%' && i + 2 < rest.size()) {
      current += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      current += rest[i] == '+' ? ' ' : rest[i];
    }
  }
  return out;
}

VARIANT RbText(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

IDispatch* RbGet(IDispatch* object, DISPID id, std::vector<VARIANT> arguments) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, nullptr,
                                    nullptr);
  for (VARIANT& v : arguments) VariantClear(&v);
  if (FAILED(hr) || result.vt != VT_DISPATCH) return nullptr;
  return result.pdispVal;
}

// The processing cycle's calls that a click reaches, recorded.
class RbLater final : public MoveBoxLater {
 public:
  std::vector<std::string> calls;
  bool DropConnection(MapiMove&, const Monitoring::MonTransaction&, BoxFolder&, const AnsiStr& stashName,
                      bool dropped) override {
    calls.push_back(std::string("drop:") + stashName.GetStr() + (dropped ? ":dropped" : ":gone"));
    return true;
  }
};

class RbObject final : public MapiMove {};

const char kRbHref[] = "https://ribbon.example.test/";
const char kRbUser[] = "anna";
// 61 characters: the labels show the first 60 and " ...".
const std::string kRbLabel = "Quendrix Document Management of the Example Test Organisation";

class MoveRibbon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_ribbonPlaces);
    ASSERT_EQ(kRbLabel.size(), 61u);
    cxtest::ClearTraceLines();
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    SetMoveBoxLater(&later_);
    QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr(kRbHref), AnsiStr(kRbUser));
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr(kRbUser)));
    key.Reduce();
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainHref"), AnsiStr(kRbHref)));
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainName"), AnsiStr(kRbLabel.c_str())));
    ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr(kRbHref), AnsiStr(kRbUser)));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    offers_ = hosts_->AddMailFolder(6, u"Offers");
    old_ = hosts_->AddMailFolder(3, u"Old offers");
    arrow_ = hosts_->AddMailFolder(6, u"\u2192 Filed");
    circle_ = hosts_->AddMailFolder(6, u"\u25CF Dropped");
    ASSERT_NE(circle_, 0);
    ASSERT_TRUE(MapiMove::RegisterSink());
  }
  void TearDown() override {
    if (move_ != nullptr)
      hosts_->Run([&] {
        static_cast<IDTExtensibility2*>(move_)->OnDisconnection(ext_dm_UserClosed, nullptr);
        move_->RemoveSink();
        static_cast<IDTExtensibility2*>(move_)->Release();
      });
    if (appWindow_ != nullptr) DestroyWindow(appWindow_);
    std::error_code ignored;
    if (!dataHost_.empty()) std::filesystem::remove_all(dataHost_, ignored);
    hosts_.reset();
    ui_.reset();
    QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    SetMoveBoxLater(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // The add-in connected to Outlook with the box of the current context.
  void Connect(bool withBox = true) {
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Outlook);
      move_ = new RbObject;
      ASSERT_TRUE(SUCCEEDED(static_cast<IDTExtensibility2*>(move_)->OnConnection(application, ext_cm_AfterStartup,
                                                                                   nullptr, nullptr)));
      application->Release();
      move_->InitTrashIdentity();
    });
    if (!withBox) return;
    move_->GetBoxes().emplace_back();
    move_->GetBoxes().back().Initialize(AnsiStr(kRbHref), AnsiStr(kRbUser));
    move_->GetBoxes().back().configuredApp = AnsiStr("QOZ.1.1001.2.500");
    dataHost_ = RbHost(move_->GetBoxes().back().dataDirectory.GetName());
  }
  BoxContext& Box() { return move_->GetBoxes().back(); }
  // The folder of that number as Outlook hands it to a folder context menu's callbacks; a reference.
  IDispatch* Folder(LONG number) {
    IDispatch* application = hosts_->Application(Host::Outlook);
    IDispatch* space = RbGet(application, 0x110, {RbText(u"MAPI")});
    application->Release();
    const std::u16string entry = Hosts::FolderEntryId(number), store = Hosts::StoreId();
    IDispatch* folder = RbGet(space, 0x2108, {RbText(entry.c_str()), RbText(store.c_str())});
    space->Release();
    return folder;
  }
  bool Visible(LONG number, const char* id = "Blink") {
    bool visible = false;
    hosts_->Run([&] {
      IDispatch* folder = Folder(number);
      ASSERT_NE(folder, nullptr);
      visible = move_->GetControlState(AnsiStr(id), AnsiStr(), folder, QivTP::ComAddIn::kStateVisible);
      folder->Release();
    });
    return visible;
  }
  std::string Label(LONG number, const char* id = "Blink") {
    std::string label;
    hosts_->Run([&] {
      IDispatch* folder = Folder(number);
      ASSERT_NE(folder, nullptr);
      label = AnsiStr(move_->GetControlText(AnsiStr(id), AnsiStr(), folder, QivTP::ComAddIn::kTextLabel)).GetStr();
      folder->Release();
    });
    return label;
  }
  void Click(LONG number, const char* id = "Blink") {
    hosts_->Run([&] {
      IDispatch* folder = Folder(number);
      ASSERT_NE(folder, nullptr);
      EXPECT_TRUE(move_->ButtonAction(AnsiStr(id), folder));
      folder->Release();
    });
  }
  // The text of a row with the box's label cut as the labels show it.
  static std::string WithLabel(int32_t row) {
    std::string text = CX::GetText(row, AnsiStr()).GetStr();
    const size_t at = text.find("%1$s");
    EXPECT_NE(at, std::string::npos) << text;
    return text.replace(at, 4, kRbLabel.substr(0, 60) + " ...");
  }
  // The box's folder record for Outlook's folder of that number.
  BoxFolder& Record(LONG number) {
    AnsiStr error;
    unsigned position = 0;
    const AnsiStr entry(QivGuiBase::WideStr(Hosts::FolderEntryId(number).c_str()));
    const AnsiStr store(QivGuiBase::WideStr(Hosts::StoreId().c_str()));
    EXPECT_TRUE(Box().Prepare(error, entry, store, position, AnsiStr("Offers"))) << error.GetStr();
    return Box().folders[position];
  }
  // The selection application of the box open, with its "source" value.
  void OpenSelection(const AnsiStr& source) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"MoveRibbonSelectionApp";
    RegisterClassW(&wc);
    appWindow_ = CreateWindowExW(0, u"MoveRibbonSelectionApp", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(appWindow_, nullptr);
    QivGuiBase::Registry key(Box().context.GetKey());
    key.Append(AnsiStr("apps"));
    key.Append(KroBase::MakeObjectKey(Box().configuredApp));
    ASSERT_TRUE(key.Write(AnsiStr("window"), AnsiStr("handle"),
                          QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(appWindow_)))));
    ASSERT_TRUE(key.Write(AnsiStr("source"), source));
  }
  size_t StateDirectories() {
    size_t n = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dataHost_ + "/us", ignored)) n += entry.is_directory();
    return n;
  }

  RbLater later_;
  std::unique_ptr<Hosts> hosts_;
  std::unique_ptr<cxtest::ToolProcess> ui_;
  RbObject* move_ = nullptr;
  LONG offers_ = 0, old_ = 0, arrow_ = 0, circle_ = 0;
  HWND appWindow_ = nullptr;
  std::string dataHost_;
};

TEST_F(MoveRibbon, TheFolderContextMenuIsWellFormedForTheExplorerOnly) {
  Connect();
  const std::string xml = AnsiStr(move_->GetUi(0, 0)).GetStr();
  EXPECT_NE(xml.find("<contextMenu idMso='ContextMenuFolder'><button id='Bhtml' insertAfterMso='DeleteAll'"),
            std::string::npos)
      << xml;
  EXPECT_LT(xml.find("id='Bhtml'"), xml.find("id='Blink'"));
  char pattern[] = "/tmp/qiv-moveui-XXXXXX.xml";
  const int fd = mkstemps(pattern, 4);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
  close(fd);
  EXPECT_EQ(std::system((std::string("xmllint --noout ") + pattern).c_str()), 0);
  std::remove(pattern);
  EXPECT_EQ(move_->GetUi(0, 1).GetLen(), 0u) << "a compose window has no folder menu";
}

TEST_F(MoveRibbon, OutlookTwelveGetsNoContextMenu) {
  hosts_->SetVersion(Host::Outlook, u"12.0.0.6423");
  Connect();
  EXPECT_EQ(move_->GetUi(0, 0).GetLen(), 0u);
  EXPECT_EQ(RbTraced("|MOVE|UI|     |context menu extension requires Outlook 2010 or higher|"), 1u);
}

TEST_F(MoveRibbon, OnlyMailFoldersOutsideDeletedItemsWithPlainNamesAreOffered) {
  Connect();
  const struct {
    LONG folder;
    bool visible;
  } cases[] = {{offers_, true}, {6, true}, {10, false}, {3, false}, {old_, true}, {arrow_, false}, {circle_, false}};
  for (const auto& c : cases) EXPECT_EQ(Visible(c.folder), c.visible) << "folder " << c.folder;
  EXPECT_EQ(RbTraced("|MOVE| ERROR! |folder does not qualify as source|IPM.Contact|"), 1u);
  EXPECT_FALSE(Visible(offers_, "Bhtml")) << "only a connected folder shows its server object";
}

TEST_F(MoveRibbon, WithoutACurrentBoxNoFolderIsOffered) {
  Connect(false);
  EXPECT_FALSE(Visible(offers_));
  EXPECT_EQ(RbTraced("|MOVE|current context not configured|"), 1u);
}

TEST_F(MoveRibbon, TheLabelsNameTheBoxCutToSixtyCharacters) {
  Connect();
  EXPECT_EQ(Label(offers_), WithLabel(582));
  BoxFolder& record = Record(offers_);
  OpenSelection(record.stateDirectory.GetName());
  EXPECT_EQ(Label(offers_), WithLabel(583)) << "the selection is open for this folder";
  DestroyWindow(appWindow_);
  appWindow_ = nullptr;
  record.wsid = AnsiStr("QOZ.1.7");
  EXPECT_EQ(Label(offers_), WithLabel(584));
  EXPECT_TRUE(Visible(offers_, "Bhtml"));
  EXPECT_EQ(Label(offers_, "Bhtml"), "Show in Zorel Web Client");
  // The server object in the web client: the browser's start is traced before it is looked for, and
  // none is found on this search path.
  const char* path = std::getenv("PATH");
  const std::string savedPath = path != nullptr ? path : "";
  setenv("PATH", "/nonexistent", 1);
  Click(offers_, "Bhtml");
  setenv("PATH", savedPath.c_str(), 1);
  const std::string url = KroBase::MakeShowWsidUrl(AnsiStr(kRbHref), AnsiStr("QOZ.1.7"), AnsiStr(), {}).GetStr();
  EXPECT_EQ(url.rfind(kRbHref, 0), 0u);
  EXPECT_EQ(RbTraced("ProcessLog: <SH> executing [" + url + "]"), 1u);
  EXPECT_TRUE(later_.calls.empty());
  Click(offers_);
  ASSERT_EQ(later_.calls.size(), 1u);
  EXPECT_EQ(later_.calls[0], "drop:\xE2\x86\x92 " + kRbLabel + ":dropped") << "a connected folder is disconnected";
}

TEST_F(MoveRibbon, AFolderInDeletedItemsIsRefusedWithItsPlace) {
  std::error_code ignored;
  std::filesystem::remove_all(plattest::PrivatePlaces().home + "/eventlog", ignored);  // the boxes of earlier runs
  Connect();
  ASSERT_TRUE(Visible(old_));
  Click(old_);
  EXPECT_EQ(RbBoxes(std::string("qivgui.message: ") + CX::GetText(595, AnsiStr()).GetStr()), 1u) << RbEventLog();
  // Text 596 with the folder and the trash, its quotes and backslashes escaped for the box.
  std::string content = CX::GetText(596, AnsiStr()).GetStr();
  content.replace(content.find("%1$s"), 4, "Old offers");
  content.replace(content.find("%2$s"), 4, "Deleted Items");
  std::string plain;
  for (char c : content) {
    if (c == '"' || c == '\\') plain += '\\';
    plain += c;
  }
  EXPECT_NE(plain.find("\\\"Old offers\\\""), std::string::npos) << plain;
  EXPECT_EQ(RbTraced("|MOVE|        |refused|" + plain + "|"), 1u);
  EXPECT_EQ(StateDirectories(), 0u) << "nothing is prepared";
}

TEST_F(MoveRibbon, AClickPreparesTheFolderAndOpensTheTargetSelection) {
  ui_ = std::make_unique<cxtest::ToolProcess>(QIVUI_TOOL, std::vector<std::string>{"--answer", "2201=1"});
  ASSERT_NE(ui_->ReadWindow(), nullptr);
  Connect();
  Click(offers_);
  ASSERT_EQ(Box().folders.size(), 1u);
  const BoxFolder& record = Box().folders[0];
  const std::string state = RbRead(RbHost(record.stateDirectory.GetName()) + "/this.folder");
  EXPECT_EQ(state.rfind("\xEF\xBB\xBF{", 0), 0u) << state;
  EXPECT_NE(state.find("\"name\":\"Offers\""), std::string::npos) << state;
  std::string line;
  ASSERT_TRUE(ui_->ReadLine(line));
  ASSERT_EQ(line.rfind("copydata 2201 ", 0), 0u) << line;
  const std::vector<std::string> args = RbArguments(line);
  ASSERT_GE(args.size(), 13u) << line;
  const std::vector<std::string> query = RbQuery(args[4]);
  const std::vector<std::string> expected = {"ax=QOZ.1.1001.1.439303", "venv_app=QOZ.1.1001.2.500",
                                             "venv_objname=Offers", "venv_tpce=1", "venv_osc=41", "venv_osu=move"};
  std::vector<std::string> named;
  for (const std::string& q : query)
    if (q.rfind("ax=", 0) == 0 || q.rfind("venv_", 0) == 0) named.push_back(q);
  EXPECT_EQ(named, expected) << args[4];
  EXPECT_EQ(args[8], record.stateDirectory.GetName().GetStr()) << "the state directory is the source";
  EXPECT_EQ(args[9], "/");
  // A record left half-made while no selection is open is dropped at the next click, and the folder
  // is prepared anew.
  const std::string first = RbHost(record.stateDirectory.GetName());
  std::ofstream(first + "/marker") << "x";
  Click(offers_);
  EXPECT_FALSE(std::filesystem::exists(first + "/marker"));
  EXPECT_EQ(RbTraced("|MOVE| removed "), 1u);
  EXPECT_EQ(StateDirectories(), 1u);
}

}  // namespace

namespace {

TEST_F(MoveRibbon, AnOpenSelectionOfAnotherFolderIsTurnedToTheClickedOne) {
  ui_ = std::make_unique<cxtest::ToolProcess>(QIVUI_TOOL, std::vector<std::string>{"--answer", "2201=1"});
  ASSERT_NE(ui_->ReadWindow(), nullptr);
  Connect();
  OpenSelection(AnsiStr("C:\\elsewhere\\[261229]"));
  Click(offers_);
  ASSERT_EQ(Box().folders.size(), 1u);
  const AnsiStr made = Box().folders[0].stateDirectory.GetName();
  QivGuiBase::Registry key(Box().context.GetKey());
  key.Append(AnsiStr("apps"));
  key.Append(KroBase::MakeObjectKey(Box().configuredApp));
  EXPECT_STREQ(key.Read(AnsiStr("source"), AnsiStr("")).GetStr(), made.GetStr());
  EXPECT_EQ(RbTraced(std::string("|source C:\\elsewhere\\[261229] ==> ") + made.GetStr() +
                     " while move target selection application is active|"),
            1u);
  std::string line;
  ASSERT_TRUE(ui_->ReadLine(line));
  EXPECT_EQ(line.rfind("copydata 2201 ", 0), 0u) << line;
}

}  // namespace

namespace {

TEST_F(MoveRibbon, ABoxReadsItsSelectionApplicationFromItsContextsConfiguration) {
  QivGuiBase::Registry config = KroBase::GetCXRegistry(AnsiStr(kRbHref), AnsiStr(kRbUser));
  config.Append(AnsiStr("config"));
  ASSERT_TRUE(config.Write(AnsiStr(""),
                           AnsiStr("QRNVAPP@1.1001:objectselectionconfigs[QRNVAPP@1.1001:objectselectioncontext == 41]."
                                   "QRNVAPP@1.1001:osvappmove"),
                           AnsiStr("QOZ.1.1001.2.777")));
  BoxContext box;
  box.Initialize(AnsiStr(kRbHref), AnsiStr(kRbUser));
  EXPECT_STREQ(box.configuredApp.GetStr(), "QOZ.1.1001.2.777");
  EXPECT_STREQ(box.context.GetKey().GetPath().GetStr(),
               KroBase::GetCXRegistry(AnsiStr(kRbHref), AnsiStr(kRbUser)).GetPath().GetStr());
  const std::string data = RbHost(box.dataDirectory.GetName());
  EXPECT_EQ(data.substr(data.size() - 5), "/move") << data;
  EXPECT_EQ(RbTraced(std::string("|MOVE| lookup |") + kRbHref + "|" + kRbUser + "| configured app = |QOZ.1.1001.2.777|"),
            1u);
}

}  // namespace

namespace {

TEST_F(MoveRibbon, TheCommandsShowTheCurrentBoxsSuitePicture) {
  Connect();
  IDispatch* picture = nullptr;
  hosts_->Run([&] { EXPECT_EQ(move_->GetControlPict(AnsiStr("Blink"), &picture), S_OK); });
  ASSERT_NE(picture, nullptr);
  picture->Release();
  EXPECT_EQ(RbTraced("|MOVE|UI| img |Blink| loaded"), 1u);
  EXPECT_EQ(move_->GetControlPict(AnsiStr("Blink"), nullptr), E_POINTER);
}

}  // namespace

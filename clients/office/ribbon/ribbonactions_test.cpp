// Ribbon actions as the client UI process receives them: the stand-in qivui captures each
// "UI-AppLoad" request, whose application is the server's login-bind address with the action's
// arguments; and the decryption question through the windowing layer's dialog manager.
#include "clients/office/ribbon/ribbonactions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/office/ribbon/customui.h"
#include "plat/desktop.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using OxAddIn::CustomUI;
using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
namespace fs = std::filesystem;

// The trace handler is a plain function without a fixture to write to, so its lines are kept in a
// static of the program. They outlive a test, which is why SetUp empties them.
std::vector<std::string>& ActionLines() {
  static std::vector<std::string> lines;
  return lines;
}
bool RecordActionLine(const char* line) {
  ActionLines().push_back(line);
  return true;
}
// The searched part may stand anywhere in a line; a caller that wants a whole field passes its
// bars along, as in "|file:/x|".
bool ActionTraced(const std::string& part) {
  for (const std::string& l : ActionLines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The quoted arguments of a captured request, unescaped.
std::vector<std::string> RequestArguments(const std::string& line) {
  // Text outside quotes is skipped. The line `copydata "x\"y" "z"` gives the two values x"y and z.
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = line.find('"', at)) != std::string::npos) {
    std::string value;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      // The character behind a backslash is taken as it stands, so an escaped quote does not end
      // the value. A backslash at the very end of the line has nothing to escape and is kept.
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      value += line[at];
    }
    out.push_back(value);
    // Steps over the closing quote; otherwise the next search would take it for the opening quote
    // of another argument.
    ++at;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters behind the percent sign: "%41" becomes "A", while "%4" at the
    // end of the text stays as it is. The digits must be hexadecimal, since std::stoi throws on
    // text it cannot convert.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The query of an address as names in order and values by name.
struct Query {
  std::string head;
  // Kept beside the map because the map sorts its names and would lose the order in which the
  // arguments were sent.
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
};
Query QueryOf(const std::string& address) {
  Query q;
  const size_t mark = address.find('?');
  q.head = address.substr(0, mark);
  // Without a question mark substr has already copied the whole address into the head, and the
  // names stay empty.
  if (mark == std::string::npos) return q;
  const std::string rest = address.substr(mark + 1);
  size_t at = 0;
  // The comparison includes the size so that an empty last part still counts: "a=1&" gives the
  // names "a" and "".
  while (at <= rest.size()) {
    size_t end = rest.find('&', at);
    if (end == std::string::npos) end = rest.size();
    const std::string pair = rest.substr(at, end - at);
    const size_t eq = pair.find('=');
    // The pair is split before it is unescaped, so an escaped "&" or "=" inside a value does not
    // divide it.
    const std::string name = Unescape(pair.substr(0, eq));
    q.names.push_back(name);
    // A name without "=" gets an empty value. A repeated name stands twice in the names, but its
    // last value replaces the earlier one in the map.
    q.values[name] = eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1));
    at = end + 1;
  }
  return q;
}

// One captured request of the action's call.
struct Sent {
  std::string context;
  std::string address;
  std::vector<std::string> more;  // the number, the five texts, the count
};

// Each test gets a data directory and a UI process of its own. Model fills the directory and
// builds the model, Run sends an action with mostly fixed arguments, and Next reads back one
// captured request.
class RibbonActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to the literal, because mkdtemp writes the generated name over
    // the X characters.
    char pattern[] = "/tmp/qiv-actions-XXXXXX";
    root_ = mkdtemp(pattern);
    ActionLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordActionLine);
    ui_ = std::make_unique<cxtest::ToolProcess>(QIVUI_TOOL, std::vector<std::string>{"--answer", "2201=1"});
    ASSERT_NE(ui_->ReadWindow(), nullptr);
  }
  void TearDown() override {
    // The handler goes first, so that nothing traced while the process is ended or by a later test
    // is added to the lines.
    QivGuiTrace::TraceSetStrHandler(nullptr);
    ui_.reset();
    // With an error code remove_all does not throw, so a directory that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Write(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The slot files all have the same content behind the UTF-8 byte order mark. What a test
    // distinguishes is the path of a slot and the identifier of the control, not the group inside.
    std::ofstream(path, std::ios::binary)
        << "\xEF\xBB\xBF{\"result\": {\"title\": \"T\", \"label\": \"G\", \"controls\": [{\"type\": 11}]}}";
  }
  // A model of the host's identifiers whose TabHome site has every slot of both families.
  std::unique_ptr<CustomUI> Model(int64_t type, int64_t position) {
    const std::string t = std::to_string(type);
    const std::string p = std::to_string(position);
    // The files must be there before Lookup below. For 11 and 2011 they are
    // tpco/11/addto.TabHome/open.json and its siblings, and tpce/2011/addto.TabHome/external.json
    // and its siblings.
    for (const char* slot : {"open", "tracked", "locked", "readonly"}) Write("tpco/" + t + "/addto.TabHome/" + slot + ".json");
    for (const char* slot : {"external", "editmode", "readonly"}) Write("tpce/" + p + "/addto.TabHome/" + slot + ".json");
    auto ui = std::make_unique<CustomUI>(KroBase::WsContext(), KroBase::WsContext(AnsiStr("https://srv.example/"),
                                                                                   AnsiStr("jdoe")));
    ui->typeCount = 1;
    ui->posCount = 1;
    // Kept in the fixture because RunAction is given the identifiers again. Run therefore belongs
    // to the model built last; a test that never calls Model passes two empty arrays.
    typeIds_ = {type};
    posIds_ = {position};
    EXPECT_TRUE(ui->Lookup(QivGuiBase::Directory(AnsiStr(root_.string().c_str())), typeIds_, posIds_, 0, 0));
    ui->Initialize(0, 0);
    return ui;
  }
  // The fixed arguments come back in the checks: the mode 2, "parent-1" and "arg" in the further
  // arguments, and "the-tag" as the tag. The counts behind the selection count are 0.
  HRESULT Run(CustomUI& ui, const char* id, const char* app = "QOZ.1.1001.2.77", const char* selobjects = "",
              uint32_t selcount = 0) {
    return ui.RunAction(typeIds_, posIds_, id, AnsiStr("the-tag"), AnsiStr(app), 2, AnsiStr(""), AnsiStr(selobjects),
                        selcount, 0, 0, 0, 0, 0, AnsiStr("parent-1"), AnsiStr("arg"));
  }
  Sent Next() {
    std::string line;
    // Expectations and not assertions, because an assertion returns without a value and cannot
    // stand in a function that returns one.
    EXPECT_TRUE(ui_->ReadLine(line));
    EXPECT_EQ(line.rfind("copydata 2201 ", 0), 0u) << line;
    const std::vector<std::string> args = RequestArguments(line);
    Sent sent;
    // The further arguments are the seven from index 6 to 12, so thirteen are needed. A shorter
    // request is reported and gives an empty result instead of an access beyond the array.
    if (args.size() < 13) {
      ADD_FAILURE() << line;
      return sent;
    }
    sent.context = args[0];
    sent.address = args[4];
    sent.more.assign(args.begin() + 6, args.end());
    return sent;
  }
  // Whatever comes next is the marker, so nothing was sent before it.
  void ExpectNothingSent(CustomUI& ui) {
    // Requests are read in the order they were sent. Had an earlier call sent one, Next would
    // return that one with "the-tag" instead of "marker". This proves the absence without waiting
    // for a time to pass.
    ASSERT_EQ(ui.RunAction(typeIds_, posIds_, nullptr, AnsiStr("marker"), AnsiStr("QOZ.1"), 0, AnsiStr(), AnsiStr(), 0,
                           0, 0, 0, 0, 0, AnsiStr(), AnsiStr()),
              S_OK);
    EXPECT_EQ(QueryOf(Next().address).values["venv_tag"], "marker");
  }

  fs::path root_;
  std::unique_ptr<cxtest::ToolProcess> ui_;
  std::vector<int64_t> typeIds_;
  std::vector<int64_t> posIds_;
};

TEST_F(RibbonActions, TheNineteenArgumentsGoInTheirOrderBehindTheLoginBinding) {
  auto ui = Model(11, 2011);
  ui->name = WideStr(AnsiStr("Report \xC3\xA4.docx"));
  ui->lockToken = AnsiStr("lock-1");
  ui->serverModifiedAt = AnsiStr("2026-12-01T10:00:00Z");
  ui->file = AnsiStr("/tmp/x.docx");
  ui->extension = AnsiStr("docx");
  // The value of OBJ in this address is what venv_object must carry; a model without an address
  // sends no such argument.
  ui->url = AnsiStr("https://srv.example/qrndav/obj?OBJ=QOZ.1.1001.2.5");
  // The counts 4 to 9 are all different, so two exchanged arguments show up as wrong values. The 6
  // is expected twice, as venv_seldec and as the last of the further arguments.
  ASSERT_EQ(ui->RunAction(typeIds_, posIds_, "byTabHome.E0.1", AnsiStr("tg"), AnsiStr("QOZ.1.1001.2.77"), 2,
                          AnsiStr("st"), AnsiStr(""), 4, 5, 6, 7, 8, 9, AnsiStr("parent-1"), AnsiStr("arg")),
            S_OK);
  const Sent sent = Next();
  EXPECT_EQ(sent.context, "https://srv.example/|jdoe|||||");
  const Query q = QueryOf(sent.address);
  EXPECT_EQ(q.head, "https://srv.example/login/bind");
  // The base's own argument renamed stays where the base had it; the others follow in their order.
  std::vector<std::string> set = q.names;
  // The place of venv_object is left open by taking it out of the comparison. That it is there at
  // all is checked with the values below. The remaining list is compared whole, so an additional
  // argument fails too.
  set.erase(std::remove(set.begin(), set.end(), "venv_object"), set.end());
  EXPECT_EQ(set, (std::vector<std::string>{"ax", "venv_tag", "venv_app", "venv_objname",
                                               "venv_locktoken", "venv_cleanpoint", "venv_tpco", "venv_tpce",
                                               "venv_tpc", "venv_is", "venv_seltags", "venv_selcount", "venv_selenc",
                                               "venv_seldec", "venv_reccount", "venv_attcount", "venv_bodyformat"}))
      << sent.address << " (the empty selection objects are left out)";
  const std::map<std::string, std::string> expected = {
      {"ax", "QOZ.1.1001.1.439303"}, {"venv_tag", "tg"},       {"venv_app", "QOZ.1.1001.2.77"},
      {"venv_object", "QOZ.1.1001.2.5"}, {"venv_objname", "Report \xC3\xA4.docx"}, {"venv_locktoken", "lock-1"},
      {"venv_cleanpoint", "2026-12-01T10:00:00Z"}, {"venv_tpco", "11"}, {"venv_tpce", "2011"}, {"venv_tpc", "11"},
      {"venv_is", "2011"}, {"venv_seltags", "st"}, {"venv_selcount", "4"}, {"venv_selenc", "5"}, {"venv_seldec", "6"},
      {"venv_reccount", "7"}, {"venv_attcount", "8"}, {"venv_bodyformat", "9"}};
  // at() throws for a missing name, so an argument that was left out cannot pass as an empty
  // value.
  for (const auto& [name, value] : expected) EXPECT_EQ(q.values.at(name), value) << name;
  // The number is the application mode, then parent, file, extension, argument, an empty text and
  // the count to hand over decrypted.
  EXPECT_EQ(sent.more, (std::vector<std::string>{"2", "parent-1", "/tmp/x.docx", "docx", "arg", "", "6"}));
}

TEST_F(RibbonActions, TheConfigurationIdentifiersFollowTheControlsFamily) {
  // With 11 and 2011 the X, E and R controls carry both identifiers. With 21 and 2021 an X control
  // carries the position alone and a B control the type alone. The fixed identifiers have rules of
  // their own, and a null or unknown one carries neither.
  const struct {
    int64_t type, position;
    const char* id;
    const char* tpco;
    const char* tpce;
  } cases[] = {
      {11, 2011, "byTabHome.X0.1", "11", "2011"}, {11, 2011, "byTabHome.E0.1", "11", "2011"},
      {11, 2011, "byTabHome.R0.1", "11", "2011"}, {21, 2021, "byTabHome.X0.1", "", "2021"},
      {21, 2021, "byTabHome.B0.1", "21", ""},     {11, 2011, "Bopenbrowse", "11", ""},
      {11, 2011, "Bsavetobrowse", "11", "2011"},  {11, 2011, nullptr, "", ""},
      {11, 2011, "byOther.P0.1", "11", "2011"},  // its site is not found: external family, index 0
      {11, 2011, "zzz", "", ""},
  };
  for (const auto& c : cases) {
    // The slots of the previous row would otherwise remain beside those of the next, such as
    // tpco/11 when the row asks for 21. In the first round there is nothing to remove, which is no
    // error.
    fs::remove_all(root_ / "tpco");
    fs::remove_all(root_ / "tpce");
    auto ui = Model(c.type, c.position);
    ASSERT_EQ(Run(*ui, c.id), S_OK);
    // Not const, because the lookup by index adds an empty value for a missing name. An empty text
    // in the table thus accepts an argument that is empty as well as one left out.
    Query q = QueryOf(Next().address);
    const std::string what = c.id != nullptr ? c.id : "(null)";
    EXPECT_EQ(q.values["venv_tpco"], c.tpco) << c.type << " " << what;
    EXPECT_EQ(q.values["venv_tpce"], c.tpce) << c.type << " " << what;
    EXPECT_EQ(q.values["venv_tpc"], c.tpco) << what;
    EXPECT_EQ(q.values["venv_is"], c.tpce) << what;
  }
}

TEST_F(RibbonActions, SelectedObjectsCountAsOneAndAnExternalDocumentHasNoObject) {
  auto ui = Model(11, 2011);
  // The caller's count of 7 gives way to 1 as soon as selection objects are passed; the second
  // call below, without them, sends the 7.
  ASSERT_EQ(Run(*ui, "byTabHome.P0.1", "QOZ.1.1001.2.77", "QOZ.1.1001.9.9", 7), S_OK);
  Query q = QueryOf(Next().address);
  EXPECT_EQ(q.values["venv_selcount"], "1");
  EXPECT_EQ(q.values["venv_selobjects"], "QOZ.1.1001.9.9");
  // The model has no address here, so the argument must be missing and not merely empty; count()
  // tells the two apart.
  EXPECT_EQ(q.values.count("venv_object"), 0u);
  EXPECT_EQ(q.head, "https://srv.example/login/bind") << "the chosen context's domain is the base";
  ASSERT_EQ(Run(*ui, "byTabHome.P0.1", "QOZ.1.1001.2.77", "", 7), S_OK);
  EXPECT_EQ(QueryOf(Next().address).values["venv_selcount"], "7");
}

TEST_F(RibbonActions, AnApplicationAddressIsSentAsItIsOnlyForHttp) {
  auto ui = Model(11, 2011);
  // A colon as the fifth character marks an address. "http:" and "HTTP:" pass without regard to
  // case, while "https:" has an "s" in that place.
  ASSERT_EQ(Run(*ui, "byTabHome.P0.1", "http://h/x"), S_OK);
  Sent sent = Next();
  EXPECT_EQ(sent.address, "http://h/x");
  // File and extension are empty because this model was given none, and the count is the 0 that
  // Run passes.
  EXPECT_EQ(sent.more, (std::vector<std::string>{"2", "parent-1", "", "", "arg", "", "0"}));
  ASSERT_EQ(Run(*ui, "byTabHome.P0.1", "HTTP:x"), S_OK);
  EXPECT_EQ(Next().address, "HTTP:x");
  // Its fifth character is no colon: an ordinary application of the bind address.
  ASSERT_EQ(Run(*ui, "byTabHome.P0.1", "https://h/x"), S_OK);
  EXPECT_EQ(QueryOf(Next().address).values["venv_app"], "https://h/x");
  // These have the colon in the fifth place behind four other letters, so they are refused and not
  // treated as applications.
  for (const char* refused : {"file:/x", "ftps:x", "java:script"}) {
    ActionLines().clear();
    EXPECT_EQ(Run(*ui, "byTabHome.P0.1", refused), E_INVALIDARG) << refused;
    // The bars on both sides make sure that the refused address is traced whole and in a field of
    // its own.
    EXPECT_TRUE(ActionTraced(std::string("|application address refused|") + refused + "|"));
  }
  // One marker covers the three refused calls together, since the requests of the accepted ones
  // have been read by then.
  ExpectNothingSent(*ui);
}

TEST_F(RibbonActions, WithoutAnAddressOrDomainNothingIsSent) {
  // With both contexts empty there is no domain to build the bind address from, and the result is
  // E_UNEXPECTED.
  CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
  EXPECT_EQ(Run(ui, "byTabHome.P0.1"), static_cast<HRESULT>(0x8000FFFF));
  // The top-level context wins once it is complete.
  CustomUI both{KroBase::WsContext(AnsiStr("https://top.example/"), AnsiStr("ann")),
                KroBase::WsContext(AnsiStr("https://srv.example/"), AnsiStr("jdoe"))};
  // No slots were looked up for this model, so the action runs without a control identifier; the
  // context does not depend on one.
  ASSERT_EQ(Run(both, nullptr), S_OK);
  const Sent sent = Next();
  EXPECT_EQ(sent.context, "https://top.example/|ann|||||");
  EXPECT_EQ(QueryOf(sent.address).head, "https://top.example/login/bind");
}

// ---- the decryption question ----

class DecryptionQuestion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop state belongs to the whole process, so it is kept here and put back in TearDown.
    before_ = QivPlat::GetDesktopState();
    QivPlat::DesktopState state = before_;
    state.interactive = state.visible = true;
    QivPlat::SetDesktopState(state);
    // The English texts of the question, whatever the built-in table holds for the rows.
    const std::pair<uint32_t, const char*> texts[] = {
        {744, "\"%1$s\" is encrypted.\n\nHowever, you have the option to apply the command \"%2$s\" to the "
              "unencrypted content."},
        {751, "The current selection contains %1$s encrypted contents.\n\nTo the command \"%2$s\", however, the "
              "whole selection can be provided unencrypted."},
        {752, "Use Decrypted Copy"}, {753, "Use Encrypted Original"}, {745, "Use Decrypted Copies"},
        {746, "Use Encrypted Originals"}};
    // The texts are written under the keys of their rows, so the expected sentences do not depend
    // on a language table. TearDown removes them again for the tests that follow.
    for (const auto& [row, text] : texts)
      ASSERT_TRUE(KroBase::ScopedKeyStrings().Write(AnsiStr(""), AnsiStr(CX::GetTextKey(row)), AnsiStr(text)));
  }
  void TearDown() override {
    QivPlat::SetDesktopState(before_);
    KroBase::ScopedKeyStrings().RemoveKey();
  }
  static HWND WaitForBox() {
    for (;;) {
      // "#32770" is the window class of system dialogs. The box is opened by another thread and
      // may exist before it is shown, hence the question for visibility and the repeated search.
      HWND box = FindWindowW(u"#32770", nullptr);
      if (box != nullptr && IsWindowVisible(box)) return box;
      Sleep(1);
    }
  }
  static std::string TextOf(HWND window) {
    char16_t text[256] = {};
    GetWindowTextW(window, text, 255);
    return std::string(AnsiStr(text).GetStr());
  }
  // The question asked on a thread of its own and answered by the button (0: the box closed); the
  // caption and the texts of the Yes and No buttons as the box showed them.
  void Answer(int button, uint32_t count, bool& decrypt, bool& cancel, std::vector<std::string>& shown) {
    // AskForDecryption leaves decrypt untouched for No and expects both values to be false
    // beforehand, so they are reset here for every question.
    decrypt = cancel = false;
    // The call returns when the box is answered, so it needs a thread of its own while this one
    // operates the box. The references stay valid because the thread is joined before the function
    // ends.
    std::thread asking([&] {
      OxAddIn::AskForDecryption(AnsiStr("Zorel"), AnsiStr("mail.msg"), count, AnsiStr("File"), decrypt, cancel);
    });
    HWND box = WaitForBox();
    // Read before the answer, since the box and its buttons are gone afterwards.
    shown = {TextOf(box), TextOf(GetDlgItem(box, IDYES)), TextOf(GetDlgItem(box, IDNO))};
    if (button != 0) {
      HWND control = GetDlgItem(box, button);
      ASSERT_NE(control, nullptr) << button;
      SendMessageW(control, BM_CLICK, 0, 0);
    } else {
      PostMessageW(box, WM_CLOSE, 0, 0);
    }
    // After the join both answers are written and can be read without a race.
    asking.join();
  }
  QivPlat::DesktopState before_;
};

TEST_F(DecryptionQuestion, OneItemIsNamedAndManyAreCounted) {
  // 100 characters exceed the limit of 80, so 76 of them remain and " ..." fills the last four.
  // The quotes of the text and those inside the command are both escaped for the markup.
  const std::string name(100, 'n');
  EXPECT_EQ(std::string(OxAddIn::DecryptionQuestion(AnsiStr(name.c_str()), 1, AnsiStr("File \"it\"")).GetStr()),
            "\\\"" + std::string(76, 'n') + " ...\\\" is encrypted.\n\nHowever, you have the option to apply the "
            "command \\\"File \\\"it\\\"\\\" to the unencrypted content.");
  // With a count of 3 the name is not used, so "a\b" must not appear in the text.
  EXPECT_EQ(std::string(OxAddIn::DecryptionQuestion(AnsiStr("a\\b"), 3, AnsiStr("File")).GetStr()),
            "The current selection contains 3 encrypted contents.\n\nTo the command \\\"File\\\", however, the whole "
            "selection can be provided unencrypted.");
}

TEST_F(DecryptionQuestion, YesDecryptsNoKeepsAndCancelOrClosingCancels) {
  const struct {
    int button;
    // The button 0 stands for closing the box by its window message, which has to give the same
    // answer as Cancel.
    bool decrypt, cancel;
  } cases[] = {{IDYES, true, false}, {IDNO, false, false}, {IDCANCEL, false, true}, {0, false, true}};
  for (const auto& c : cases) {
    for (uint32_t count : {1u, 3u}) {
      bool decrypt = true;
      bool cancel = true;
      std::vector<std::string> shown;
      Answer(c.button, count, decrypt, cancel, shown);
      // The button texts follow the count as the question does: singular for one item, plural for
      // three.
      EXPECT_EQ(shown, (count == 1 ? std::vector<std::string>{"Zorel", "Use Decrypted Copy", "Use Encrypted Original"}
                                   : std::vector<std::string>{"Zorel", "Use Decrypted Copies", "Use Encrypted Originals"}));
      EXPECT_EQ(decrypt, c.decrypt) << c.button << " " << count;
      EXPECT_EQ(cancel, c.cancel) << c.button << " " << count;
    }
  }
}

}  // namespace

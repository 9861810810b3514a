// What the tests of the module requests share: the add-in connected to a simulated Word document
// of a workspace whose main-story controls carry the given tags, its controls by number, the main
// story's text picture, and the ribbon invalidations the requests ask for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/office/extension/officeextension.h"
#include "clients/office/modules/modulestesting.h"
#include "clients/office/operations/documentwork.h"
#include "platform/testing/privatehome.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/system/varobj.h"

namespace mrtest {

using modtest::kHost;
using modtest::ModS;
using OxAddIn::OfficeExtension;
using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// Connects an add-in to a simulated Word document and sends it module requests, so that a test can
// work with text pictures and plain strings. Connect builds the document from a picture and tags
// its controls; Remove, Touch and Dissolve then act on it, and Main shows the result. Controls are
// addressed by their current position, so a number can mean another control after a request.
// Interface pointers handed out along the way are kept in one list and released at the end of the
// test. This constant is the time that tags of unmodified modules carry as their state.
inline constexpr char kMrWhen[] = "2024-01-31T12:00:00Z";

// Joins the parts with underscores: object QOZ.1.1.1.1, type UM and state T give the prefix, the
// host, then "QOZ.1.1.1.1_UM_T". The state is either a time or a single letter such as T, H or B.
inline std::string MrTag(const std::string& object, const std::string& type, const std::string& state) {
  return std::string(QivTP::kModuleTagPrefix) + "_" + kHost + "_" + object + "_" + type + "_" + state;
}


// Records the reasons in the order they arrive instead of reaching a real ribbon.
class MrLater final : public OxAddIn::Later {
 public:
  std::vector<std::string> invalidations;
  void InvalidateRibbon(OfficeExtension&, const char* reason) override { invalidations.push_back(reason); }
};

class ModuleRequests : public modtest::ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    plattest::PrivatePlaces();
    OxAddIn::SetLater(&later_);
    ASSERT_TRUE(OfficeExtension::RegisterSink());
  }
  // The add-in goes first, while the sink and later_ are still registered, because disconnecting
  // may call them. The kept pointers are released before the base fixture takes down the simulated
  // Word they belong to.
  void TearDown() override {
    Disconnect();
    OfficeExtension::UnregisterSink();
    OxAddIn::SetLater(nullptr);
    for (IDispatch* d : held_) d->Release();
    held_.clear();
    ModTest::TearDown();
  }
  // Does nothing without an add-in, so both Connect and TearDown can call it at any time. Clearing
  // the pointer prevents a second release.
  void Disconnect() {
    if (addIn_ == nullptr) return;
    addIn_->OnDisconnection(ext_dm_UserClosed, nullptr);
    addIn_->Release();
    addIn_ = nullptr;
  }
  // A new add-in connected to the simulated Word of the picture, in a document of a workspace; the
  // tags of the main story's controls in document order (empty: a plain control).
  OfficeExtension* Connect(const std::string& picture, const std::vector<std::string>& tags) {
    Disconnect();
    Picture(picture);
    addIn_ = new OfficeExtension(KroBase::WsContext(AnsiStr("https://docs.example.com/"), AnsiStr("anna")),
                                 QivGuiBase::Directory(), KroBase::WsContext());
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_EQ(addIn_->OnConnection(app_, ext_cm_AfterStartup, nullptr, nullptr), S_OK);
    addIn_->GetRibbonModel().wsid = AnsiStr("QOZ.1.1001.2.3");
    for (size_t n = 0; n < tags.size(); ++n)
      if (!tags[n].empty())
        Invocation(Control(static_cast<long>(n) + 1), 27, "Tag", 1, false, LOCALE_USER_DEFAULT)
            .Put(AnsiStr(tags[n].c_str()));
    // Forgets the calls made by connecting and tagging, so a test sees those of its own request.
    word_->ClearCalls();
    return addIn_;
  }
  // The n-th control (from 1) of the main story.
  IDispatch* Control(long n) {
    // A locked control's "[*" takes one position.
    std::string main = Main();
    for (size_t at = main.find("[*"); at != std::string::npos; at = main.find("[*", at)) main.erase(at + 1, 1);
    long positions = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes: "[a]¶" has five bytes
    // but four positions. The range then runs from 0 to 3 and stops before the last paragraph
    // mark.
    for (unsigned char c : main) positions += (c & 0xC0) != 0x80 ? 1 : 0;
    IDispatch* range = Keep(word_->Range(0, 0, positions - 1));
    IDispatch* controls = nullptr;
    Invocation(range, 424, "ContentControls", 0, false, LOCALE_USER_DEFAULT).Get(&controls);
    Keep(controls);
    IDispatch* item = nullptr;
    Invocation(controls, 0, "Item", 1, false, LOCALE_USER_DEFAULT).Arg(1, n).Call().Res(&item);
    return Keep(item);
  }
  // Takes over the caller's reference until TearDown, so what Control returns must not be released
  // by a test. Null passes through unrecorded.
  IDispatch* Keep(IDispatch* d) {
    if (d != nullptr) held_.push_back(d);
    return d;
  }
  // The dispid chooses the property; the name passed along is the same for every property read
  // here.
  static std::string Text(IDispatch* control, DISPID dispid) {
    AnsiStr text;
    Invocation(control, dispid, "Text", 0, false, LOCALE_USER_DEFAULT).Get(text);
    return ModS(text);
  }
  static bool Flag(IDispatch* control, DISPID dispid) {
    bool flag = false;
    Invocation(control, dispid, "Flag", 0, false, LOCALE_USER_DEFAULT).Get(flag);
    return flag;
  }
  static long Long(IDispatch* control, DISPID dispid) {
    long value = -1;
    Invocation(control, dispid, "Long", 0, false, LOCALE_USER_DEFAULT).Get(value);
    return value;
  }
  static void PutFlag(IDispatch* control, DISPID dispid, bool flag) {
    Invocation(control, dispid, "Flag", 1, false, LOCALE_USER_DEFAULT).Put(flag);
  }
  std::string Id(long n) {
    AnsiStr id;
    Invocation(Control(n), 18, "ID", 0, false, LOCALE_USER_DEFAULT).Get(id);
    return ModS(id);
  }
  // The main story's picture in one line.
  std::string Main() const {
    const std::string all = word_->Picture();
    // Other stories follow after a line starting with "===". Without one, find returns npos and
    // substr keeps the whole picture.
    std::string main = all.substr(0, all.find("\n==="));
    main.erase(std::remove(main.begin(), main.end(), '\n'), main.end());
    return main;
  }
  std::string Remove(const std::string& request, const std::string& title) {
    AnsiStr answer;
    OxAddIn::GetDocumentWork().RemoveMarkedModules(*addIn_, answer, doc_, AnsiStr(request.c_str()),
                                                   AnsiStr(title.c_str()));
    return ModS(answer);
  }
  std::string Touch(const std::string& request, const std::string& title) {
    AnsiStr answer;
    OxAddIn::GetDocumentWork().TouchModule(*addIn_, answer, doc_, AnsiStr(request.c_str()), AnsiStr(title.c_str()));
    return ModS(answer);
  }
  // Both arguments are JSON arrays, with the title at an index belonging to the tag at the same
  // index.
  std::string Dissolve(const std::string& specs, const std::string& titles) {
    AnsiStr answer;
    OxAddIn::GetDocumentWork().DissolveModuleList(*addIn_, answer, doc_, AnsiStr(specs.c_str()),
                                                  AnsiStr(titles.c_str()));
    return ModS(answer);
  }

  MrLater later_;
  OfficeExtension* addIn_ = nullptr;
  std::vector<IDispatch*> held_;
};

}  // namespace mrtest

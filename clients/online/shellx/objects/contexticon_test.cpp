// The overlay identifiers over a registry root and a recording link: which states show which
// overlay, and that paths outside every root never reach the desktop client.
#include "clients/online/shellx/objects/contexticon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "platform/testing/privatehome.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

// A registry of the process's own: the test programs run in parallel.
const bool g_privateIconsPlaces = (plattest::PrivatePlaces(), true);

Registry IconClient() { return Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()); }

// Stands in for the desktop client's link, which a later part builds: answers one state and notes
// what it was asked.
class AnsweringSyncInfo final : public SyncInfo {
 public:
  int32_t GetIconState(const KroBase::SyncDirContext& root, const AnsiStr& path) override {
    asked.emplace_back(path.GetStr(), path.GetLen());
    users.emplace_back(root.GetUserId().GetStr(), root.GetUserId().GetLen());
    return state;
  }
  int32_t GetItemInfo(const KroBase::SyncDirContext&, const AnsiStr&, AnsiStr&, AnsiStr&, int32_t&) override { return 0; }
  int32_t state = 0;
  std::vector<std::string> asked;
  std::vector<std::string> users;
};

class OverlayIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    IconClient().RemoveKey();
    Registry domain = IconClient();
    domain.Append(AnsiStr("[a.example]"));
    ASSERT_TRUE(domain.CreateKey());
    ASSERT_TRUE(domain.Write(AnsiStr(), "DomainHref", AnsiStr("https://a.example/")));
    domain.Append(AnsiStr("ann"));
    ASSERT_TRUE(domain.CreateKey());
    ASSERT_TRUE(domain.Write(AnsiStr(), "UserId", AnsiStr("ann")));
    ASSERT_TRUE(domain.Write(AnsiStr("sync"), "RootFolder", AnsiStr("C:\\Roots\\Ann")));
    SetSyncInfo(&link);
    for (int32_t kind : {1, 2, 5, 7}) icons.push_back(new CContextIcon(nullptr, kind));
  }
  void TearDown() override {
    for (CContextIcon* icon : icons) icon->Release();
    SetSyncInfo(nullptr);
    IconClient().RemoveKey();
  }
  // The kinds whose overlay shows, in the order 1, 2, 5, 7.
  std::string Shown(const char16_t* path) {
    std::string shown;
    const int32_t kinds[] = {1, 2, 5, 7};
    for (size_t i = 0; i < icons.size(); ++i)
      if (icons[i]->IsMemberOf(path, 0) == S_OK) shown += std::to_string(kinds[i]);
    return shown;
  }
  AnsweringSyncInfo link;
  std::vector<CContextIcon*> icons;
};

}  // namespace

TEST_F(OverlayIcons, EachStateShowsAtMostItsOneOverlay) {
  const struct {
    int32_t state;
    const char* shown;
  } cases[] = {{-1, ""}, {0, ""}, {1, "1"}, {2, "2"}, {3, "2"}, {4, "5"}, {5, "5"}, {6, "5"}, {7, "7"}, {8, ""}, {9, ""}, {10, ""}};
  for (const auto& c : cases) {
    link.state = c.state;
    EXPECT_EQ(Shown(u"C:\\Roots\\Ann\\doc.txt"), c.shown) << c.state;
  }
  ASSERT_FALSE(link.users.empty());
  EXPECT_EQ(link.users.front(), "ann");
}

TEST_F(OverlayIcons, PathsOutsideEveryRootShowNothingAndAskNobody) {
  link.state = 1;
  for (const char16_t* path : {u"C:\\Other\\doc.txt", u"C:\\Roots", u"C:\\Roots\\Annex\\doc.txt", u""}) {
    for (CContextIcon* icon : icons) EXPECT_EQ(icon->IsMemberOf(path, 0), S_FALSE);
  }
  for (CContextIcon* icon : icons) EXPECT_EQ(icon->IsMemberOf(nullptr, 0), S_FALSE);
  EXPECT_TRUE(link.asked.empty());
}

TEST(OverlayStates, TheStateTableMatchesTheKinds) {
  for (int32_t state = -2; state <= 12; ++state) {
    int shown = 0;
    for (int32_t kind : {1, 2, 5, 7}) shown += StateShowsKind(state, kind);
    EXPECT_EQ(shown, state >= 1 && state <= 7 ? 1 : 0) << state;
  }
}

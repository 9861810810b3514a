// The bulletin list at attach: stored document operands in bulletin order, the newest 30 shown (in
// the list's own slots too) and the rest dropped, undated ones dropped, and the same trimming without
// the host window.
#include "clients/online/wincx/context/bulletin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/base/documents/activitytexts.h"
#include "clients/kro/base/KroBase.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

class RecordingSlots : public CX::IBulletinSlots {
 public:
  bool CreateDialog(CX::BulletinWin&, HWND host, HINSTANCE) override {
    dialogParent = host;
    return true;
  }
  void CreateSlots(CX::BulletinWin&, unsigned count) override { slots = count; }
  void DestroySlots(CX::BulletinWin&, unsigned) override { slots = 0; }
  void DestroyDialog(CX::BulletinWin&) override { dialogParent = nullptr; }
  void Fill(CX::BulletinWin&, unsigned slot, CX::IStoredOperand& operand) override {
    filled.push_back(std::to_string(slot) + ":" + operand.GetName().GetStr());
  }
  HWND dialogParent = nullptr;
  unsigned slots = 0;
  std::vector<std::string> filled;
};

class Bulletins : public ::testing::Test {
 protected:
  void SetUp() override {
    CX::BuildActivityTexts();
    CX::SetBulletinSlots(&slots_);
    key_.RemoveKey();
  }
  void TearDown() override {
    list_.Detach();
    CX::SetBulletinSlots(nullptr);
    CX::ClearActivityTexts();
    key_.RemoveKey();
  }
  // A stored document operand; minute 0 has no recorded operation, others a download that many
  // minutes after a new year long past, so that a greater minute is newer and orders first.
  void Store(const std::string& name, unsigned minute) {
    const Registry op = Registry(key_).Append(AnsiStr("objs")).Append(AnsiStr(name.c_str()));
    ASSERT_TRUE(op.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr(("QOZ." + name).c_str())));
    ASSERT_TRUE(op.Write(AnsiStr(""), AnsiStr("wsname"), AnsiStr(name.c_str())));
    if (minute == 0) return;
    const AnsiStr when = QivGuiBase::DateTime2ISOStr(1, 1, 2020, static_cast<LONG>(minute / 60),
                                                     static_cast<LONG>(minute % 60), 0, nullptr, nullptr);
    ASSERT_TRUE(op.Write(AnsiStr(""), AnsiStr("recent"), AnsiStr("download ") + when));
  }
  unsigned Stored() const { return Registry(key_).Append(AnsiStr("objs")).GetKeyCount(); }
  bool IsStored(const std::string& name) const {
    return Registry(key_).Append(AnsiStr("objs")).IsKey(AnsiStr(name.c_str()));
  }
  HWND MakeHost() {
    const QivGuiBase::WideStr hostClass(KroBase::GetBulletinClassW());
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = hostClass.GetStr();
    RegisterClassW(&wc);
    HWND host = CreateWindowExW(0, hostClass.GetStr(), u"host", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    area_ = CreateWindowExW(0, u"STATIC", u"BulletinCommandArea", WS_CHILD, 0, 0, 5, 5, host, nullptr, nullptr, nullptr);
    return host;
  }
  Registry key_{AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\BulletinTest")};
  RecordingSlots slots_;
  HWND area_ = nullptr;
  bool unbuilt_ = false;
  CX::BulletinWin list_{unbuilt_};
};

TEST_F(Bulletins, TheNewestThirtyAreShownAndTheRestDropped) {
  HWND host = MakeHost();
  // Stored in an order of their own; minutes 1001 to 1035, the newest first in bulletin order.
  for (unsigned i = 0; i < 35; ++i) Store("op" + std::to_string((i * 8) % 35), 1001 + (i * 8) % 35);
  list_.Attach(key_, nullptr, nullptr);
  EXPECT_EQ(slots_.dialogParent, host) << "the list is a child of the host window";
  EXPECT_EQ(slots_.slots, CX::kBulletinSlotCount);
  ASSERT_EQ(slots_.filled.size(), 30u);
  for (unsigned slot = 1; slot <= 30; ++slot)
    EXPECT_EQ(slots_.filled[slot - 1], std::to_string(slot) + ":op" + std::to_string(35 - slot));
  EXPECT_EQ(Stored(), 30u);
  for (unsigned i = 0; i < 5; ++i) EXPECT_FALSE(IsStored("op" + std::to_string(i))) << i;
  list_.Detach();
  EXPECT_EQ(slots_.slots, 0u);
  EXPECT_EQ(slots_.dialogParent, nullptr);
  DestroyWindow(host);
}

TEST_F(Bulletins, UndatedOnesAreDroppedAndTheNewerComesFirst) {
  HWND host = MakeHost();
  Store("undated", 0);
  Store("older", 10);
  Store("newer", 20);
  list_.Attach(key_, nullptr, nullptr);
  EXPECT_EQ(slots_.filled, (std::vector<std::string>{"1:newer", "2:older"}));
  EXPECT_FALSE(IsStored("undated"));
  EXPECT_EQ(Stored(), 2u);
  DestroyWindow(host);
}

TEST_F(Bulletins, ARestoreFillsTheListsOwnSlotsOneToThirtyInBulletinOrder) {
  CX::SetBulletinSlots(nullptr);
  HWND host = MakeHost();
  // 32 stored ones: the two oldest and the undated one are dropped.
  for (unsigned i = 1; i <= 32; ++i) Store("op" + std::to_string(i), i);
  Store("undated", 0);
  list_.Attach(key_, nullptr, nullptr);
  for (unsigned slot = 1; slot <= 30; ++slot) {
    const CX::BulletinEntry entry = list_.GetEntry(slot);
    EXPECT_EQ(S(entry.title), "op" + std::to_string(33 - slot)) << slot;
    EXPECT_EQ(S(entry.GetWsid()), "QOZ.op" + std::to_string(33 - slot)) << slot;
    EXPECT_TRUE(entry.active && entry.countdown == -1) << slot;
    EXPECT_EQ(entry.slot, slot);
  }
  EXPECT_TRUE(list_.GetEntry(31).IsFree());
  EXPECT_EQ(Stored(), 30u);
  EXPECT_FALSE(IsStored("op1"));
  EXPECT_FALSE(IsStored("op2"));
  EXPECT_FALSE(IsStored("undated"));
  list_.Detach();
  DestroyWindow(host);
}

TEST_F(Bulletins, WithoutTheHostNothingIsShownButTheStoreIsTrimmed) {
  for (unsigned i = 0; i < 32; ++i) Store("op" + std::to_string(i), 100 + i);
  Store("undated", 0);
  list_.Attach(key_, nullptr, nullptr);
  EXPECT_TRUE(slots_.filled.empty());
  EXPECT_EQ(slots_.dialogParent, nullptr);
  EXPECT_EQ(Stored(), 30u);
  EXPECT_FALSE(IsStored("op0"));
  EXPECT_FALSE(IsStored("op1"));
  EXPECT_TRUE(IsStored("op2"));
}

}  // namespace

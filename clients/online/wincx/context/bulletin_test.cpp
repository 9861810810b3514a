// The bulletin list at attach: stored operations in bulletin order, the newest 30 shown and the rest
// dropped, undated ones dropped, and the same trimming without the host window.
#include "clients/online/wincx/context/bulletin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// A stored operation read from its key: "Time" (0: no valid date) and "Class".
class KeyOperand : public CX::IStoredOperand {
 public:
  explicit KeyOperand(const Registry& key) : key_(key) {
    time_ = key.Read(AnsiStr(""), AnsiStr("Time"), 0u, false);
    class_ = key.Read(AnsiStr(""), AnsiStr("Class"), 0u, false);
  }
  bool HasValidDateTime() const override { return time_ != 0; }
  uint32_t GetStateClass() const override { return class_; }
  uint64_t GetTime() const override { return time_; }
  uint32_t GetSequence() const override { return 0; }
  AnsiStr GetName() const override {
    AnsiStr name = key_.GetPath();
    return AnsiStr(name + (name.FindLast('\\') + 1));
  }
  void Drop() override { key_.RemoveKey(); }

 private:
  Registry key_;
  unsigned time_ = 0, class_ = 0;
};

CX::IStoredOperand* LoadFromKey(const Registry& key) { return new KeyOperand(key); }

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
    CX::SetOperandLoader(&LoadFromKey);
    CX::SetBulletinSlots(&slots_);
    key_.RemoveKey();
  }
  void TearDown() override {
    list_.Detach();
    CX::SetOperandLoader(nullptr);
    CX::SetBulletinSlots(nullptr);
    key_.RemoveKey();
  }
  void Store(const std::string& name, unsigned time, unsigned stateClass = 0) {
    const Registry op = Registry(key_).Append(AnsiStr("objs")).Append(AnsiStr(name.c_str()));
    ASSERT_TRUE(op.Write(AnsiStr(""), AnsiStr("Time"), time, false));
    ASSERT_TRUE(op.Write(AnsiStr(""), AnsiStr("Class"), stateClass, false));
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
  // Stored in an order of their own; times 1001 to 1035, the newest first in bulletin order.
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

TEST_F(Bulletins, UndatedOnesAreDroppedAndClassesComeFirst) {
  HWND host = MakeHost();
  Store("undated", 0);
  Store("old-first-class", 10, 0);
  Store("new-second-class", 20, 1);
  list_.Attach(key_, nullptr, nullptr);
  EXPECT_EQ(slots_.filled, (std::vector<std::string>{"1:old-first-class", "2:new-second-class"}));
  EXPECT_FALSE(IsStored("undated"));
  EXPECT_EQ(Stored(), 2u);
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

// The control tests' parent windows: they record which control operation reached them, for which
// identifier, and the new position of scroll requests.
#pragma once

#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/window/family.h"

namespace QivGuiTest {

using QivGuiGui::ControlEvt;
using QivGuiGui::ScrollEvt;

inline void PumpAll() {
  while (QivGuiBase::PumpMessage(true, false)) {
  }
}

inline void TypeKey(WORD key) {
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = key;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

template <class Base>
class Recorder : public Base {
 public:
  using Base::Base;
  std::vector<std::string> seen;
  std::vector<int> positions;

 protected:
  void Note(const char* what, ControlEvt& e) { seen.push_back(std::string(what) + " " + std::to_string(e.GetID())); }
  void ButtonClk(ControlEvt& e) override { Note("ButtonClk", e); }
  void EditEnter(ControlEvt& e) override { Note("EditEnter", e); }
  void EditLeave(ControlEvt& e) override { Note("EditLeave", e); }
  void EditChange(ControlEvt& e) override { Note("EditChange", e); }
  void EditUpdate(ControlEvt& e) override { Note("EditUpdate", e); }
  void ListBoxSel(ControlEvt& e) override { Note("ListBoxSel", e); }
  void ListBoxClk(ControlEvt& e) override { Note("ListBoxClk", e); }
  void ComboBoxSelEndOk(ControlEvt& e) override { Note("ComboBoxSelEndOk", e); }
  void ComboBoxSelEndCancel(ControlEvt& e) override { Note("ComboBoxSelEndCancel", e); }
  void VertScroll(ScrollEvt& e) override {
    seen.push_back("VertScroll");
    positions.push_back(e.GetNewPos());
  }
  void HorizScroll(ScrollEvt& e) override {
    seen.push_back("HorizScroll");
    positions.push_back(e.GetNewPos());
  }
};

class RecordingWindow final : public Recorder<QivGuiGui::AppWindow> {
 public:
  using Recorder<QivGuiGui::AppWindow>::Recorder;
};

class RecordingDialog final : public Recorder<QivGuiGui::DialogWindow> {
 public:
  using Recorder<QivGuiGui::DialogWindow>::Recorder;
};

}  // namespace QivGuiTest

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/window.h"

namespace testing_support {

// Window events that record what the window handed on.
class FakeWindowEvents : public ui::WindowEvents {
 public:
  bool CloseRequested() override {
    calls.push_back("CloseRequested");
    return close_answer;
  }
  void ChooserChosen(int slot, const std::string& text) override {
    calls.push_back("ChooserChosen " + std::to_string(slot) + " " + text);
  }
  void ConnectToggled(int slot, bool down) override {
    calls.push_back("ConnectToggled " + std::to_string(slot) + (down ? " down" : " up"));
  }
  void TestClicked(int slot) override { calls.push_back("TestClicked " + std::to_string(slot)); }
  void ResendClicked(int slot) override { calls.push_back("ResendClicked " + std::to_string(slot)); }
  void AddTargetClicked() override { calls.push_back("AddTargetClicked"); }
  void HeartbeatClicked() override { calls.push_back("HeartbeatClicked"); }
  void RequeryClicked() override { calls.push_back("RequeryClicked"); }
  bool ClickAllowed(int slot, ui::GuardedButton button) override {
    calls.push_back("ClickAllowed " + std::to_string(slot));
    if (on_click_allowed) on_click_allowed();
    return click_allowed;
  }
  bool KeyPressed(int key_code, int shift_state) override {
    calls.push_back("KeyPressed " + std::to_string(key_code) + " " + std::to_string(shift_state));
    return key_is_command;
  }
  void EntryBoxEnter(const std::string& text) override { calls.push_back("EntryBoxEnter " + text); }
  void EntryBoxCancelled() override { calls.push_back("EntryBoxCancelled"); }
  void ChipViewToggled() override { calls.push_back("ChipViewToggled"); }
  void ChipViewClicked() override { calls.push_back("ChipViewClicked"); }
  void RadioPanelActed(const ui::RadioPanelLine& line, ui::RadioPanelAction action) override {
    calls.push_back(std::string(action == ui::RadioPanelAction::kDelete ? "PanelDelete "
                                                                        : "PanelPing ") +
                    line.key);
  }
  void ClosedBySignal(const std::string& signal_name) override {
    calls.push_back("ClosedBySignal " + signal_name);
  }
  void MessageViewMoved(std::size_t top, std::size_t rows) override {
    last_top = top;
    last_rows = rows;
  }

  std::vector<std::string> calls;
  bool close_answer = false;
  bool click_allowed = true;
  bool key_is_command = false;
  std::function<void()> on_click_allowed;
  std::size_t last_top = 0;
  std::size_t last_rows = 0;
};

}  // namespace testing_support

#include "ui/scripted_window.h"

namespace ui {

void ScriptedWindow::MessagesChanged(const runtime::MessageList& list,
                                     const MessageListChange& change) {
  messages_ = &list;
  if (change.kind == MessageListChange::Kind::kCleared)
    shown_.clear();
  else if (change.kind == MessageListChange::Kind::kAdded)
    shown_.push_back(list.newest().text);
  else
    shown_.push_back("+" + change.appended);
}

DialogResult ScriptedWindow::ShowDialog(const Dialog& dialog) {
  dialogs_.push_back(dialog);
  if (dialog_answers_.empty()) return dialog.timeout_result.value_or(dialog.default_result);
  DialogResult answer = dialog_answers_.front();
  dialog_answers_.pop_front();
  return answer;
}

std::string ScriptedWindow::InputBox(const std::string& title, const std::string& prompt,
                                     const std::string& default_text) {
  input_prompts_.push_back(prompt);
  if (inputs_.empty()) return default_text;
  std::string text = inputs_.front();
  inputs_.pop_front();
  return text;
}

bool ScriptedWindow::FireTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  auto tick = it->second.tick;  // the tick may stop or restart its own timer
  tick();
  return true;
}

int ScriptedWindow::Run(WindowEvents& events) {
  if (on_run) {
    on_run(events);
    return 0;
  }
  loop_.Run();
  return 0;
}

}  // namespace ui

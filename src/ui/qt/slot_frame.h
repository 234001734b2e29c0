#pragma once

#include <QFrame>
#include <string>

#include "ui/qt/window_actions.h"
#include "ui/window.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace ui::qt {

// One port slot's frame: caption, port chooser, connect toggle, status line, and the Resend
// and Test buttons of a target or the heartbeat button of the source.
class SlotFrame : public QFrame {
 public:
  SlotFrame(int slot, WindowActions& actions, QWidget* parent);

  void Show(const SlotView& view);
  void SetChoices(const ChooserList& list);
  // The source's heartbeat button (slot 0 only).
  void ShowHeartbeat(const HeartbeatView& view);

  QComboBox* chooser() const { return chooser_; }
  QPushButton* toggle() const { return toggle_; }
  QLabel* status() const { return status_; }
  QPushButton* resend() const { return resend_; }
  QPushButton* test() const { return test_; }
  QPushButton* heartbeat() const { return heartbeat_; }
  // The controls in keyboard order.
  QList<QWidget*> TabOrder() const;

 private:
  void Choose(const QString& text);
  void ToggleClicked(bool down);
  void GuardedClick(GuardedButton button, const std::function<void(WindowEvents&)>& action);
  // Puts the controls back to the engine's state (after a click it refused, say).
  void Resync();

  int slot_;
  WindowActions& actions_;
  SlotView view_;
  bool shown_once_ = false;
  HeartbeatView heartbeat_view_;
  // The chooser text the engine knows; an edit that differs is handed on.
  QString reported_text_;
  QComboBox* chooser_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* resend_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* heartbeat_ = nullptr;
};

// Sets a button's face colour (0: the style's own).
void SetButtonColour(QPushButton* button, std::uint32_t colour);

}  // namespace ui::qt

#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "ui/qt/chip_view.h"
#include "ui/qt/entry_box.h"
#include "ui/qt/message_view.h"
#include "ui/qt/radio_panel.h"
#include "ui/qt/slot_frame.h"
#include "ui/qt/window_actions.h"

class QPushButton;

namespace ui::qt {

// The main window and its layout: the slot frames with the buttons below them, then the
// punch list (chip view), the message list and the radio panel side by side, and the entry
// box at the bottom when it is shown.
class MainWindow : public QWidget {
 public:
  static constexpr int kSlots = 10;

  MainWindow(WindowActions& actions, std::function<void()> close_asked);

  SlotFrame* slot(int index) const { return slots_[static_cast<std::size_t>(index)]; }
  MessageView* messages() const { return messages_; }
  ChipView* punches() const { return punches_; }
  RadioPanel* radio() const { return radio_; }
  EntryBoxWidget* entry_box() const { return entry_box_; }
  QPushButton* chip_view_button() const { return chip_view_; }
  QPushButton* requery_button() const { return requery_; }

  // The keyboard order: each slot's chooser, toggle and buttons, then the buttons below,
  // the lists.
  void SetTabOrder();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  WindowActions& actions_;
  std::function<void()> close_asked_;
  std::array<SlotFrame*, kSlots> slots_{};
  QPushButton* add_target_ = nullptr;
  QPushButton* remove_target_ = nullptr;
  QPushButton* requery_ = nullptr;
  QPushButton* chip_view_ = nullptr;
  ChipView* punches_ = nullptr;
  MessageView* messages_ = nullptr;
  RadioPanel* radio_ = nullptr;
  EntryBoxWidget* entry_box_ = nullptr;
};

}  // namespace ui::qt

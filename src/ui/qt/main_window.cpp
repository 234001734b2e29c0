#include "ui/qt/main_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace ui::qt {

MainWindow::MainWindow(WindowActions& actions, std::function<void()> close_asked)
    : actions_(actions), close_asked_(std::move(close_asked)) {
  setObjectName("frmMain");
  setWindowTitle("Zeb_Duvuv");
  setWindowIcon(QIcon::fromTheme("zeb_duvuv"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(3);

  for (int i = 0; i < kSlots; ++i) {
    slots_[static_cast<std::size_t>(i)] = new SlotFrame(i, actions, this);
    layout->addWidget(slots_[static_cast<std::size_t>(i)]);
  }

  auto* buttons = new QHBoxLayout();
  auto make = [this, buttons](const char* text, const char* name) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    buttons->addWidget(button);
    return button;
  };
  add_target_ = make("Add target", "guiCmdAddTarget");
  remove_target_ = make("Remove target", "guiCmdRemoveTarget");
  requery_ = make("Requery ports", "guiCmdRequery");
  chip_view_ = make("Chip view", "guiCmdChipView");
  chip_view_->setCheckable(true);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(add_target_, &QPushButton::clicked, this,
          [this] { actions_.Act([](WindowEvents& events) { events.AddTargetClicked(); }); });
  connect(remove_target_, &QPushButton::clicked, this,
          [this] { actions_.Act([](WindowEvents& events) { events.RemoveTargetClicked(); }); });
  connect(requery_, &QPushButton::clicked, this, [this] {
    if (actions_.Allowed(0, GuardedButton::kRequery))
      actions_.Act([](WindowEvents& events) { events.RequeryClicked(); });
  });
  connect(chip_view_, &QPushButton::clicked, this, [this] {
    actions_.Act([](WindowEvents& events) { events.ChipViewToggled(); });
    // The button shows what the engine made of it (ChipViewChanged).
    chip_view_->setChecked(punches_->isVisible());
  });

  auto* lists = new QSplitter(Qt::Horizontal, this);
  lists->setObjectName("guiSplitLists");
  punches_ = new ChipView(
      [this] { actions_.Act([](WindowEvents& events) { events.ChipViewClicked(); }); }, lists);
  messages_ = new MessageView(
      [this](std::size_t top, std::size_t rows) {
        actions_.Tell([top, rows](WindowEvents& events) { events.MessageViewMoved(top, rows); });
      },
      lists);
  radio_ = new RadioPanel(
      [this](const RadioPanelLine& line, RadioPanelAction action) {
        actions_.Act([&line, action](WindowEvents& events) { events.RadioPanelActed(line, action); });
      },
      lists);
  lists->addWidget(punches_);
  lists->addWidget(messages_);
  lists->addWidget(radio_);
  lists->setStretchFactor(0, 1);
  lists->setStretchFactor(1, 4);
  lists->setStretchFactor(2, 1);
  layout->addWidget(lists, 1);

  entry_box_ = new EntryBoxWidget(
      [this](const std::string& text) {
        messages_->setFocus(Qt::OtherFocusReason);
        actions_.Act([text](WindowEvents& events) { events.EntryBoxEnter(text); });
      },
      [this] {
        messages_->setFocus(Qt::OtherFocusReason);
        actions_.Act([](WindowEvents& events) { events.EntryBoxCancelled(); });
      },
      this);
  entry_box_->setMaximumHeight(90);
  layout->addWidget(entry_box_);

  resize(980, 620);
  SetTabOrder();
}

void MainWindow::SetTabOrder() {
  QList<QWidget*> order;
  for (SlotFrame* frame : slots_) order.append(frame->TabOrder());
  order.append({add_target_, remove_target_, requery_, chip_view_, punches_, messages_, radio_,
                entry_box_});
  for (int i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The engine decides (CloseRequested) and ends the loop itself when it agrees.
  event->ignore();
  if (close_asked_) close_asked_();
}

}  // namespace ui::qt

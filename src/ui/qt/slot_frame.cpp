#include "ui/qt/slot_frame.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace ui::qt {
namespace {

QString Caption(int slot) {
  if (slot == 0) return "Source port";
  if (slot == 1) return "    Target port";
  return QString("    Target port %1").arg(slot);
}

QPushButton* MakeButton(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

void SetButtonColour(QPushButton* button, std::uint32_t colour) {
  if (colour == 0) {
    button->setPalette(QPalette());
    button->setAutoFillBackground(false);
    return;
  }
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, ColourOf(colour));
  palette.setColor(QPalette::ButtonText, Qt::black);
  button->setPalette(palette);
  button->setAutoFillBackground(true);
}

SlotFrame::SlotFrame(int slot, WindowActions& actions, QWidget* parent)
    : QFrame(parent), slot_(slot), actions_(actions) {
  setObjectName(QString("guiFrameSlot%1").arg(slot));
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);

  auto* caption = new QLabel(Caption(slot), this);
  caption->setObjectName(QString("guiLabelSlot%1").arg(slot));
  caption->setMinimumWidth(110);
  layout->addWidget(caption);

  chooser_ = new QComboBox(this);
  chooser_->setObjectName(QString("guiComboPort%1").arg(slot));
  chooser_->setEditable(true);
  chooser_->setInsertPolicy(QComboBox::NoInsert);
  // No completion: a port name typed is the port meant, even where a longer entry begins
  // with it (ttyUSB1 and ttyUSB10 are different devices).
  chooser_->setCompleter(nullptr);
  chooser_->setMinimumWidth(280);
  chooser_->setAccessibleName(Caption(slot).trimmed());
  layout->addWidget(chooser_);
  connect(chooser_, &QComboBox::textActivated, this, [this](const QString& text) { Choose(text); });
  connect(chooser_->lineEdit(), &QLineEdit::editingFinished, this,
          [this] { Choose(chooser_->currentText()); });

  toggle_ = MakeButton("Connect", QString("guiToggleConnect%1").arg(slot), this);
  toggle_->setCheckable(true);
  toggle_->setMinimumWidth(100);
  layout->addWidget(toggle_);
  connect(toggle_, &QPushButton::clicked, this, [this](bool down) { ToggleClicked(down); });

  status_ = new QLabel("Status: ", this);
  status_->setObjectName(QString("guiLabelStatus%1").arg(slot));
  status_->setMinimumWidth(200);
  layout->addWidget(status_, 1);

  if (slot == 0) {
    heartbeat_ = MakeButton("Heartbeat", "guiToggleHeartbeat", this);
    heartbeat_->setToolTip("Send heartbeat ping");
    heartbeat_->setCheckable(true);
    heartbeat_->setEnabled(false);
    layout->addWidget(heartbeat_);
    connect(heartbeat_, &QPushButton::clicked, this, [this] {
      GuardedClick(GuardedButton::kHeartbeat, [](WindowEvents& events) { events.HeartbeatClicked(); });
    });
  } else {
    resend_ = MakeButton("Resend", QString("guiCmdResend%1").arg(slot), this);
    resend_->setEnabled(false);
    layout->addWidget(resend_);
    connect(resend_, &QPushButton::clicked, this, [this] {
      GuardedClick(GuardedButton::kResend, [this](WindowEvents& events) { events.ResendClicked(slot_); });
    });
    test_ = MakeButton("Test", QString("guiCmdTest%1").arg(slot), this);
    test_->setEnabled(false);
    layout->addWidget(test_);
    connect(test_, &QPushButton::clicked, this, [this] {
      GuardedClick(GuardedButton::kTest, [this](WindowEvents& events) { events.TestClicked(slot_); });
    });
  }
  setVisible(false);
}

QList<QWidget*> SlotFrame::TabOrder() const {
  QList<QWidget*> order{chooser_, toggle_};
  for (QWidget* widget : {static_cast<QWidget*>(resend_), static_cast<QWidget*>(test_),
                          static_cast<QWidget*>(heartbeat_)}) {
    if (widget) order.append(widget);
  }
  return order;
}

void SlotFrame::Choose(const QString& text) {
  if (text == reported_text_) return;
  const std::string chosen = text.toStdString();
  // Not handed on while the engine is busy (the focus left for its dialog, say): the text
  // stays unreported and goes with the next Enter or connect.
  if (actions_.Act([this, chosen](WindowEvents& events) { events.ChooserChosen(slot_, chosen); }))
    reported_text_ = text;
}

void SlotFrame::ToggleClicked(bool down) {
  // A port typed but not yet confirmed is the one to connect.
  if (chooser_->isEnabled()) Choose(chooser_->currentText());
  if (actions_.Allowed(slot_, GuardedButton::kConnect))
    actions_.Act([this, down](WindowEvents& events) { events.ConnectToggled(slot_, down); });
  Resync();
}

void SlotFrame::GuardedClick(GuardedButton button,
                             const std::function<void(WindowEvents&)>& action) {
  if (actions_.Allowed(slot_, button)) actions_.Act(action);
  Resync();
}

void SlotFrame::Resync() {
  const QSignalBlocker block(toggle_);
  toggle_->setChecked(view_.toggle_down);
  if (heartbeat_) {
    const QSignalBlocker block_heartbeat(heartbeat_);
    heartbeat_->setChecked(heartbeat_view_.down);
  }
}

void SlotFrame::Show(const SlotView& view) {
  setVisible(view.shown);
  // The chooser's text only when the engine changed it: a status update must not overwrite
  // what the operator is typing.
  if (!shown_once_ || view.chooser_text != view_.chooser_text) {
    const QString text = QString::fromStdString(view.chooser_text);
    const QSignalBlocker block(chooser_);
    chooser_->setEditText(text);
    reported_text_ = text;
  }
  chooser_->setToolTip(QString::fromStdString(view.chooser_tooltip));
  chooser_->setEnabled(!view.chooser_locked);
  toggle_->setText(QString::fromStdString(view.toggle_caption));
  if (!shown_once_ || view.toggle_colour != view_.toggle_colour)
    SetButtonColour(toggle_, view.toggle_colour);
  status_->setText(QString::fromStdString(view.status));
  status_->setToolTip(QString::fromStdString(view.status));
  if (resend_) resend_->setEnabled(view.resend_enabled);
  if (test_) test_->setEnabled(view.test_enabled);
  view_ = view;
  shown_once_ = true;
  Resync();
}

void SlotFrame::SetChoices(const ChooserList& list) {
  const QSignalBlocker block(chooser_);
  const QString text = chooser_->currentText();
  // A text typed but not yet handed on stays: the list is also filled again by itself (a
  // device plugged in) while the operator types.
  const bool typing = text != reported_text_;
  chooser_->clear();
  for (const std::string& entry : list.entries) chooser_->addItem(QString::fromStdString(entry));
  if (!typing && list.selected >= 0 && list.selected < chooser_->count()) {
    chooser_->setCurrentIndex(list.selected);
  } else {
    chooser_->setCurrentIndex(-1);
    chooser_->setEditText(text);
  }
}

void SlotFrame::ShowHeartbeat(const HeartbeatView& view) {
  if (!heartbeat_) return;
  heartbeat_view_ = view;
  heartbeat_->setEnabled(view.enabled);
  SetButtonColour(heartbeat_, view.colour);
  Resync();
}

}  // namespace ui::qt

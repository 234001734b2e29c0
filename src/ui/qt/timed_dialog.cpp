#include "ui/qt/timed_dialog.h"

#include <QPushButton>
#include <QTimer>

namespace ui::qt {
namespace {

QMessageBox::StandardButtons ButtonsOf(DialogButtons buttons) {
  switch (buttons) {
    case DialogButtons::kOk: return QMessageBox::Ok;
    case DialogButtons::kOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case DialogButtons::kYesNo: return QMessageBox::Yes | QMessageBox::No;
    case DialogButtons::kYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::kNone: return QMessageBox::NoIcon;
    case DialogIcon::kInformation: return QMessageBox::Information;
    case DialogIcon::kQuestion: return QMessageBox::Question;
    case DialogIcon::kWarning: return QMessageBox::Warning;
    case DialogIcon::kError: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox::StandardButton ButtonOf(DialogResult result) {
  switch (result) {
    case DialogResult::kOk: return QMessageBox::Ok;
    case DialogResult::kCancel: return QMessageBox::Cancel;
    case DialogResult::kYes: return QMessageBox::Yes;
    case DialogResult::kNo: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

DialogResult ResultOf(int button, const Dialog& dialog) {
  switch (button) {
    case QMessageBox::Ok: return DialogResult::kOk;
    case QMessageBox::Cancel: return DialogResult::kCancel;
    case QMessageBox::Yes: return DialogResult::kYes;
    case QMessageBox::No: return DialogResult::kNo;
    default:
      // Closed without a button (the window's close box where no button means "no"):
      // the answer a time-out would give.
      return dialog.timeout_result.value_or(dialog.default_result);
  }
}

TimedDialog::TimedDialog(const Dialog& dialog, QWidget* parent)
    : QMessageBox(parent), dialog_(dialog) {
  setObjectName("guiDialog");
  setWindowTitle(QString::fromStdString(dialog.title));
  setText(QString::fromStdString(dialog.text));
  setIcon(IconOf(dialog.icon));
  setStandardButtons(ButtonsOf(dialog.buttons));
  if (QAbstractButton* preset = button(ButtonOf(dialog.default_result)))
    setDefaultButton(static_cast<QPushButton*>(preset));
  setWindowModality(Qt::ApplicationModal);
}

DialogResult TimedDialog::Ask() {
  if (dialog_.timeout_seconds > 0) {
    const DialogResult at_timeout = dialog_.timeout_result.value_or(dialog_.default_result);
    QTimer::singleShot(dialog_.timeout_seconds * 1000, this, [this, at_timeout] { Answer(at_timeout); });
  }
  return ResultOf(exec(), dialog_);
}

void TimedDialog::Answer(DialogResult result) { done(ButtonOf(result)); }

}  // namespace ui::qt

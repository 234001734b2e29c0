#pragma once

#include <QMessageBox>

#include "ui/window.h"

namespace ui::qt {

// A message box with the buttons, icon and default of a dialog, which closes itself after
// the dialog's time-out with its time-out answer (or the default).
class TimedDialog : public QMessageBox {
 public:
  TimedDialog(const Dialog& dialog, QWidget* parent);
  // Shows the box and waits for the operator or the time-out.
  DialogResult Ask();
  // Closes the box at once with `result` (a close by signal).
  void Answer(DialogResult result);

 private:
  Dialog dialog_;
};

// The standard button of a result, and back.
QMessageBox::StandardButton ButtonOf(DialogResult result);
DialogResult ResultOf(int button, const Dialog& dialog);

}  // namespace ui::qt

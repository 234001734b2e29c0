#pragma once

#include <QPlainTextEdit>
#include <functional>
#include <string>

#include "ui/entry_box_editing.h"
#include "ui/window.h"

namespace ui::qt {

// The entry box (guiTextPaste): shown by the engine with its text selected; Enter without
// Shift hands the text on and hides it, Shift+Enter starts a new line, Esc hides it and
// reports that it was closed without Enter. The
// punch template aids of "#" and "," apply while typing.
class EntryBoxWidget : public QPlainTextEdit {
 public:
  EntryBoxWidget(std::function<void(const std::string&)> entered, std::function<void()> cancelled,
                 QWidget* parent);

  void ShowBox(const ui::EntryBox& box);
  // The box's text and selection, and setting them (byte offsets of the UTF-8 text).
  EntryEdit State() const;
  void SetState(const EntryEdit& state);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Finish();

  std::function<void(const std::string&)> entered_;
  std::function<void()> cancelled_;
  QString hint_;
};

}  // namespace ui::qt

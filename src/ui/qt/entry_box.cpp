#include "ui/qt/entry_box.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

namespace ui::qt {
namespace {

std::string Now() { return QTime::currentTime().toString("hh:mm:ss").toStdString(); }

// A UTF-16 position of `text` as a byte offset of its UTF-8 form, and back.
std::size_t ToBytes(const QString& text, int position) {
  return static_cast<std::size_t>(text.left(position).toUtf8().size());
}
int FromBytes(const std::string& text, std::size_t offset) {
  return static_cast<int>(QString::fromUtf8(text.substr(0, std::min(offset, text.size()))).size());
}

}  // namespace

EntryBoxWidget::EntryBoxWidget(std::function<void(const std::string&)> entered,
                               std::function<void()> cancelled, QWidget* parent)
    : QPlainTextEdit(parent), entered_(std::move(entered)), cancelled_(std::move(cancelled)) {
  setObjectName("guiTextPaste");
  setTabChangesFocus(true);
  setVisible(false);
}

void EntryBoxWidget::ShowBox(const ui::EntryBox& box) {
  const QString text = QString::fromStdString(box.text);
  hint_ = box.is_hint ? text : QString();
  setPlainText(text);
  selectAll();
  setVisible(true);
  setFocus(Qt::OtherFocusReason);
}

EntryEdit EntryBoxWidget::State() const {
  const QString text = toPlainText();
  const QTextCursor cursor = textCursor();
  const std::size_t start = ToBytes(text, cursor.selectionStart());
  const std::size_t end = ToBytes(text, cursor.selectionEnd());
  return {text.toStdString(), start, end - start};
}

void EntryBoxWidget::SetState(const EntryEdit& state) {
  setPlainText(QString::fromStdString(state.text));
  QTextCursor cursor = textCursor();
  cursor.setPosition(FromBytes(state.text, state.start));
  cursor.setPosition(FromBytes(state.text, state.start + state.length), QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

void EntryBoxWidget::Finish() {
  const std::string text = toPlainText().toStdString();
  setVisible(false);
  if (entered_) entered_(text);
}

void EntryBoxWidget::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_Escape:
      setVisible(false);
      if (cancelled_) cancelled_();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (shift) break;  // a new line
      if (!hint_.isEmpty() && toPlainText() == hint_) {
        hint_.clear();
        SetState(StartPunchTemplate(false, Now()));
        return;
      }
      Finish();
      return;
    default: break;
  }
  const QString typed = event->text();
  if (typed == "#" || typed == ",") {
    if (std::optional<EntryEdit> edited =
            TypeInEntryBox(State(), typed.at(0).toLatin1(), shift, Now())) {
      SetState(*edited);
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

}  // namespace ui::qt

#include "ui/qt/radio_panel.h"

#include <QCursor>
#include <QFontDatabase>
#include <QScrollBar>

namespace ui::qt {

RadioPanel::RadioPanel(QWidget* parent) : QListWidget(parent) {
  setObjectName("guiPictControls");
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
}

void RadioPanel::SetLines(const std::vector<std::string>& lines) {
  const int top = verticalScrollBar()->value();
  // Lines that stay keep their items (and the operator's place in the panel).
  while (count() > static_cast<int>(lines.size())) delete takeItem(count() - 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QString text = QString::fromStdString(lines[i]);
    if (static_cast<int>(i) < count()) {
      if (item(static_cast<int>(i))->text() != text) item(static_cast<int>(i))->setText(text);
    } else {
      addItem(text);
    }
  }
  verticalScrollBar()->setValue(top);
}

void RadioPanel::Scroll(int pages, int lines) {
  executeDelayedItemsLayout();  // lines just set count at once
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() + pages * bar->pageStep() + lines * bar->singleStep());
}

std::string RadioPanel::LineUnderPointer() const {
  const QPoint where = viewport()->mapFromGlobal(QCursor::pos());
  if (!viewport()->rect().contains(where)) return {};
  QListWidgetItem* line = itemAt(where);
  return line ? line->text().toStdString() : std::string();
}

}  // namespace ui::qt

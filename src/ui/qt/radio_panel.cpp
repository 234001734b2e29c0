#include "ui/qt/radio_panel.h"

#include <QCursor>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QScrollBar>

#include "ui/qt/window_actions.h"

namespace ui::qt {

RadioPanel::RadioPanel(Acted acted, QWidget* parent)
    : QListWidget(parent), acted_(std::move(acted)) {
  setObjectName("guiPictControls");
  setSelectionMode(QAbstractItemView::NoSelection);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
}

void RadioPanel::SetLines(const std::vector<RadioPanelLine>& lines) {
  const int top = verticalScrollBar()->value();
  // Lines that stay keep their items (and the operator's place in the panel).
  while (count() > static_cast<int>(lines.size())) delete takeItem(count() - 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RadioPanelLine& line = lines[i];
    const int row = static_cast<int>(i);
    if (row >= count()) addItem(QString());
    QListWidgetItem* shown = item(row);
    const QString text = QString::fromStdString(line.text);
    if (shown->text() != text) shown->setText(text);
    // An entry not heard for long stands on the window's own background.
    const QColor background = line.colour == kPanelBackground
                                  ? palette().color(QPalette::Window)
                                  : ColourOf(line.colour);
    shown->setBackground(background);
    shown->setForeground(line.colour == kPanelBackground ? palette().color(QPalette::WindowText)
                                                         : QColor(Qt::black));
    shown->setToolTip(QString::fromStdString(line.tooltip));
  }
  lines_ = lines;
  verticalScrollBar()->setValue(top);
}

void RadioPanel::Scroll(int pages, int lines) {
  executeDelayedItemsLayout();  // lines just set count at once
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() + pages * bar->pageStep() + lines * bar->singleStep());
}

const RadioPanelLine* RadioPanel::LineAt(const QPoint& where) const {
  QListWidgetItem* shown = itemAt(where);
  if (shown == nullptr) return nullptr;
  const int row = this->row(shown);
  return row >= 0 && row < static_cast<int>(lines_.size()) ? &lines_[static_cast<std::size_t>(row)]
                                                           : nullptr;
}

std::string RadioPanel::TooltipUnderPointer() const {
  const QPoint where = viewport()->mapFromGlobal(QCursor::pos());
  if (!viewport()->rect().contains(where)) return {};
  const RadioPanelLine* line = LineAt(where);
  if (line == nullptr) return {};
  return line->tooltip.empty() ? line->text : line->tooltip;
}

void RadioPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
  double_clicked_ = true;
}

void RadioPanel::mouseReleaseEvent(QMouseEvent* event) {
  QListWidget::mouseReleaseEvent(event);
  const bool double_click = double_clicked_;
  double_clicked_ = false;
  const bool held = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (!double_click && !held) return;
  const RadioPanelLine* line = LineAt(event->position().toPoint());
  if (line == nullptr || !acted_) return;
  // A copy: the action may change the lines.
  const RadioPanelLine acted_on = *line;
  acted_(acted_on, double_click ? RadioPanelAction::kDelete : RadioPanelAction::kPing);
}

}  // namespace ui::qt

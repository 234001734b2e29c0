#include "ui/qt/chip_view.h"

#include <QFontDatabase>
#include <QKeyEvent>

#include "ui/qt/window_actions.h"

namespace ui::qt {

QString RowText(const ChipViewRow& row) {
  return QString::fromStdString(row.label + "  " + row.code + "  " + row.time);
}

ChipView::ChipView(std::function<void()> clicked, QWidget* parent)
    : QListWidget(parent), clicked_(std::move(clicked)) {
  setObjectName("guiListPunches");
  setSelectionMode(QAbstractItemView::NoSelection);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setVisible(false);
}

void ChipView::Apply(const ChipViewState& view) {
  setVisible(view.shown);
  clear();
  for (const std::string& line : view.summary) addItem(QString::fromStdString(line));
  for (const ChipViewRow& row : view.rows) {
    auto* item = new QListWidgetItem(RowText(row), this);
    if (row.colour != 0) {
      item->setBackground(ColourOf(row.colour));
      item->setForeground(Qt::black);
    }
  }
  // ChipMerge waits for the next chip: the view's background shows it.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, view.merge_mode ? QColor(0xff, 0xff, 0x99) : QPalette().color(QPalette::Base));
  setPalette(palette);
  tooltip_ = QString::fromStdString(view.tooltip);
  setToolTip(tooltip_.isEmpty() ? clock_text_ : tooltip_);
  scrollToBottom();
}

QStringList ChipView::Lines() const {
  QStringList lines;
  for (int i = 0; i < count(); ++i) lines.append(item(i)->text());
  return lines;
}

void ChipView::SetClockText(const QString& text) {
  clock_text_ = text;
  if (tooltip_.isEmpty()) setToolTip(text);
}

void ChipView::mousePressEvent(QMouseEvent* event) {
  QListWidget::mousePressEvent(event);
  if (clicked_) clicked_();
}

void ChipView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    if (clicked_) clicked_();
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

}  // namespace ui::qt

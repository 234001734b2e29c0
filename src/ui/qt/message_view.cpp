#include "ui/qt/message_view.h"

#include <QHelpEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "ui/text_wrap.h"

namespace ui::qt {

MessageView::MessageView(std::function<void(std::size_t, std::size_t)> moved, QWidget* parent)
    : QListView(parent), model_(new MessageModel(this)), moved_(std::move(moved)) {
  setObjectName("guiListMessages");
  setModel(model_);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ReportPlace(); });
}

void MessageView::Apply(const runtime::MessageList& list, const MessageListChange& change) {
  model_->Apply(list, change);
  if (change.kind == MessageListChange::Kind::kCleared || list.size() == 0) {
    follow_row_ = -1;
    following_ = false;
    return;
  }
  const std::optional<std::size_t> selected = list.selected();
  following_ = selected && *selected + 1 == list.size();
  if (change.kind == MessageListChange::Kind::kAdded && selected && *selected + 1 == list.size()) {
    // Following: once per turn of the loop however many lines came in it, since scrolling
    // lays the whole list out.
    follow_row_ = static_cast<int>(*selected);
    if (!follow_scheduled_) {
      follow_scheduled_ = true;
      QTimer::singleShot(0, this, [this] { Follow(); });
    }
  } else if (change.oldest_dropped && follow_row_ > 0) {
    --follow_row_;
  }
}

void MessageView::Follow() {
  follow_scheduled_ = false;
  const int row = follow_row_;
  follow_row_ = -1;
  if (row < 0 || row >= model_->rowCount({})) return;
  const QModelIndex newest = model_->index(row);
  // The newest entry becomes the current one; a selection of several entries the operator
  // is making stays as it is.
  if (selectionModel()->selectedRows().size() <= 1)
    selectionModel()->setCurrentIndex(newest, QItemSelectionModel::ClearAndSelect);
  scrollTo(newest, QAbstractItemView::PositionAtBottom);
}

std::vector<std::size_t> MessageView::Selected() const {
  std::vector<std::size_t> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    rows.push_back(static_cast<std::size_t>(index.row()));
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::size_t MessageView::VisibleRows() const {
  const int row_height = std::max(1, sizeHintForRow(0) > 0 ? sizeHintForRow(0) : fontMetrics().height());
  return static_cast<std::size_t>(std::max(1, viewport()->height() / row_height));
}

void MessageView::ReportPlace() {
  const QModelIndex top = indexAt(QPoint(1, 1));
  const std::size_t top_row = top.isValid() ? static_cast<std::size_t>(top.row()) : 0;
  const std::size_t rows = VisibleRows();
  if (top_row == reported_top_ && rows == reported_rows_) return;
  reported_top_ = top_row;
  reported_rows_ = rows;
  if (moved_) moved_(top_row, rows);
}

void MessageView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // A view that follows keeps the newest entry in sight when it gets smaller (the entry box
  // opens, say): the place it reports keeps the list following.
  if (following_ && model_->rowCount({}) > 0) {
    updateGeometries();
    scrollTo(model_->index(model_->rowCount({}) - 1), QAbstractItemView::PositionAtBottom);
  }
  ReportPlace();
}

QString MessageView::TooltipFor(int row) const {
  const runtime::MessageEntry* entry = model_->Entry(row);
  if (entry == nullptr) return clock_text_;
  const QString text = QString::fromStdString(entry->text);
  if (fontMetrics().horizontalAdvance(text) + 8 <= viewport()->width()) return clock_text_;
  return QString::fromStdString(WrapText(entry->text, 160));
}

bool MessageView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = TooltipFor(indexAt(help->pos()).row());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, this);
    return true;
  }
  return QListView::viewportEvent(event);
}

}  // namespace ui::qt

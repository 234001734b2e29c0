#include "ui/qt/message_model.h"

#include <QBrush>
#include <QColor>

#include "ui/qt/window_actions.h"

namespace ui::qt {

void MessageModel::Apply(const runtime::MessageList& list, const MessageListChange& change) {
  list_ = &list;
  const int size = static_cast<int>(list.size());
  switch (change.kind) {
    case MessageListChange::Kind::kCleared:
      beginResetModel();
      rows_ = size;
      endResetModel();
      return;
    case MessageListChange::Kind::kExtended:
      if (rows_ == size && size > 0) {
        const QModelIndex last = index(size - 1);
        Q_EMIT dataChanged(last, last);
        return;
      }
      break;  // not what the view knows: shown afresh below
    case MessageListChange::Kind::kAdded:
      if (change.oldest_dropped && rows_ == size && size > 0) {
        beginRemoveRows({}, 0, 0);
        --rows_;
        endRemoveRows();
      }
      if (rows_ == size - 1) {
        beginInsertRows({}, rows_, rows_);
        ++rows_;
        endInsertRows();
        return;
      }
      break;
  }
  beginResetModel();
  rows_ = size;
  endResetModel();
}

int MessageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

const runtime::MessageEntry* MessageModel::Entry(int row) const {
  if (list_ == nullptr || row < 0 || row >= rows_ || static_cast<std::size_t>(row) >= list_->size())
    return nullptr;
  return &list_->entries()[static_cast<std::size_t>(row)];
}

QVariant MessageModel::data(const QModelIndex& index, int role) const {
  const runtime::MessageEntry* entry = Entry(index.row());
  if (entry == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(entry->text);
    case Qt::BackgroundRole:
      if (entry->colour == runtime::colour::kNormal) return {};
      return QBrush(ColourOf(entry->colour));
    case Qt::ForegroundRole:
      if (entry->colour == runtime::colour::kNormal) return {};
      return QBrush(Qt::black);
    default: return {};
  }
}

}  // namespace ui::qt

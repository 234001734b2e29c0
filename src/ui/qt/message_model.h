#pragma once

#include <QAbstractListModel>

#include "runtime/message_list.h"
#include "ui/window.h"

namespace ui::qt {

// The message list's entries as rows, each on its colour. The model follows the list's
// changes one row at a time (the oldest removed, the newest inserted or changed), so a full
// list of 15,001 entries takes new lines without being read again.
class MessageModel : public QAbstractListModel {
 public:
  explicit MessageModel(QObject* parent) : QAbstractListModel(parent) {}

  // The list changed as `change` says.
  void Apply(const runtime::MessageList& list, const MessageListChange& change);

  int rowCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The entry of a row; nullptr when there is none.
  const runtime::MessageEntry* Entry(int row) const;

 private:
  const runtime::MessageList* list_ = nullptr;
  // The rows the view knows: the list's size once a change has been applied.
  int rows_ = 0;
};

}  // namespace ui::qt

#pragma once

#include <QListView>
#include <functional>

#include "ui/qt/message_model.h"

namespace ui::qt {

// The message list (guiListMessages): the model's rows with extended selection; it follows
// the newest entry while the list says so, reports its first visible row and height as it
// scrolls and resizes, and shows a long entry whole, wrapped, as its tool tip.
class MessageView : public QListView {
 public:
  // `moved(top_row, visible_rows)` is told when the view scrolls or resizes.
  MessageView(std::function<void(std::size_t, std::size_t)> moved, QWidget* parent);

  void Apply(const runtime::MessageList& list, const MessageListChange& change);
  MessageModel* messages() const { return model_; }
  // The tool tip where no entry is wider than the view (the clock text).
  void SetClockText(const QString& text) { clock_text_ = text; }
  std::vector<std::size_t> Selected() const;
  // The tool tip text for the entry at a row: the entry wrapped at 160 characters when it
  // is wider than the view, else the clock text.
  QString TooltipFor(int row) const;
  std::size_t VisibleRows() const;

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ReportPlace();
  // Shows the entry the list follows (the newest).
  void Follow();

  MessageModel* model_;
  std::function<void(std::size_t, std::size_t)> moved_;
  QString clock_text_;
  std::size_t reported_top_ = static_cast<std::size_t>(-1);
  std::size_t reported_rows_ = 0;
  int follow_row_ = -1;  // the row to show at the next turn of the loop, -1 for none
  bool follow_scheduled_ = false;
  bool following_ = false;  // the list's newest entry is its selected one
};

}  // namespace ui::qt

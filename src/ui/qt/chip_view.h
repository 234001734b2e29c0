#pragma once

#include <QListWidget>
#include <functional>

#include "ui/window.h"

namespace ui::qt {

// The punch list (guiListPunches): the chip view's summary lines and rows, each row on its
// colour; visible while the chip view is shown. A click, or Space, asks for ChipMerge.
class ChipView : public QListWidget {
 public:
  ChipView(std::function<void()> clicked, QWidget* parent);

  void Apply(const ChipViewState& view);
  // The rows as shown, one text per line.
  QStringList Lines() const;
  void SetClockText(const QString& text);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> clicked_;
  QString tooltip_;
  QString clock_text_;
};

// The text of one chip view row: label, code and time in their columns.
QString RowText(const ChipViewRow& row);

}  // namespace ui::qt

#pragma once

#include <QListWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui/window.h"

namespace ui::qt {

// The panel of stations and radios heard (guiPictControls): one line each, in the engine's
// order, on its background colour by age and with its tool tip; scrolled by the keyboard
// commands. A double click deletes the line under the pointer (at the mouse-up), a click with
// Shift, Ctrl or Alt held pings it; a plain click does nothing.
class RadioPanel : public QListWidget {
 public:
  using Acted = std::function<void(const RadioPanelLine& line, RadioPanelAction action)>;
  RadioPanel(Acted acted, QWidget* parent);

  void SetLines(const std::vector<RadioPanelLine>& lines);
  void Scroll(int pages, int lines);
  // The tool tip of the line under the pointer (its text when it has none), "" when none.
  std::string TooltipUnderPointer() const;
  void SetClockText(const QString& text) { setToolTip(text); }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The engine's line at a point of the viewport; nullptr when none.
  const RadioPanelLine* LineAt(const QPoint& where) const;

  Acted acted_;
  std::vector<RadioPanelLine> lines_;
  bool double_clicked_ = false;
};

}  // namespace ui::qt

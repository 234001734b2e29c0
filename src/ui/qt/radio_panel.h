#pragma once

#include <QListWidget>
#include <string>
#include <vector>

namespace ui::qt {

// The panel of stations and radios heard (guiPictControls): one line each, in the engine's
// order; scrolled by the keyboard commands.
class RadioPanel : public QListWidget {
 public:
  explicit RadioPanel(QWidget* parent);

  void SetLines(const std::vector<std::string>& lines);
  void Scroll(int pages, int lines);
  // The line under the pointer, "" when none.
  std::string LineUnderPointer() const;
  void SetClockText(const QString& text) { setToolTip(text); }
};

}  // namespace ui::qt

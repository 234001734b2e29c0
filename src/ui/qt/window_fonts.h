#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QWidget;

namespace ui::qt {

// The window's font family: "Arial Narrow" when present, else "Noto Sans Condensed", else
// "DejaVu Sans Condensed", else "" (the default font).
QString ChooseFontFamily(const QStringList& installed);

// `base` in the chosen family. Where the font database lists the condensed faces of
// DejaVu Sans only as a style of "DejaVu Sans", that family with the condensed stretch.
QFont WindowFont(QFont base, const QStringList& installed);

// Scales the fonts and the set minimum and maximum sizes of `root` and its children by
// `factor`, always from the values they had before the first call (remembered on each
// widget), so that any number of steps and a return to 1.0 give the original sizes back.
void ApplyZoom(QWidget* root, double factor);

}  // namespace ui::qt

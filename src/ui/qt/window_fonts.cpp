#include "ui/qt/window_fonts.h"

#include <QVariant>
#include <QWidget>
#include <cmath>

namespace ui::qt {
namespace {

constexpr char kBaseFont[] = "zebUnzoomedPointSize";
constexpr char kBaseMinimum[] = "zebUnzoomedMinimumSize";
constexpr char kBaseMaximum[] = "zebUnzoomedMaximumSize";

int Scaled(int value, double factor) {
  if (value <= 0 || value >= QWIDGETSIZE_MAX) return value;
  return static_cast<int>(std::lround(value * factor));
}

QSize Scaled(QSize size, double factor) {
  return {Scaled(size.width(), factor), Scaled(size.height(), factor)};
}

void Remember(QWidget* widget) {
  if (widget->property(kBaseFont).isValid()) return;
  widget->setProperty(kBaseFont, widget->font().pointSizeF());
  widget->setProperty(kBaseMinimum, widget->minimumSize());
  widget->setProperty(kBaseMaximum, widget->maximumSize());
}

void Scale(QWidget* widget, double factor) {
  QFont font = widget->font();
  const double points = widget->property(kBaseFont).toDouble();
  if (points > 0) font.setPointSizeF(points * factor);
  widget->setFont(font);
  widget->setMinimumSize(Scaled(widget->property(kBaseMinimum).toSize(), factor));
  widget->setMaximumSize(Scaled(widget->property(kBaseMaximum).toSize(), factor));
}

}  // namespace

QString ChooseFontFamily(const QStringList& installed) {
  for (const char* family : {"Arial Narrow", "Noto Sans Condensed", "DejaVu Sans Condensed"}) {
    if (installed.contains(QString(family), Qt::CaseInsensitive)) return family;
  }
  return {};
}

QFont WindowFont(QFont base, const QStringList& installed) {
  const QString family = ChooseFontFamily(installed);
  if (!family.isEmpty()) {
    base.setFamily(family);
  } else if (installed.contains("DejaVu Sans", Qt::CaseInsensitive)) {
    base.setFamily("DejaVu Sans");
    base.setStretch(QFont::Condensed);
  }
  return base;
}

void ApplyZoom(QWidget* root, double factor) {
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  // Every unzoomed value first: a child's inherited font changes with its parent's.
  for (QWidget* widget : widgets) Remember(widget);
  for (QWidget* widget : widgets) Scale(widget, factor);
}

}  // namespace ui::qt

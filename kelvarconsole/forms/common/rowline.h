// The thin line under each panel of a list, so that rows of borderless panels read apart.
#pragma once

#include <QPainter>
#include <QWidget>

namespace forms {

inline void PaintRowLine(QWidget* panel) {
  QPainter p(panel);
  p.setPen(QColor(220, 224, 230));
  p.drawLine(0, panel->height() - 1, panel->width(), panel->height() - 1);
}

}  // namespace forms

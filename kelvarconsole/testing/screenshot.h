// Test helper: saves what a widget shows into <build>/screenshots, for a reviewer to look at.
#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

namespace testsupport {

inline bool SaveScreenshot(QWidget* w, const QString& name) {
  QDir().mkpath(MORVIK_SCREENSHOT_DIR);
  // The pointer of the last click would leave its button drawn hovered: it rests on the edge.
  QTest::mouseMove(w, QPoint(w->width() - 1, w->height() - 1));
  return w->grab().save(QString(MORVIK_SCREENSHOT_DIR) + "/" + name + ".png");
}

}  // namespace testsupport

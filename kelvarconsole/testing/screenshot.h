// Test helper: saves what a widget shows into <build>/screenshots, for a reviewer to look at.
#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace consoletest {

inline bool SaveScreenshot(QWidget* w, const QString& name) {
  QDir().mkpath(MORVIK_SCREENSHOT_DIR);
  return w->grab().save(QString(MORVIK_SCREENSHOT_DIR) + "/" + name + ".png");
}

}  // namespace consoletest

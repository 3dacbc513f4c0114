// Test helper: acts on the next modal dialog of a type once its exec() runs, so a test drives a
// dialog that a page opens and waits on. A dialog that stays open must be closed by `act`; one left
// open by a check that failed inside `act` is rejected, so the test fails instead of hanging.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace testsupport {

template <class T>
void OnNextDialog(std::function<void(T&)> act) {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
    auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!d) {
      if (++*tries > 3000) qFatal("no dialog came up");
      return;
    }
    poll->stop();
    poll->deleteLater();
    QPointer<T> open = d;
    act(*d);
    if (QTest::currentTestFailed() && open && open->isVisible()) open->reject();
  });
  poll->start(10);
}

}  // namespace testsupport

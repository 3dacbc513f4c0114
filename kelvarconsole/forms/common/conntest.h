// A connection test of an editor run beside the GUI thread: the window keeps painting, shows a
// busy cursor and offers a cancel button; the outcome's message is shown when it arrives.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/operations/mcservice/said.h"

class QAbstractButton;
class QWidget;

namespace forms {

class ConnectionTest : public QObject {
  Q_OBJECT

 public:
  // The test's outcome: whether it passed (a failure is shown with the warning icon) and the
  // message. Runs on a thread of its own; it must not touch widgets. A cancelled test's context is
  // done; its outcome is dropped.
  using Work = std::function<mcservice::PageSaid(const utils::Context& ctx)>;

  // `start` is disabled and `cancel` shown while a test runs.
  ConnectionTest(QWidget* window, QAbstractButton* start, QAbstractButton* cancel);
  ~ConnectionTest() override;

  void Start(Work work);
  // Gives up the running test: the window is usable at once, a late outcome is dropped.
  void Cancel();
  bool Running() const { return state_ != nullptr; }

 signals:
  // After the outcome's message was shown.
  void finished(const QString& message);

 private:
  struct State;
  void Poll();
  void Idle();

  QWidget* window_;
  QAbstractButton* start_;
  QAbstractButton* cancel_;
  QTimer poll_;
  std::shared_ptr<State> state_;
};

}  // namespace forms

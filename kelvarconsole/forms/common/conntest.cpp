/*
 * Runs the given work on a detached thread while a 50 ms timer on the GUI thread looks for its
 * outcome. Thread and window share one State, and a non-null state_ marks a running test. Idle()
 * lets go of it, so a late outcome lands where no one reads it.
 */
#include "kelvarconsole/forms/common/conntest.h"

#include <QAbstractButton>
#include <QWidget>
#include <mutex>
#include <optional>
#include <thread>

#include "kelvarconsole/forms/common/msgbox.h"

namespace forms {

// Shared with the test's thread, which may outlive the window: it touches nothing else.
struct ConnectionTest::State {
  utils::Context ctx = utils::Context::WithCancel(utils::Context::Background());
  std::mutex mu;
  std::optional<mcservice::PageSaid> outcome;  // guarded by mu
};

ConnectionTest::ConnectionTest(QWidget* window, QAbstractButton* start, QAbstractButton* cancel)
    : QObject(window), window_(window), start_(start), cancel_(cancel) {
  poll_.setInterval(50);
  connect(&poll_, &QTimer::timeout, this, &ConnectionTest::Poll);
  connect(cancel_, &QAbstractButton::clicked, this, &ConnectionTest::Cancel);
  cancel_->hide();
}

ConnectionTest::~ConnectionTest() {
  // Only signals the work and does not wait, so closing the window never hangs on a slow
  // connection.
  if (state_) state_->ctx.Cancel();
}

void ConnectionTest::Start(Work work) {
  if (state_) return;
  state_ = std::make_shared<State>();
  start_->setEnabled(false);
  cancel_->show();
  cancel_->setCursor(Qt::ArrowCursor);
  window_->setCursor(Qt::BusyCursor);
  // The thread holds its own reference, which keeps State alive after Cancel() or the destructor.
  std::thread([state = state_, work = std::move(work)] {
    mcservice::PageSaid outcome = work(state->ctx);
    std::lock_guard lock(state->mu);
    state->outcome = std::move(outcome);
  }).detach();
  poll_.start();
}

void ConnectionTest::Cancel() {
  if (!state_) return;
  state_->ctx.Cancel();
  Idle();
}

void ConnectionTest::Poll() {
  std::optional<mcservice::PageSaid> outcome;
  {
    std::lock_guard lock(state_->mu);
    outcome = state_->outcome;
  }
  if (!outcome) return;
  // Before the message: a modal box runs its own event loop, in which a live timer would call
  // Poll() again.
  Idle();
  const QString text = QString::fromStdString(outcome->message);
  Boxes().Tell(window_, text, outcome->ok);
  emit finished(text);
}

void ConnectionTest::Idle() {
  poll_.stop();
  state_.reset();
  window_->unsetCursor();
  cancel_->hide();
  start_->setEnabled(true);
}

}  // namespace forms

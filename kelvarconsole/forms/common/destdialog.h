// What the destination edit dialogs share: "确定" saves through the page's save step while the
// dialog is still open, so a refused save leaves every field as typed; "测试连接" runs beside the
// GUI thread.
#pragma once

#include <QDialog>
#include <functional>

#include "internal/operations/mcservice/destpages.h"

class QAbstractButton;

namespace forms {

class ConnectionTest;

class DestinationDialog : public QDialog {
  Q_OBJECT

 public:
  using Save = std::function<mcservice::PageSaid()>;
  using Test = std::function<mcservice::PageSaid()>;

  explicit DestinationDialog(QWidget* parent) : QDialog(parent) {}
  ConnectionTest* Tester() const { return tester_; }

 protected:
  // Called by the dialog once its form is set up.
  void SetUpButtons(QAbstractButton* ok, QAbstractButton* test, QAbstractButton* cancel);
  // The first check that fails, or empty; runs before saving and before testing.
  virtual std::string Check() const { return ""; }
  // Saves what the fields show; the message of the outcome is shown, success closes the dialog.
  virtual mcservice::PageSaid SaveFields() = 0;
  // The test of what the fields show, as work for the test's thread.
  virtual Test TestFields() const = 0;

 private:
  void OnBTOKClick();
  void OnBtnTestConnectClick();

  ConnectionTest* tester_ = nullptr;
};

}  // namespace forms

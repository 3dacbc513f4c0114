// What the destination edit dialogs share: "确定" saves through the page's save step while the
// dialog is still open, so a refused save leaves every field as typed; "测试连接" runs beside the
// GUI thread. A dialog of one kind only reads its fields into the kind's form.
#pragma once

#include <QDialog>
#include <functional>

#include "internal/operations/mcservice/destkinds.h"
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

// The dialog of one kind (mcservice::DestinationKind) and one record: id 0 adds, another changes
// that record; the kind's checks run before saving and before testing.
template <class Kind>
class KindDialog : public DestinationDialog {
 public:
  using Form = typename Kind::Form;

 protected:
  KindDialog(const Kind& kind, int64_t id, QWidget* parent) : DestinationDialog(parent), id_(id), kind_(kind) {}
  // What the fields show, with the record's id.
  virtual Form Fields() const = 0;
  // What a test takes: what the fields show, unless the dialog says otherwise.
  virtual Form TestedFields() const { return Fields(); }

  const int64_t id_;

 private:
  std::string Check() const override { return kind_.check(Fields()); }
  mcservice::PageSaid SaveFields() override {
    return id_ == 0 ? kind_.operations.page_add(Fields()) : kind_.operations.page_edit(Fields());
  }
  Test TestFields() const override {
    return [test = kind_.operations.page_test, form = TestedFields()] { return test(form); };
  }

  const Kind& kind_;
};

}  // namespace forms

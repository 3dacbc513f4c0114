// The instance editor: a database instance's name, kind, connection and time-outs, checked,
// tested against the server and saved through the console's operation set.
#pragma once

#include <QDialog>
#include <QScopedPointer>

#include "internal/store/dhost.h"

namespace Ui {
class TFmShiliForm;
}

namespace forms {

class ConnectionTest;

class TFmShiliForm : public QDialog {
  Q_OBJECT

 public:
  // host: a copy of the stored instance, or an empty one for a new instance.
  TFmShiliForm(bool isNew, const models::DHost& host, QWidget* parent);
  ~TFmShiliForm() override;

  // Fills the lists and, for a stored instance, its values (the password stays empty).
  void Init();
  // The record as the fields show it now.
  models::DHost Typed() const;
  ConnectionTest* Tester() const { return tester_; }

 private:
  void OnSPBTOKClick();
  void OnSPBTResetClick();
  void OnSPBTTestClick();
  void OnCBAuthenticationChange();
  void OnCBShiLiTypeChange();
  void ApplyAuthRule(bool tell);
  // The sslmode choice is open for the kinds that use it only.
  void ApplyKind();

  QScopedPointer<Ui::TFmShiliForm> ui;
  ConnectionTest* tester_;
  models::DHost fHost;
  bool isNew;
};

// The editor on the instance, shown modally; true when it saved (the lists are then rebuilt).
bool NewHostForm(QWidget* owner, bool isNew, const models::DHost& host);

}  // namespace forms

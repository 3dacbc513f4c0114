// The destination picker: one network share, FTP server or Qiniu bucket chosen from those stored,
// for the task editor to link to its task.
#pragma once

#include <QDialog>
#include <QScopedPointer>
#include <cstdint>


namespace Ui {
class TFmControlCenterEdit;
}

namespace forms {

class TFmControlCenterEdit : public QDialog {
  Q_OBJECT

 public:
  // kind: 1 network share, 2 FTP, 3 Qiniu (ControlType).
  TFmControlCenterEdit(int kind, QWidget* parent);
  ~TFmControlCenterEdit() override;

  int ControlType() const { return ControlType_; }
  // The chosen entry's id; 0 when none is selected.
  int64_t SelectedId() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnFormShow();
  void OnBTOKClick();

  QScopedPointer<Ui::TFmControlCenterEdit> ui;
  int ControlType_;
};

}  // namespace forms

// One database instance in the instance page's list: its name and type, with delete and edit.
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "internal/operations/mcservice/panels.h"

namespace Ui {
class TFmShilipanel;
}

namespace forms {

class TFmShilipanel : public QWidget {
  Q_OBJECT

 public:
  explicit TFmShilipanel(QWidget* parent);
  ~TFmShilipanel() override;

  void SetRow(const mcservice::HostRow& row);
  const models::DHost& Host() const { return fHost; }

 signals:
  // The editor opened from this panel saved the instance.
  void hostSaved();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnDelBTClick();
  void OnEditBTClick();

  QScopedPointer<Ui::TFmShilipanel> ui;
  models::DHost fHost;
};

}  // namespace forms

// A run's whole output in a read-only window, opened from the log page, so that an operator sees
// why a run failed without opening the store.
#pragma once

#include <QDialog>
#include <QScopedPointer>

#include "internal/operations/mcservice/tasklogs.h"

namespace Ui {
class TFmTaskLogOutput;
}

namespace forms {

class TFmTaskLogOutput : public QDialog {
  Q_OBJECT

 public:
  TFmTaskLogOutput(const mcservice::LogRow& run, QWidget* parent = nullptr);
  ~TFmTaskLogOutput() override;

 private:
  QScopedPointer<Ui::TFmTaskLogOutput> ui;
};

}  // namespace forms

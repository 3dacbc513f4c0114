/*
 * Copies one log row into the dialog's widgets during construction and keeps no reference to it,
 * so the caller may drop the row once the constructor returns.
 */
#include "kelvarconsole/forms/tasklogoutput/tasklogoutput.h"

#include <QPushButton>

#include "ui_tasklogoutput.h"

namespace forms {

TFmTaskLogOutput::TFmTaskLogOutput(const mcservice::LogRow& run, QWidget* parent)
    : QDialog(parent), ui(new Ui::TFmTaskLogOutput) {
  ui->setupUi(this);
  ui->STTaskName->setText(QString::fromStdString(run.name));
  ui->STStatus->setText(QString::fromStdString(run.outcome.text));
  if (run.outcome.failed) ui->STStatus->setStyleSheet("color: #c00000; font-weight: bold;");
  ui->STStartTime->setText(QString::fromStdString(run.start));
  ui->STEndTime->setText(QString::fromStdString(run.end));
  // Set as plain text, so markup in a run's output is displayed literally.
  ui->MemoOutput->setPlainText(QString::fromStdString(run.output));
  connect(ui->BtClose, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here, where the generated Ui class is complete, because QScopedPointer has to delete it.
TFmTaskLogOutput::~TFmTaskLogOutput() = default;

}  // namespace forms

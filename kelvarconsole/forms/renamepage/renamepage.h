// The settings page "备份命名": fixed texts on the folders and file names the engine gives backups.
#pragma once

#include <QScopedPointer>
#include <QWidget>

namespace Ui {
class TRenamePage;
}

namespace forms {

class TRenamePage : public QWidget {
  Q_OBJECT

 public:
  explicit TRenamePage(QWidget* parent);
  ~TRenamePage() override;

 private:
  QScopedPointer<Ui::TRenamePage> ui;
};

}  // namespace forms

// The settings page "自动删除": shows the global retention policy of the backups and saves it.
// What is kept and what the numbers mean is decided in the service layer (mcservice/retention).
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "internal/store/retention.h"

namespace Ui {
class TRetentionPage;
}

namespace forms {

class TRetentionPage : public QWidget {
  Q_OBJECT

 public:
  explicit TRetentionPage(QWidget* parent = nullptr);
  ~TRetentionPage() override;

  // Reads the stored policy into the fields (a failure is shown in the page's status line).
  void Load();

 private:
  models::RetentionPolicy Entered() const;
  void Show(const models::RetentionPolicy& p);
  void OnSaveClick();

  QScopedPointer<Ui::TRetentionPage> ui;
};

}  // namespace forms

// The settings pages of the main window that live in forms of their own, placed into their tabs
// and loaded when the window is shown.
#pragma once

#include <QObject>

namespace Ui {
class TMainForm;
}

namespace forms {

class TStorePage;
class TNetSharePage;
class TFtpPage;
class TQiNiuPage;

class SettingsPages : public QObject {
  Q_OBJECT

 public:
  SettingsPages(Ui::TMainForm& ui, QObject* parent);
  // Loads every page from the store.
  void Show();

 private:
  TStorePage* store_;
  TNetSharePage* shares_;
  TFtpPage* ftp_;
  TQiNiuPage* qiniu_;
};

}  // namespace forms

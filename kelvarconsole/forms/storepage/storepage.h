// The settings page "备份存储": the backup folder with its free space, the compression switch,
// format, level, method and encryption lists that depend on each other, and the archive password.
#pragma once

#include <QScopedPointer>
#include <QWidget>

#include "kelvarconsole/mcservice/hello.h"

namespace Ui {
class TStorePage;
}

namespace forms {

class TStorePage : public QWidget {
  Q_OBJECT

 public:
  explicit TStorePage(QWidget* parent);
  ~TStorePage() override;

  // The window's defaults (format 7Z, level "0-仅存储", method LZMA2, AES256, default folder).
  void InitSetFormData();
  // Loads the stored settings into the page.
  void getStoreInfo();

 private:
  void OnSPBStoreOKClick();
  void OnCbCompressFormatChange();
  void OnCbCompressLevelChange();
  void OnCheckBSetNullpaswClick();
  void FillFormatLists(int format);
  void ShowFreeSpace();

  QScopedPointer<Ui::TStorePage> ui;
  mcservice::HelloServiceClient client_;
  bool storeHasPsw = false;
  bool fCBStoreSetNullpassNil = false;  // set while the page itself ticks "密码为空"
};

}  // namespace forms

// The settings page "备份存储": the backup folder with its free space, the compression switch,
// format, level, method and encryption lists that depend on each other, the archive password and
// the switches "备份后校验" and "保留未压缩的备份文件".
#pragma once

#include <QScopedPointer>
#include <QWidget>
#include <string>


namespace Ui {
class TStorePage;
}

namespace forms {

class TStorePage : public QWidget {
  Q_OBJECT

 public:
  // engine: "host:port" of the engine asked whether it can use a folder before it is saved.
  TStorePage(QWidget* parent, std::string engine);
  ~TStorePage() override;

  // The window's defaults (format 7Z, level "5-标准压缩", method LZMA2, AES256, default folder), shown
  // until the stored settings are loaded.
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
  std::string engine_;
  bool storeHasPsw = false;
  bool fCBStoreSetNullpassNil = false;  // set while the page itself ticks "密码为空"
};

}  // namespace forms

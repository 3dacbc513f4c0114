// The settings pages of the main window that live in forms of their own, placed into their tabs
// and loaded when the window is shown.
#pragma once

#include <QObject>
#include <string>

class QWidget;

namespace forms {

class TStorePage;
class TNetSharePage;
class TFtpPage;
class TQiNiuPage;
class TNodePage;

// The tabs the pages are placed into.
struct SettingsTabs {
  QWidget* store;
  QWidget* rename;
  QWidget* shares;
  QWidget* ftp;
  QWidget* buckets;
  QWidget* nodes;
};

class SettingsPages : public QObject {
  Q_OBJECT

 public:
  // engine: "host:port" of the control channel: the storage page asks it about folders, the node
  // page tells it about the tasks of a changed node.
  SettingsPages(const SettingsTabs& tabs, const std::string& engine, QObject* parent);
  // Loads every page from the store.
  void Show();

 private:
  TStorePage* store_;
  TNetSharePage* shares_;
  TFtpPage* ftp_;
  TQiNiuPage* qiniu_;
  TNodePage* nodes_;
};

}  // namespace forms

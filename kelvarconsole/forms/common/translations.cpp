#include "kelvarconsole/forms/common/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace forms {

bool LoadQtTranslation(QCoreApplication& app, QString* error) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Parented to the application: it must live as long as the texts it translates.
  auto* qtbase = new QTranslator(&app);
  if (!qtbase->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_", folder)) {
    if (error) *error = "无法载入Qt中文翻译 " + folder + "/qtbase_zh_CN.qm（请安装 qt6-translations-l10n）";
    delete qtbase;
    return false;
  }
  app.installTranslator(qtbase);
  return true;
}

}  // namespace forms

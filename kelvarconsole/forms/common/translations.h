// Qt's own texts in the console's language: the standard buttons ("确定", "取消", ...) and the
// other words Qt's dialogs say, from Qt's Chinese translation (Debian's qt6-translations-l10n).
#pragma once

#include <QString>

class QCoreApplication;

namespace forms {

// Installs Qt's Chinese translation into the application; the error names the file it looked
// for, and Qt's texts stay English then.
bool LoadQtTranslation(QCoreApplication& app, QString* error);

}  // namespace forms

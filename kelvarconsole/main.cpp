// The console's entry: start-up of the shared modules, then the main window.
#include <QApplication>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/base/setting/setting.h"
#include "internal/operations/mcservice/startup.h"
#include "internal/store/store.h"
#include "kelvarconsole/forms/common/msgbox.h"
#include "kelvarconsole/forms/common/translations.h"
#include "kelvarconsole/forms/mainform/mainform.h"
#include "kelvarconsole/sysserv/sysserv.h"

int main(int argc, char** argv) {
  logger::ConsoleModeFromEnv();
  app::InitEnv(app::kVersionText);
  logger::InitLogger();
  auto cfg = setting::Parse(app::GetPaths().AppConfig);
  if (!cfg.ok()) logger::Fatalf("读取应用配置失败 %s", cfg.message());
  // Must come before the first GetSetting below, which supplies the initial password and the
  // form's options.
  app::SetSetting(cfg.value());

  // Qt requires this attribute to be set before the application object is constructed.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Kelvar备份");
  // Without it the console still works, with Qt's buttons in English.
  if (QString missing; !forms::LoadQtTranslation(qapp, &missing)) logger::Warnf("%s", missing.toStdString());

  // Without its store the console can show nothing: the operator is told which file and why.
  if (auto st = mcservice::OpenConsoleStore(models::getSqliteDbEngineDSN()); !st.ok()) {
    // Reported three ways: the log, stderr for a start from a terminal, and a box for a start from
    // the desktop. The box needs qapp, so the store is opened only after that exists.
    logger::Error(st.message());
    std::cerr << st.message() << std::endl;
    forms::Boxes().Warn(nullptr, QString::fromStdString(st.message()));
    return 1;
  }
  std::cout << mcservice::kConsoleBanner << std::endl;
  // Reached only with an open store, as the failure branch above has already returned.
  mcservice::InstallConsoleStore(app::GetSetting().InitialAdminPassword);

  const auto& paths = app::GetPaths();
  const auto& s = app::GetSetting();
  forms::MainFormOptions opts;
  opts.own_exe = (std::filesystem::path(paths.WorkDir) / "kelvarconsole").string();
  opts.engine_exe = (std::filesystem::path(paths.WorkDir) / sysserv::kEngineExecutable).string();
  opts.unit_dir = s.SystemdUnitDir;
  // The effective user decides, so a start through sudo counts as root.
  opts.service_rights = ::geteuid() == 0;
  opts.engine_ip = s.ServerIP;
  opts.engine_port = s.Port;
  opts.home_url = s.HomePage;
  opts.download_link = s.DownloadLink;
  // Root gains the service rights but gives up the embedded browser and gets a text for it
  // instead. For user id 1000 this block is skipped and both browser options keep the defaults of
  // MainFormOptions.
  if (opts.service_rights) {
    opts.create_browser = false;
    opts.no_browser_text = mcservice::kNoBrowserAsRootText;
  }
  // The options are moved from here on and must not be read again. Being declared after qapp, the
  // form is destroyed before it, as Qt requires of widgets.
  forms::TMainForm form(std::move(opts));
  form.show();
  return QApplication::exec();
}

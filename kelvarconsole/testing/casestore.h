// Test helper: every case of a Qt Test program on a program folder of its own below `root`, set
// up by the console's own start-up.
#pragma once

#include <QTest>
#include <filesystem>
#include <string>

#include "internal/operations/mcservice/startup.h"

namespace testsupport {

// Returns the case's folder.
inline std::string OpenCaseStore(const std::string& root) {
  const std::string folder = root + "/" + QTest::currentTestFunction() + "_" +
                             (QTest::currentDataTag() ? QTest::currentDataTag() : "");
  std::filesystem::create_directories(folder);
  const auto st = mcservice::OpenConsoleStore(folder + "/zelqcrontandri.db");
  if (!st.ok()) qFatal("store: %s", st.message().c_str());
  mcservice::InstallConsoleStore("pw-" + std::string(QTest::currentTestFunction()));
  return folder;
}

}  // namespace testsupport

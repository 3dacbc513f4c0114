// Test helper: main-window options for a console that talks to no engine and manages no
// service, so a page can be driven on its own store without anything running beside it.
#pragma once

#include <chrono>

#include "kelvarconsole/forms/mainform/mainform.h"

namespace testsupport {

inline forms::MainFormOptions OfflineOptions() {
  forms::MainFormOptions o;
  o.own_exe = "/opt/morvik/kelvarconsole";
  o.engine_exe = "/opt/morvik/MorvikBakupengine_tandri";
  o.service_rights = false;  // no service manager is asked
  o.engine_ip = "127.0.0.1";
  o.engine_port = "1";
  o.create_browser = false;
  o.check_interval = std::chrono::hours(1);
  o.live_interval = std::chrono::hours(1);  // a test looks at the runs through LookAtRunsNow
  return o;
}

}  // namespace testsupport

// kelvarctl's notification commands: the mail server and receivers, Slack, the webhook, the
// templates, test messages and "无成功备份提醒", over the console's own operation set.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "kelvarctl/console.h"

namespace kelvarctl {

// args: the words after "notify". open_store is called once the command line is known good.
// Exit statuses as ctl.h's; secrets are never printed.
int RunNotify(const std::vector<std::string>& args, const Globals& globals,
              const std::function<utils::Status()>& open_store, std::istream& in, std::ostream& out, std::ostream& err);

// The group's help; empty for a command that does not exist.
std::string NotifyHelp(const std::vector<std::string>& words);

}  // namespace kelvarctl

// kelvarctl's retention commands: show and set the global or a task's policy, plan what it would
// delete now (place by place, deleting nothing) and apply it.
#pragma once

#include <iosfwd>
#include <vector>

#include "kelvarctl/args.h"

namespace kelvarctl {

extern const std::vector<OptionSpec> kRetentionTaskOptions;
extern const std::vector<OptionSpec> kRetentionSetOptions;

// Exit statuses of ctl.h; usage errors and failures are one line on err.
int RetentionShow(const Parsed& p, bool json, std::ostream& out, std::ostream& err);
int RetentionSet(const Parsed& p, std::ostream& out, std::ostream& err);
int RetentionPlan(const Parsed& p, bool json, std::ostream& out, std::ostream& err);
int RetentionApply(const Parsed& p, std::ostream& out, std::ostream& err);

}  // namespace kelvarctl

// The links of a backup task to the destinations its backups are sent to, as both front ends
// list, add and remove them.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/operations/routers/controlcenter/controlcenter.h"
#include "internal/store/destinations.h"

namespace mcservice {

using ControlCenterForm = routers::controlcenter::ControlCenterForm;

std::vector<models::ControlCenter> TaskLinks(int64_t task_id);
// A task is linked to one destination once; the destination must be stored.
utils::Result<int64_t> LinkDestination(const ControlCenterForm& form);
utils::Status DeleteLink(int64_t id);

}  // namespace mcservice

// The notification settings ("综合设置") in the console's operation set: the route module's
// operations under the name the page and kelvarctl call.
#pragma once

#include "internal/operations/routers/notifyset/notifyset.h"

namespace mcservice {
namespace notifyset = routers::notifyset;
}  // namespace mcservice

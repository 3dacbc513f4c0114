/*
 * Passes listing, adding and removing a task's links straight to the controlcenter routes, which
 * hold the rules.
 */
#include "internal/operations/mcservice/links.h"

namespace mcservice {

std::vector<models::ControlCenter> TaskLinks(int64_t task_id) { return routers::controlcenter::UIAll(task_id); }
utils::Result<int64_t> LinkDestination(const ControlCenterForm& form) { return routers::controlcenter::UIStore(form); }
utils::Status DeleteLink(int64_t id) { return routers::controlcenter::UIRemove(id); }

}  // namespace mcservice

/*
 * Deletes several files one by one through Delete, going on after a failure, with statuses in name
 * order.
 */
#include "internal/connections/destinations/destination.h"

namespace destinations {

std::vector<utils::Status> Destination::DeleteMany(const std::string& folder, const std::vector<std::string>& names) {
  std::vector<utils::Status> out;
  for (const auto& n : names) out.push_back(Delete(folder, n));
  return out;
}

}  // namespace destinations

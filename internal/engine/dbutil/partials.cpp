/*
 * Sweeps the backup tree under the configured store path for unfinished files and logs each
 * removal and each failure. Nothing is returned, so the caller cannot tell a failed sweep from a
 * clean one.
 */
#include "internal/engine/dbutil/partials.h"

#include "internal/base/logger/logger.h"
#include "internal/base/proc/proc.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/store/settings.h"

namespace dbutil {

void RemoveLeftoverPartials() {
  auto store = models::GSetting::StorePath();
  if (!store.ok()) {
    logger::Errorf("leftovers of interrupted backups not looked for: the store path setting cannot be read: %s",
                   store.message());
    return;
  }
  if (store->empty()) return;
  // The sweep is given the backup root, not the store path itself, which may hold other files.
  const std::string root = *store + "/" + kBackupRoot;
  const proc::Sweep sweep = proc::RemovePartials(root);
  for (const auto& f : sweep.removed) logger::Warnf("removed %s, left unfinished by an interrupted backup", f);
  for (const auto& f : sweep.failures) logger::Errorf("leftovers of interrupted backups under %s: %s", root, f);
}

}  // namespace dbutil

// What writes cut short by a crash, a kill or a power loss leave in the backup tree: files under
// their temporary names (proc::PartialName). The engine removes them when it starts.
#pragma once

namespace dbutil {

// Removes the leftovers under <store path>/MORVIK-BAKTandri and logs each one; does nothing when no
// store path is set.
void RemoveLeftoverPartials();

}  // namespace dbutil

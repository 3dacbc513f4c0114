// Where backups are kept and how (the storage settings), read and saved by both front ends; the
// save's checks are the settings route's.
#pragma once

#include "internal/base/utils/status.h"
#include "internal/operations/routers/gsetting/gsetting.h"

namespace mcservice {

using StorepathForm = routers::gsetting::StorepathForm;

utils::Status ReadStorageSettings(StorepathForm* out);
utils::Status SaveStorageSettings(const StorepathForm& form);

}  // namespace mcservice

/*
 * Hands both calls to the settings route and returns its status as it is.
 */
#include "internal/operations/mcservice/storage.h"

namespace mcservice {

utils::Status ReadStorageSettings(StorepathForm* out) { return routers::gsetting::GetStoreInfo(out); }
utils::Status SaveStorageSettings(const StorepathForm& form) { return routers::gsetting::StorepathInfo(form); }

}  // namespace mcservice

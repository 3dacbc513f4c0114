// The few places that catch exceptions (a job attempt, the backup and script wrappers, a remote
// call per host) turn the exception being handled into text with this one helper.
#pragma once

#include <string>

namespace service {

// Call only inside a catch block.
std::string CurrentExceptionText();

}  // namespace service

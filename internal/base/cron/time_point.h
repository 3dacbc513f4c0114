// The instants schedules are read at and fire at; the scheduler's clock speaks the same type, so
// the parser needs no clock.
#pragma once

#include <chrono>

namespace service {

using TimePoint = std::chrono::system_clock::time_point;

}  // namespace service

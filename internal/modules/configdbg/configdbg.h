// Debug print for diagnostics that are useful while developing and never shown in a build:
// every call compiles to nothing, whatever it is given.
#pragma once

namespace configdbg {

template <class... Args>
inline void Println(const Args&...) {}

}  // namespace configdbg

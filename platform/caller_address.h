// Shared inside the platform layer: the address of the door's call, at which a failure deep
// inside the layer is raised.
#pragma once

#include <cstdint>

namespace platform {

// The address the door called a platform function from. Used at the top of a public function so
// that a failure deep inside the layer is reported at the door's call, which is what addr2line
// should point at.
#define ORVANE_CALLER_ADDRESS() \
  (reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0))))

}  // namespace platform

// Tree removal by descriptor, for the platform layer's own use.
#pragma once

#include <string>

namespace platform {

// Removes the entry `name` of the open directory with everything below it (a name that is not a
// directory as it is), never following a link. Returns 0 or the errno of the first failure.
int RemoveSubtreeAt(int dir_fd, const std::string& name);

}  // namespace platform

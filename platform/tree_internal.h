// Tree removal by descriptor, for the platform layer's own use.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

// The names (without "." and "..") and kinds (DT_ values) of the open directory's entries, read
// from the handle itself from where it stands (a handle freshly opened reads them all), with no
// stream or handle of its own. Returns 0 or the errno of the failure.
int ListEntriesAt(int dir_fd, std::vector<std::pair<std::string, unsigned char>>& entries);

// Removes the entry `name` of the open directory with everything below it (a name that is not a
// directory as it is), never following a link. Returns 0 or the errno of the first failure.
int RemoveSubtreeAt(int dir_fd, const std::string& name);

}  // namespace platform

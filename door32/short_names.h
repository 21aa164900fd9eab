// DOS names for the files of a directory: a name DOS could hold is offered as it is (upper case);
// any other gets a short name made as DOS made them for long names (LONGAR~1.ZIP).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace door32 {

// 1 to 8 characters, optionally a period and 1 to 3 more, every one a character DOS allows in a
// name (letters of either case: DOS ignores case).
bool IsDosName(const std::string& name);

// The short name DOS made from a long one with the tail ~N: upper case, blanks and leading periods
// dropped, characters DOS does not allow made '_', the part before the last period without its
// periods and cut so that it and the tail fill at most 8 characters, and the first 3 characters
// after the last period as the extension.
std::string ShortName(const std::string& long_name, int tail);

struct Offered {
  std::string dos_name;   // the name the door sees
  std::string file_name;  // the file's own name in its directory
};

// DOS names for `files` (their own names). `kept` holds names given at an earlier time (DOS name
// to own name): a file keeps its name while it is there, so a caller's name for it stays right.
// Then files with a DOS name take it (upper-cased) when it is free, and the rest get the lowest free
// tail. In order of the DOS names.
std::vector<Offered> AssignDosNames(const std::vector<std::string>& files,
                                    const std::map<std::string, std::string>& kept);

}  // namespace door32

// Batch marking: each member offered in turn, the marked ones copied into the download directory
// and sent together in one transfer.
#pragma once

#include <string>

#include "hostdata/records.h"

void MarkFiles(FileAreaRecord area);
// Copies a file in blocks of 16384 bytes.
void CopyFile(const std::string& source, const std::string& destination);

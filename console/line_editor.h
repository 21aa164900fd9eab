// The line editor: a field of up to `max_len` characters after the cursor, `default_text` in it to
// begin with, in the colours given; Enter ends it and leaves the text in `result` (unchanged when
// the caller went away). Plain for a caller without colour.
#pragma once

#include <cstdint>
#include <string>

void LineEditor(std::uint8_t max_len, std::string& result, const std::string& default_text,
                std::uint8_t fore, std::uint8_t back);
// An empty field in the door's colours (kAnswerForeground on kAnswerBackground).
void LineEditor(std::uint8_t max_len, std::string& result);

// Small text helpers shared by the delivery's screens.
#pragma once

#include <string>

// The text right-aligned in `width` characters; a longer text is kept whole.
inline std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

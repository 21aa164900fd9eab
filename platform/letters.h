// Letter case of the door's 8-bit text, the one rule for every folder: a to z and A to Z change,
// every other byte (the accented letters of code page 437 too) is left as it is, as DOS left them.
#pragma once

#include <string>

namespace platform {

inline char UpperCaseChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char LowerCaseChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string UpperCase(std::string text) {
  for (char& c : text) c = UpperCaseChar(c);
  return text;
}

inline std::string LowerCase(std::string text) {
  for (char& c : text) c = LowerCaseChar(c);
  return text;
}

}  // namespace platform

// The choice bar: the first `count` words (at most ten) of `words`, blank-separated, offered on the
// current row; the caller picks one by its initial, or in colour also with Space, Left and Right
// and Enter. `choice` is the word's number from 1, unchanged when the caller went away. Plain for a
// caller without colour: the words with their initials in brackets.
#pragma once

#include <cstdint>
#include <string>

void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t hi_fore,
               std::uint8_t hi_back, std::uint8_t norm_fore, std::uint8_t& choice);
// In the door's colours (kAnswerForeground on kAnswerBackground, the others kChoiceForeground).
void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t& choice);

// Letter case: only the letters of ASCII change.
#include <gtest/gtest.h>

#include "platform/letters.h"

namespace {

TEST(LowerCaseCharTest, ChangesOnlyCapitalLetters) {
  for (int c = 0; c < 256; ++c) {
    const char in = static_cast<char>(c);
    const char expected = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : in;
    EXPECT_EQ(platform::LowerCaseChar(in), expected) << c;
  }
}

}  // namespace

// Decoding what a terminal sends into PC keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"

namespace {

using platform::DecodeByte;
using platform::DecodeTimeout;
using platform::KeyDecoder;

// Keys as text: a character as itself, an extended key as "<scan>", for readable expectations.
std::string Describe(const std::deque<std::uint16_t>& keys) {
  std::string out;
  for (std::uint16_t key : keys) {
    const auto c = static_cast<std::uint8_t>(key & 0xFF);
    if (c == 0) {
      out += "<" + std::to_string(key >> 8) + ">";
    } else if (c < 32 || c >= 127) {
      out += "{" + std::to_string(c) + "}";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Feeds each chunk as one read, a millisecond apart, then lets every pending wait run out.
std::string Decode(const std::vector<std::string>& chunks) {
  KeyDecoder decoder;
  std::int64_t now = 1000;
  for (const std::string& chunk : chunks) {
    for (char c : chunk) DecodeByte(decoder, static_cast<std::uint8_t>(c), now);
    DecodeTimeout(decoder, now);
    ++now;
  }
  DecodeTimeout(decoder, now + platform::kEscapeTimeoutMs);
  return Describe(decoder.keys);
}

struct KeyCase {
  std::vector<std::string> chunks;
  std::string keys;
};

TEST(KeyDecodingTest, EverySequenceAlsoSplitAcrossReads) {
  const KeyCase cases[] = {
      {{"abc"}, "abc"},
      {{"\r"}, "{13}"},
      {{"\r\n"}, "{13}"},
      {{"\r", "\n"}, "{13}"},
      {{std::string("\r\0", 2)}, "{13}"},
      {{"\n"}, "{13}"},
      {{"\r\r"}, "{13}{13}"},
      {{"\n\n"}, "{13}{13}"},
      {{"\r\n\r\n"}, "{13}{13}"},
      {{"\x08"}, "{8}"},
      {{"\x7f"}, "{8}"},
      {{"\t\x03"}, "{9}{3}"},
      {{std::string("a\0b", 3)}, "ab"},          // a NUL on its own is dropped
      {{"\xE9\x80\xFF"}, "{233}{128}{255}"},     // 8-bit bytes are keys as they are
      {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, "<72><80><77><75>"},
      {{"\x1bOA\x1bOB\x1bOC\x1bOD"}, "<72><80><77><75>"},
      {{"\x1b[H\x1b[F\x1bOH\x1bOF"}, "<71><79><71><79>"},
      {{"\x1b[1~\x1b[7~\x1b[4~\x1b[8~"}, "<71><71><79><79>"},
      {{"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, "<82><83><73><81>"},
      {{"\x1b[1;5C\x1b[1;2A\x1b[3;5~"}, "<77><72><83>"},  // with modifiers
      {{"\x1b", "[", "C"}, "<77>"},
      {{"\x1b[", "3", "~"}, "<83>"},
      {{"\x1b[3", "~x"}, "<83>x"},
      {{"\x1bOM"}, "{13}"},                      // the keypad's Enter
      {{"\x1b[15~\x1b[24~\x1bOP\x1b[[A"}, ""},   // function keys are swallowed
      {{"\x1b[?1;2c"}, ""},                      // a terminal's answer is swallowed
      {{"\x1b[Z\x1b[E"}, ""},
      {{"\x1b[99~a"}, "a"},
  };
  for (const KeyCase& c : cases) {
    std::string shown;
    for (const std::string& chunk : c.chunks) shown += "|" + chunk;
    EXPECT_EQ(Decode(c.chunks), c.keys) << shown;
  }
}

TEST(KeyDecodingTest, LoneEscapeIsEscapeOnceNothingFollowsInFiftyMilliseconds) {
  KeyDecoder decoder;
  DecodeByte(decoder, 0x1b, 100);
  DecodeTimeout(decoder, 149);
  EXPECT_TRUE(decoder.keys.empty());
  EXPECT_EQ(platform::DecodeDeadline(decoder), 150);
  DecodeTimeout(decoder, 150);
  EXPECT_EQ(Describe(decoder.keys), "{27}");
  EXPECT_EQ(platform::DecodeDeadline(decoder), -1);

  // Followed by an ordinary key: Escape, then the key.
  EXPECT_EQ(Decode({"\x1bx"}), "{27}x");
  EXPECT_EQ(Decode({"\x1b\x1b"}), "{27}{27}");
  EXPECT_EQ(Decode({"\x1b\r"}), "{27}{13}");
}

// Broken input never holds keys back, never turns into Enter, never leaves the decoder waiting.
TEST(KeyDecodingTest, GarbageHalfAndOverlongSequencesNeverStickOrBecomeEnter) {
  const KeyCase cases[] = {
      {{"\x1b["}, ""},                              // half a sequence, then silence: dropped
      {{"\x1b[1;"}, ""},
      {{"\x1bO"}, ""},
      {{"\x1b[12", "\r"}, "{13}"},                  // a control ends the sequence: Enter still counts
      {{"\x1b[12\x7f" "a"}, "{8}a"},
      {{"\x1b[1\xE9z"}, "{233}z"},
      {{"\x1b[" + std::string(200, '1') + "Cab"}, "ab"},  // over-long: swallowed to its end
      {{"\x1b[" + std::string(200, ';') + "\rq"}, "{13}q"},
      {{std::string("\x1b[\0A", 4)}, "A"},
      {{"\x1b[", "", "", "x"}, ""},                 // "x" is the sequence's final byte
  };
  for (const KeyCase& c : cases) {
    std::string shown;
    for (const std::string& chunk : c.chunks) shown += "|" + chunk;
    EXPECT_EQ(Decode(c.chunks), c.keys) << shown;
  }

  // Half a sequence waits no longer than the escape time, then typing goes on normally.
  KeyDecoder decoder;
  DecodeByte(decoder, 0x1b, 0);
  DecodeByte(decoder, '[', 1);
  DecodeByte(decoder, '1', 2);
  DecodeTimeout(decoder, 60);
  DecodeByte(decoder, 'o', 100);
  DecodeByte(decoder, 'k', 100);
  DecodeByte(decoder, '\r', 100);
  EXPECT_EQ(Describe(decoder.keys), "ok{13}");

  // Random bytes: whatever comes out, every Enter is a CR or LF that was really sent.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    KeyDecoder random_decoder;
    int line_ends = 0;
    for (int i = 0; i < 64; ++i) {
      seed = seed * 1103515245u + 12345u;
      const auto byte = static_cast<std::uint8_t>(seed >> 16);
      if (byte == '\r' || byte == '\n') ++line_ends;
      DecodeByte(random_decoder, byte, i);
    }
    DecodeTimeout(random_decoder, 1000);
    int enters = 0;
    for (std::uint16_t key : random_decoder.keys) enters += (key & 0xFF) == 13 ? 1 : 0;
    EXPECT_LE(enters, line_ends);
    EXPECT_EQ(random_decoder.state, KeyDecoder::State::kNormal);
  }
}

}  // namespace

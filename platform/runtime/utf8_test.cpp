/*
 * Checks both conversion directions against fixed tables, over the whole range of scalar values,
 * on pseudo-random bytes and at tight output capacities. The local Decode and Encode helpers wrap
 * the library calls: each measures with a null output, allocates exactly that much, converts, and
 * expects the second count to equal the first. Every test that uses them therefore also checks
 * that measuring and writing agree. The capacity test calls the library directly, since it needs
 * buffers that are too small.
 */
#include "platform/runtime/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::u16string Decode(const std::string& bytes) {
  uint32_t n = UTF8toUnicode(bytes.data(), (uint32_t)bytes.size(), nullptr);
  std::u16string out(n, u'\0');
  EXPECT_EQ(UTF8toUnicode(bytes.data(), (uint32_t)bytes.size(), out.data(), n), n);
  return out;
}

std::string Encode(const std::u16string& units) {
  uint32_t n = Unicode2UTF8(units.data(), (uint32_t)units.size(), nullptr, 0);
  std::string out(n, '\0');
  EXPECT_EQ(Unicode2UTF8(units.data(), (uint32_t)units.size(), out.data(), n), n);
  return out;
}

// The number of replacements matters as much as their presence. E0 80 AF gives three, since 80 is
// out of range after E0 and each byte then fails alone, while the cut-off E2 82 gives one.
TEST(UTF8, DecodesValidAndReplacesInvalidSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"ascii", "PDF", u"PDF"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"byte order mark", "\xEF\xBB\xBFx", u"\uFEFFx"},
      {"four bytes make a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"largest scalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "x\xE2\x82", u"x\uFFFD"},
      {"truncated before ascii", "\xF0\x9F\x98z", u"\uFFFDz"},
      {"never valid", "\xFE\xFF\xC1", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.bytes), c.units);
  }
}

TEST(UTF8, EncodesPairsAndReplacesLoneSurrogates) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {"mixed", u"a\u00E9\u20AC\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone high", std::u16string(1, (char16_t)0xD800) + u"x", "\xEF\xBF\xBDx"},
      {"lone low", std::u16string(1, (char16_t)0xDC00), "\xEF\xBF\xBD"},
      {"high at end", u"x" + std::u16string(1, (char16_t)0xDBFF), "x\xEF\xBF\xBD"},
      {"reversed pair", std::u16string{(char16_t)0xDC00, (char16_t)0xD800},
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"mark", u"\uFEFF", "\xEF\xBB\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.units), c.bytes);
  }
}

TEST(UTF8, EveryScalarValueRoundTrips) {
  std::u16string units;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are no scalar values; unpaired ones would come back as U+FFFD and break the
    // comparison.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      units.push_back((char16_t)cp);
    } else {
      units.push_back((char16_t)(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back((char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  std::string bytes = Encode(units);
  EXPECT_EQ(Decode(bytes), units);
}

TEST(UTF8, ArbitraryBytesConvertStably) {
  // Whatever the input, decoding gives well-formed text that survives a
  // round trip unchanged.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(rng() % 40, '\0');
    // About three quarters of the bytes are 0x80 or above, so that lead and continuation bytes
    // meet often, in valid and broken sequences alike.
    for (char& b : bytes) b = (char)(rng() % 4 == 0 ? rng() % 128 : 0x80 + rng() % 128);
    std::u16string once = Decode(bytes);
    // The first decoding may replace bytes, so the comparison starts from its result and not from
    // the input.
    ASSERT_EQ(Decode(Encode(once)), once) << round;
  }
}

TEST(UTF8, OutputsNeverPassCapacityNorSplitACharacter) {
  std::string bytes = "ab\xF0\x9F\x98\x80";
  char16_t out[4] = {u'#', u'#', u'#', u'#'};
  // The two letters leave one free unit, too few for the pair, so conversion stops at 2.
  EXPECT_EQ(UTF8toUnicode(bytes.data(), (uint32_t)bytes.size(), out, 3), 2u);
  EXPECT_EQ(out[2], u'#') << "half a pair is never written";
  EXPECT_EQ(UTF8toUnicode(bytes.data(), (uint32_t)bytes.size(), out, 4), 4u);
  EXPECT_EQ(UTF8toUnicode(bytes.data(), 0, out, 4), 0u);
  EXPECT_EQ(UTF8toUnicode(nullptr, 5, out, 4), 0u);

  std::u16string units = u"a\u20AC";
  char buf[5] = "####";
  // After the one-byte letter two bytes remain, but U+20AC needs three; a capacity of 4 fits both
  // exactly.
  EXPECT_EQ(Unicode2UTF8(units.data(), 2, buf, 3), 1u);
  EXPECT_EQ(buf[1], '#');
  EXPECT_EQ(Unicode2UTF8(units.data(), 2, buf, 4), 4u);
  // The unsigned-short forms behave the same.
  const uint16_t raw[] = {0x41, 0xD83D, 0xDE00};
  // One byte for 0x41 and four for the surrogate pair.
  EXPECT_EQ(Unicode2UTF8(raw, 3, nullptr, 0), 5u);
  uint16_t back[3];
  EXPECT_EQ(UTF8toUnicode("A\xF0\x9F\x98\x80", 5, back, 3), 3u);
  EXPECT_EQ(back[1], 0xD83D);
}

}  // namespace

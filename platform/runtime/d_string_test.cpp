/*
 * Exercises the byte string and its 16-bit counterpart: formatting, growth, cutting, searching,
 * UTF-8 conversion, and what survives when memory runs out. On success Format returns the new
 * length, while Append, Mid and SetLength return 0. Steps within a test reuse one string, so each
 * expectation depends on the calls before it.
 */
#include "platform/runtime/d_string.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "platform/runtime/test_runtime_util.h"

namespace {

// The top bit is set, so the value is built unsigned and cast last.
const DResult kStringNoMemory = (DResult)(0x83F40000u | ENOMEM);

TEST(DString, FormatReplacesTheTextAndReturnsItsLength) {
  DString s("old");
  EXPECT_EQ(s.Format("%d 0 R", 12), 6);
  EXPECT_STREQ(s.CStr(), "12 0 R");
  EXPECT_EQ(s.Format("%.5f", -1.25), 8);
  EXPECT_STREQ(s.CStr(), "-1.25000");
  EXPECT_EQ(s.Format("%s", ""), 0);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_STREQ(s.CStr(), "");
  // Longer than any first attempt, and from its own text.
  std::string big(5000, 'q');
  ASSERT_EQ(s.Format("<%s>", big.c_str()), 5002);
  // Both arguments point into the text being replaced, so it must be read in full before it is
  // overwritten or freed: 5002 + 1 + 5002 = 10005.
  ASSERT_EQ(s.Format("%s|%s", s.CStr(), s.CStr()), 10005);
  EXPECT_EQ(std::string(s.CStr()), "<" + big + ">|<" + big + ">");
  s.Set("abc");
  EXPECT_EQ(s.Format("[%s]", s.CStr()), 5);
  EXPECT_STREQ(s.CStr(), "[abc]");
}

TEST(DString, FormatIgnoresTheHostsLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  const char* found = nullptr;
  // A successful setlocale also switches the process, so the loop stops with that locale in force.
  for (const char* n : names)
    if (std::setlocale(LC_NUMERIC, n)) {
      found = n;
      break;
    }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma installed";
  DString s;
  s.Format("%.2f", 0.5);
  // Restored before the check, since the setting is process-wide and would reach later tests.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_STREQ(s.CStr(), "0.50") << found;
}

TEST(DString, FailedAllocationLeavesTheStringAsItWas) {
  DString s("keep");
  // Four characters fill the capacity exactly, so even the one-character Append below has to
  // allocate.
  ASSERT_EQ(s.capacity, 4u);
  DString out("out");
  DStringW w(u"wide");
  std::string big(300, 'x');
  // The strings are built before this point, because the calls below expect their allocations to
  // fail.
  rt_test::FailAllocation fail(1, true);
  EXPECT_EQ(s.Append(big.c_str()), kStringNoMemory);
  EXPECT_EQ(s.Append('!'), kStringNoMemory);
  EXPECT_EQ(s.SetLength(100), kStringNoMemory);
  EXPECT_EQ(s.ExpandTo(100), kStringNoMemory);
  EXPECT_EQ(s.Set(big.c_str()), kStringNoMemory);
  EXPECT_EQ(s.Format("%s", big.c_str()), kStringNoMemory);
  EXPECT_EQ(s.Mid(0, 3, out), 0) << "fits the buffer it has";
  EXPECT_STREQ(out.CStr(), "kee");
  EXPECT_STREQ(s.CStr(), "keep");
  EXPECT_EQ(s.GetLength(), 4u);
  EXPECT_EQ(w.Append("more bytes"), kStringNoMemory);
  EXPECT_EQ(w.Format("%d", 123456), kStringNoMemory);
  EXPECT_EQ(w.GetLength(), 4u);
  EXPECT_TRUE(w.IsEqual(u"wide"));
}

TEST(DString, LengthCapacityAndPieces) {
  DString s;
  EXPECT_STREQ(s.CStr(), "");
  EXPECT_EQ(s.At(0), '\0');
  ASSERT_EQ(s.ExpandTo(40), 0);
  EXPECT_EQ(s.capacity, 40u);
  EXPECT_EQ(s.GetLength(), 0u);
  ASSERT_EQ(s.Append("Hello"), 0);
  ASSERT_EQ(s.Append(' '), 0);
  DString world("world!", 5);
  ASSERT_EQ(s.Append(world), 0);
  EXPECT_STREQ(s.CStr(), "Hello world");
  EXPECT_EQ(s.At(4), 'o');
  EXPECT_EQ(s.At(11), '\0');
  EXPECT_EQ(s.Find('o'), 4);
  // The search starts at index 5, past the first match at 4, yet the result still counts from the
  // start.
  EXPECT_EQ(s.Find('o', 5), 7);
  EXPECT_EQ(s.Find('z'), -1);

  DString m;
  // The count is clipped to what is left: 11 - 6 = 5 characters.
  ASSERT_EQ(s.Mid(6, 100, m), 0);
  EXPECT_STREQ(m.CStr(), "world");
  ASSERT_EQ(s.Mid(11, 1, m), 0);
  EXPECT_TRUE(m.IsEmpty());
  ASSERT_EQ(s.Mid(2, 3, s), 0);  // into itself
  EXPECT_STREQ(s.CStr(), "llo");

  ASSERT_EQ(s.SetLength(6), 0);
  // Growth fills with zeros; the explicit length is needed because a C string comparison would
  // stop at the first one.
  EXPECT_EQ(std::string(s.CStr(), 6), std::string("llo\0\0\0", 6));
  ASSERT_EQ(s.SetLength(1), 0);
  EXPECT_STREQ(s.CStr(), "l");
  // Appending its own text while growing.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(s.Append(s.CStr()), 0);
  // One character doubled six times gives 64.
  EXPECT_EQ(std::string(s.CStr()), std::string(64, 'l'));

  DString copy(s);
  s.Empty();
  EXPECT_EQ(copy.GetLength(), 64u);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_GE(s.capacity, 64u) << "Empty keeps the buffer";
  s.Free();
  EXPECT_EQ(s.data, nullptr);
}

TEST(DStringW, ConversionsFromBytes) {
  DStringW w;
  ASSERT_EQ(w.Append("caf\xE9", 4), 0);  // 8-bit: one unit per byte
  EXPECT_TRUE(w.IsEqual(u"caf\u00E9"));
  w.Empty();
  ASSERT_EQ(w.AppendUTF8("caf\xC3\xA9 \xF0\x9F\x98\x80"), 0);
  EXPECT_TRUE(w.IsEqual(u"caf\u00E9 \U0001F600"));
  // Four letters, a space and a surrogate pair make 7 units.
  EXPECT_EQ(w.GetLength(), 7u);
  DString back;
  ASSERT_EQ(w.ToUTF8(back), 0);
  EXPECT_STREQ(back.CStr(), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // The result counts units, not bytes: the three-byte euro sign becomes one.
  ASSERT_EQ(w.Format("%s=%d", "\xE2\x82\xAC", 5), 3);
  EXPECT_TRUE(w.IsEqual(u"\u20AC=5"));
  DStringW m;
  ASSERT_EQ(w.Mid(1, 5, m), 0);
  EXPECT_TRUE(m.IsEqual(u"=5"));
  EXPECT_EQ(w.At(0), u'\u20AC');
  EXPECT_EQ(w.Find(u'5'), 2);
}

}  // namespace

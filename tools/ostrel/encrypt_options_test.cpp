// Permissions as words and as /P bits, both ways.
#include "tools/ostrel/encrypt_options.h"

#include <gtest/gtest.h>

using namespace ostrel_tool;

TEST(Permissions, WordsGiveTheBitsAndBack) {
  // The values follow from "none", -3904, by adding each word's bit: "print" adds 4 and gives
  // -3900, and "print-high" adds 2048 more and gives -1852.
  struct Case {
    const char* list;
    int32_t P;
    std::vector<std::string> allowed;
  } cases[] = {
      {"", -4, PermissionWords()},
      {"none", -3904, {}},
      {"print", -3900, {"print"}},
      {"print,print-high", -1852, {"print", "print-high"}},
      {"copy,accessibility", -3376, {"copy", "accessibility"}},
      {"modify,annotate,fill-forms,assemble",
       -2584,
       {"modify", "annotate", "fill-forms", "assemble"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    int32_t P = 0;
    std::string why;
    ASSERT_TRUE(ParsePermissions(c.list, P, why)) << why;
    EXPECT_EQ(c.P, P);
    EXPECT_EQ(c.allowed, AllowedBy(P));
  }
  // Words are case-sensitive, only a comma separates them, "all" is not a word, and a leading
  // comma makes an empty one.
  for (const char* bad : {"Print", "print copy", "all", ",copy"}) {
    SCOPED_TRACE(bad);
    int32_t P = 0;
    std::string why;
    EXPECT_FALSE(ParsePermissions(bad, P, why));
    EXPECT_NE(std::string::npos, why.find("unknown permission"));
  }
}

/*
 * Compares the cached record with a fresh uname call.
 */
#include "platform/runtime/os_ver.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

TEST(OsVersion, IsTheSystemsReleaseWithItsNumbers) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  const os_ver& v = GetOsVersion();
  EXPECT_STREQ(v.sysname, u.sysname);
  // A prefix test, because the stored release may be cut to 63 characters.
  EXPECT_EQ(std::string(u.release).rfind(v.release, 0), 0u);
  std::string numbers = std::to_string(v.major) + "." + std::to_string(v.minor);
  EXPECT_EQ(std::string(u.release).rfind(numbers, 0), 0u) << u.release;
  EXPECT_GT(v.major, 0u);
  EXPECT_EQ(&GetOsVersion(), &v);
}

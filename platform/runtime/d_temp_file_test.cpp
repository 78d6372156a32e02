/*
 * Creates real temporary files and inspects them through their descriptors, with fstat and the
 * /proc link, because the files have no name left to open. The first tests cover where a file is
 * made and what it is called; the later ones cover its size, its windows and its state after
 * Close. Tests that redirect $TMPDIR declare the scratch directory first, so the variable is
 * restored before that directory object is destroyed.
 */
#include "platform/runtime/d_temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/test_runtime_util.h"

namespace {

// What /proc/self/fd says about a descriptor ("/dir/name (deleted)").
std::string FdTarget(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  // readlink adds no terminator, so the length comes from its result; a failure gives an empty
  // string, which no expected path prefix matches.
  return n < 0 ? std::string() : std::string(buf, (size_t)n);
}

// Sets $TMPDIR for the scope.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& value) {
    // The value is copied before setenv, which may invalidate the pointer; had_ tells an unset
    // variable from an empty one.
    if (const char* v = std::getenv("TMPDIR")) old_ = v, had_ = true;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(DTempFile, IsPrivateNamedByItsPrefixAndAlreadyUnlinked) {
  rt_test::ScratchDir dir;
  ScopedTmpDir tmp(dir.path());
  DTempFile t;
  ASSERT_EQ(t.Create(u"qdt", nullptr), 0);
  ASSERT_GE(t.fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(t.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u) << "unlinked at once";
  std::string target = FdTarget(t.fd);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(target.rfind(dir.path() + "/qdt", 0), 0u) << target;
  EXPECT_NE(target.find(" (deleted)"), std::string::npos) << target;
  EXPECT_EQ(dir.Count(), 0u);
  EXPECT_EQ(t.GetType(), dsioTempFile);
  EXPECT_EQ(t.GetAvaibleSize(), 1u << 20);
}

TEST(DTempFile, PrefixesCannotLeaveTheDirectory) {
  rt_test::ScratchDir dir;
  ScopedTmpDir tmp(dir.path());
  struct Case {
    const char16_t* prefix;
    const char* name;  // what the file name starts with
  } cases[] = {
      {u"../x", "xxx"},  // only three units, and none is a path character
      {u"/etc", "xet"}, {u"a/b", "axb"}, {u"\u00e9t\u00e9", "xtx"},
      {u"ab", "ab"},    {u"", ""},       {nullptr, "qdt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DTempFile t;
    ASSERT_EQ(t.Create(c.prefix, nullptr), 0);
    std::string target = FdTarget(t.fd);
    // For "/etc" the slash becomes 'x' and the fourth unit is dropped, giving "xet"; an empty
    // prefix leaves just the directory and slash to match.
    std::string expect = dir.path() + "/" + c.name;
    EXPECT_EQ(target.rfind(expect, 0), 0u) << target;
    std::string rest = target.substr(dir.path().size() + 1);
    EXPECT_EQ(rest.find('/'), std::string::npos) << target;
  }
}

TEST(DTempFile, UnusableTmpdirFallsBackToTmp) {
  ScopedTmpDir tmp("/nonexistent/ostrel");
  DTempFile t;
  ASSERT_EQ(t.Create(u"qdt", nullptr), 0);
  EXPECT_EQ(FdTarget(t.fd).rfind("/tmp/qdt", 0), 0u) << FdTarget(t.fd);
}

TEST(DTempFile, ExplicitDirectoryIsUsedAndAMissingOneFails) {
  rt_test::ScratchDir dir;
  // Widens byte by byte, which is right only for an ASCII path.
  std::u16string wide(dir.path().begin(), dir.path().end());
  DTempFile t;
  ASSERT_EQ(t.Create(u"qdt", wide.c_str()), 0);
  EXPECT_EQ(FdTarget(t.fd).rfind(dir.path() + "/qdt", 0), 0u);
  // Create closes the file it already holds before trying the new directory, so a failure leaves
  // fd at -1 rather than the earlier file.
  EXPECT_EQ(t.Create(u"qdt", u"/nonexistent/ostrel"), ostrel_code::kRtIOError);
  EXPECT_EQ(MKGetLastError(), (uint32_t)ENOENT);
  EXPECT_EQ(t.fd, -1);
}

TEST(DTempFile, ShrinkingForgetsTheCutBytesAndCollapseGivesSpaceBack) {
  DTempFile t;
  ASSERT_EQ(t.Create(u"qdt", nullptr), 0);
  std::vector<uint8_t> ff(3 << 20, 0xFF);
  ASSERT_EQ(t.Write(ff.data(), (uint32_t)ff.size()), DSIOResult(0, 3 << 20));
  int64_t st;
  // Maps a view at the very end of the file, which the cut to 10 bytes must drop before
  // truncating.
  ASSERT_NE(t.GetReadBuffer(dsioFromStart, (3 << 20) - 8, 8, &st), nullptr);
  ASSERT_EQ(t.SetNewSize(10), DSIOResult(0, 0));
  ASSERT_EQ(t.SetNewSize(3 << 20), DSIOResult(0, 0));
  // The request exceeds the preferred 1 MiB, so the view grows to the full 3 MiB.
  const uint8_t* w = t.GetReadBuffer(dsioFromStart, 0, 3 << 20, &st);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(w, w + 10), std::vector<uint8_t>(10, 0xFF));
  EXPECT_EQ(std::vector<uint8_t>(w + 10, w + (3 << 20)), std::vector<uint8_t>((3 << 20) - 10, 0));

  // Growth is amortised; Collapse cuts the file to the data.
  ASSERT_EQ(t.SetNewSize(5), DSIOResult(0, 0));
  t.Seek(dsioFromEnd, 0);
  // Needing 8 bytes with a capacity of 5, Reserve grows the file to the preferred 1 MiB, which
  // leaves spare room for Collapse to cut.
  ASSERT_EQ(t.Write("abc", 3), DSIOResult(0, 3));
  ASSERT_EQ(t.Collapse(), DSIOResult(0, 0));
  struct stat s;
  ASSERT_EQ(fstat(t.fd, &s), 0);
  EXPECT_EQ(s.st_size, 8);
  uint8_t b[8];
  EXPECT_EQ(t.RandomRead(0, b, 8), DSIOResult(0, 8));
  EXPECT_EQ(0, std::memcmp(b,
                           "\xFF\xFF\xFF\xFF\xFF"
                           "abc",
                           8));
}

TEST(DTempFile, PreferredWindowIsBoundedAndCloseForgetsTheFile) {
  DTempFile t;
  ASSERT_EQ(t.Create(u"qdt", nullptr), 0);
  t.SetAvaibleSize(1);
  EXPECT_EQ(t.GetAvaibleSize(), 4096u);
  t.SetAvaibleSize(0xFFFFFFFFu);
  EXPECT_EQ(t.GetAvaibleSize(), 1u << 30);
  // Zero selects the default of 1 MiB instead of being raised to the 4 KiB minimum.
  t.SetAvaibleSize(0);
  EXPECT_EQ(t.GetAvaibleSize(), 1u << 20);
  t.Write("x", 1);
  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(t.fd, -1);
  EXPECT_EQ(t.totalSize, 0);
}

}  // namespace

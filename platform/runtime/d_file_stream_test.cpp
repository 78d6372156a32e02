/*
 * Exercises DFileStream on regular files, FIFOs and /dev/full: reading through windows and
 * RandomRead, writing through Write, GetWriteBuffer and SetNewSize, and the status each refusal or
 * failure must give. Expected bytes are kept in memory, and written files are read back after
 * Close for comparison. Stream calls that return int64_t carry a status and mostly a count, built
 * by DSIOResult and taken apart by DSIOStatus. The FIFO tests run the other end on a thread,
 * because opening a FIFO blocks until both ends are open.
 */
#include "platform/runtime/d_file_stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/runtime_limits.h"
#include "platform/runtime/test_runtime_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(DFileStream, ReadWindowsAreTheFilesBytes) {
  rt_test::ScratchDir dir;
  // The sizes cover an empty file, which mmap cannot map, a single byte, exactly 4096 bytes, and
  // 1048579 bytes, which ends 3 bytes into a 4096-byte block.
  for (size_t size : {size_t(0), size_t(1), size_t(4096), size_t((1 << 20) + 3)}) {
    SCOPED_TRACE(size);
    Bytes data = rt_test::Pattern(size, (uint32_t)size);
    std::string path = dir.File("in.pdf");
    ASSERT_TRUE(rt_test::WriteFile(path, data));
    DFileStream f;
    ASSERT_EQ(f.OpenRead(path.c_str()), 0);
    EXPECT_EQ(f.GetType(), dsioFile);
    EXPECT_EQ(f.totalSize, (int64_t)size);
    EXPECT_EQ(f.dataEnd, (int64_t)size);
    // The preferred window is the file size but at least 4096, so sizes 0 and 1 both give 4096.
    EXPECT_EQ(f.GetAvaibleSize(), size < 4096 ? 4096u : (uint32_t)size);
    int64_t st;
    const uint8_t* w = f.GetReadBuffer(dsioFromStart, 0, (uint32_t)size, &st);
    // Null means failure, so even the zero-byte window of the empty file must be a real pointer.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Bytes(w, w + size), data);
    // Two windows of a mapped file are views of the same bytes.
    if (size > 1) {
      EXPECT_EQ(f.GetReadBuffer(dsioFromStart, 1, 1, &st), w + 1);
    }
    uint8_t b;
    // A read that starts at the end of the data reports how many bytes were there: 0.
    EXPECT_EQ(f.RandomRead((int64_t)size, &b, 1), DSIOResult(ostrel_code::kNotEnoughData, 0));
    EXPECT_EQ(f.Close(), 0);
  }
}

// A mapped input gives its resident pages back every so many reads; a
// window handed out before that still reads the file's bytes.
TEST(DFileStream, WindowsOutliveThePagesBeingGivenBack) {
  rt_test::ScratchDir dir;
  const size_t size = 64 * 4096 + 17;
  Bytes data = rt_test::Pattern(size, 7);
  std::string path = dir.File("big.pdf");
  ASSERT_TRUE(rt_test::WriteFile(path, data));
  DFileStream f;
  ASSERT_EQ(f.OpenRead(path.c_str()), 0);
  int64_t st;
  const uint8_t* whole = f.GetReadBuffer(dsioFromStart, 0, (uint32_t)size, &st);
  ASSERT_NE(whole, nullptr);
  uint8_t b = 0;
  for (uint32_t i = 0; i < 3 * ostrel_limits::kMappedReadsPerRelease; ++i) {
    // The offset moves on 4096 bytes a read and wraps at size 262161: i = 64 reads at 262144, in
    // the short last block, and i = 65 gives 266240 % 262161 = 4079.
    const int64_t at = (int64_t)((i * 4096u) % size);
    if (i % 2) {
      ASSERT_GE(f.RandomRead(at, &b, 1), 0);
      ASSERT_EQ(b, data[(size_t)at]);
    } else {
      const uint8_t* w = f.GetReadBuffer(dsioFromStart, at, 1, &st);
      ASSERT_NE(w, nullptr);
      ASSERT_EQ(*w, data[(size_t)at]);
    }
  }
  EXPECT_EQ(Bytes(whole, whole + size), data);
  // Given back by range from other threads, odd bounds and past the end
  // included, they read the same.
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; f is shared by all
    // four.
    readers.emplace_back([&, t] {
      // Starts of 0 to 3 with steps of 12293 and lengths of 8193 make the threads' ranges overlap
      // and keep most bounds off 4096-byte multiples.
      for (int64_t at = t; at < (int64_t)size; at += 3 * 4096 + 5) f.Release(at, 2 * 4096 + 1);
    });
  }
  for (std::thread& t : readers) t.join();
  f.Release(-1, 10);
  f.Release(0, (int64_t)size * 2);
  EXPECT_EQ(Bytes(whole, whole + size), data);
}

TEST(DFileStream, PipesAreReadIntoMemory) {
  rt_test::ScratchDir dir;
  std::string path = dir.File("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // More than a Linux pipe holds by default (65536 bytes), so the writer can finish only while
  // OpenRead is draining the pipe.
  Bytes data = rt_test::Pattern(300000);
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY);
    size_t done = 0;
    while (fd >= 0 && done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      // write may take only part of the bytes, so the next round goes on from done.
      done += (size_t)n;
    }
    // Closing the last write end gives the reading side its end of file, the only sign of how long
    // the data is.
    if (fd >= 0) close(fd);
  });
  DFileStream f;
  DResult r = f.OpenRead(path.c_str());
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a joinable
  // std::thread ends the process.
  writer.join();
  ASSERT_EQ(r, 0);
  ASSERT_EQ(f.totalSize, (int64_t)data.size());
  int64_t st;
  const uint8_t* w = f.GetReadBuffer(dsioFromStart, 0, (uint32_t)data.size(), &st);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Bytes(w, w + data.size()), data);
  // Bytes in memory are never given back: that would lose them.
  f.Release(0, (int64_t)data.size());
  EXPECT_EQ(Bytes(w, w + data.size()), data);
}

TEST(DFileStream, OpenFailuresKeepTheSystemError) {
  rt_test::ScratchDir dir;
  // Each row holds the open mode, the path and the errno expected. Linux lets a directory be
  // opened read-only, so the second row checks that OpenRead still reports EISDIR.
  struct Case {
    bool write;
    std::string path;
    int err;
  } cases[] = {
      {false, dir.File("missing.pdf"), ENOENT},
      {false, dir.path(), EISDIR},
      {true, dir.File("no/such/dir.pdf"), ENOENT},
      {true, dir.path(), EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DFileStream f;
    DResult r = c.write ? f.OpenWrite(c.path.c_str()) : f.OpenRead(c.path.c_str());
    EXPECT_EQ(r, ostrel_code::kRtIOError);
    // Checked before the Seek below, itself a failing call, so the value is the one the open left.
    EXPECT_EQ(MKGetLastError(), (uint32_t)c.err);
    EXPECT_EQ(DSIOStatus(f.Seek(0, 0)), ostrel_code::kRtNotOpen);
  }
  DFileStream f;
  EXPECT_EQ(f.OpenRead(nullptr), ostrel_code::kRtInvalidArg);
  EXPECT_EQ(f.OpenWrite(""), ostrel_code::kRtInvalidArg);
}

TEST(DFileStream, EachModeRefusesTheOtherModesSlots) {
  rt_test::ScratchDir dir;
  std::string path = dir.File("f.pdf");
  ASSERT_TRUE(rt_test::WriteFile(path, Bytes(10, 'r')));
  const DResult kDenied = ostrel_code::kRtAccessDenied;
  DSizedMemoryBlock other;
  other.Create(4, -2);
  uint8_t b[4];
  int64_t st;

  DFileStream in;
  ASSERT_EQ(in.OpenRead(path.c_str()), 0);
  EXPECT_EQ(DSIOStatus(in.Write("x", 1)), kDenied);
  EXPECT_EQ(in.GetWriteBuffer(dsioFromStart, 0, 1, &st), nullptr);
  EXPECT_EQ(DSIOStatus(st), kDenied);
  // Shrinking to 0 would show in totalSize, which must still be 10 after all the refusals.
  EXPECT_EQ(DSIOStatus(in.SetNewSize(0)), kDenied);
  EXPECT_EQ(DSIOStatus(in.CopyFrom(&other, 0, 4)), kDenied);
  EXPECT_EQ(in.totalSize, 10);

  DFileStream out;
  ASSERT_EQ(out.OpenWrite(dir.File("out.pdf").c_str()), 0);
  ASSERT_EQ(out.Write("abcd", 4), DSIOResult(0, 4));
  EXPECT_EQ(DSIOStatus(out.Read(b, 1)), kDenied);
  EXPECT_EQ(DSIOStatus(out.RandomRead(0, b, 1)), kDenied);
  EXPECT_EQ(out.GetReadBuffer(dsioFromStart, 0, 1, &st), nullptr);
  EXPECT_EQ(DSIOStatus(st), kDenied);
  // Here the memory block is the one copying, so the refusal has to travel from the source's
  // window through the other stream's CopyFrom.
  EXPECT_EQ(DSIOStatus(other.CopyFrom(&out, 0, 4)), kDenied);
  EXPECT_EQ(out.Close(), 0);
  EXPECT_EQ(rt_test::ReadFile(dir.File("out.pdf")), Bytes({'a', 'b', 'c', 'd'}));
}

TEST(DFileStream, WriteErrorsReachFlushAndClose) {
  // Writes to this Linux device fail with ENOSPC, which gives a full disk without filling one.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  {
    // Buffered bytes fail when they are flushed, and Close says so.
    DFileStream f;
    ASSERT_EQ(f.OpenWrite("/dev/full"), 0);
    EXPECT_EQ(f.Write("0123456789", 10), DSIOResult(0, 10));
    EXPECT_EQ(f.Flush(), ostrel_code::kRtDiskFull);
    EXPECT_EQ(MKGetLastError(), (uint32_t)ENOSPC);
    EXPECT_EQ(DSIOStatus(f.Write("x", 1)), ostrel_code::kRtDiskFull) << "the failure is kept";
    EXPECT_EQ(DSIOStatus(f.Close()), ostrel_code::kRtDiskFull);
  }
  {
    DFileStream f;
    ASSERT_EQ(f.OpenWrite("/dev/full"), 0);
    EXPECT_EQ(f.Write("0123456789", 10), DSIOResult(0, 10));
    // With no Flush before it, Close is the first call to push the ten bytes out and must report
    // the failure itself.
    EXPECT_EQ(DSIOStatus(f.Close()), ostrel_code::kRtDiskFull);
    EXPECT_EQ(MKGetLastError(), (uint32_t)ENOSPC);
  }
  {
    // Too large for the buffer: fails at once.
    DFileStream f;
    ASSERT_EQ(f.OpenWrite("/dev/full"), 0);
    Bytes big(2 << 20, 'x');
    EXPECT_EQ(DSIOStatus(f.Write(big.data(), (uint32_t)big.size())), ostrel_code::kRtDiskFull);
    int64_t st;
    EXPECT_EQ(f.GetWriteBuffer(dsioFromStart, 0, 1, &st), nullptr);
    EXPECT_EQ(DSIOStatus(st), ostrel_code::kRtDiskFull);
  }
}

TEST(DFileStream, WritesAnywhereAndWindowsShowFlushedBytes) {
  rt_test::ScratchDir dir;
  std::string path = dir.File("out.pdf");
  DFileStream f;
  ASSERT_EQ(f.OpenWrite(path.c_str()), 0);
  // Many small writes, well past the buffer, as a writer emits tokens.
  Bytes want = rt_test::Pattern(3 << 20);
  // 3145728 bytes in steps of 1000 make 3145 full writes and a last one of 728.
  for (size_t at = 0; at < want.size(); at += 1000) {
    uint32_t n = (uint32_t)std::min<size_t>(1000, want.size() - at);
    ASSERT_EQ(f.Write(want.data() + at, n), DSIOResult(0, n));
  }
  // Back to bytes that have reached the file.
  ASSERT_EQ(f.Seek(dsioFromStart, 5), 5);
  ASSERT_EQ(f.Write("HELLO", 5), DSIOResult(0, 5));
  std::memcpy(want.data() + 5, "HELLO", 5);
  int64_t st;
  uint8_t* w = f.GetWriteBuffer(dsioFromStart, 100, 10, &st);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Bytes(w, w + 10), Bytes(want.begin() + 100, want.begin() + 110));
  // XOR with a nonzero value changes every byte, so a window edit that failed to reach the file
  // would show in the final comparison. No call announces the edit to the stream.
  for (int i = 0; i < 10; ++i) w[i] ^= 0x5A, want[100 + i] ^= 0x5A;
  // A size past the last byte is kept as zeros.
  ASSERT_EQ(f.SetNewSize((int64_t)want.size() + 7), DSIOResult(0, 0));
  want.resize(want.size() + 7, 0);
  // Still 10 from the five bytes written at offset 5.
  EXPECT_EQ(f.position, 10) << "windows and sizes leave the position";
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(rt_test::ReadFile(path), want);
  struct stat s;
  ASSERT_EQ(stat(path.c_str(), &s), 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(s.st_mode & 0777, 0644u & ~mask);
}

TEST(DFileStream, PipesAreWrittenInOrder) {
  rt_test::ScratchDir dir;
  std::string path = dir.File("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Bytes got;
  std::thread reader([&] {
    int fd = open(path.c_str(), O_RDONLY);
    uint8_t buf[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
      got.insert(got.end(), buf, buf + n);
    if (fd >= 0) close(fd);
  });
  Bytes data = rt_test::Pattern(3 << 20);
  DFileStream f;
  DResult r = f.OpenWrite(path.c_str());
  if (r == 0) {
    for (size_t at = 0; at < data.size(); at += 300000) {
      uint32_t n = (uint32_t)std::min<size_t>(300000, data.size() - at);
      // EXPECT, not ASSERT: an early return here would destroy the reader thread before it is
      // joined.
      EXPECT_EQ(f.Write(data.data() + at, n), DSIOResult(0, n));
    }
    EXPECT_EQ(f.Close(), 0);
  } else {
    // The reader may still be blocked in open; a writer that comes and goes gives it an end of
    // file, so the join below returns.
    close(open(path.c_str(), O_WRONLY));  // lets the reader go
  }
  reader.join();
  ASSERT_EQ(r, 0);
  EXPECT_EQ(got, data);
}

}  // namespace

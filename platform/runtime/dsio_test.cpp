// The DSIO contract, checked the same way on every stream class: the
// 64-bit status convention, windows, growth, Seek and CopyFrom.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/d_temp_file.h"
#include "platform/runtime/test_runtime_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rt_test::Pattern;

// Memory blocks and temporary files are both read and written, so they run in all three suites
// below. A file stream is opened for one direction only, hence its two kinds.
enum class Kind { kMemory, kTempFile, kFileRead, kFileWrite };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kMemory:
      return "Memory";
    case Kind::kTempFile:
      return "TempFile";
    case Kind::kFileRead:
      return "FileRead";
    case Kind::kFileWrite:
      return "FileWrite";
  }
  return "?";
}

// One stream of a kind, with what is needed to look at what it holds.
struct Stream {
  Kind kind;
  std::unique_ptr<DSIO> io;
  std::string path;

  // Everything the stream holds; a write stream is closed first.
  Bytes Contents() {
    // Closing makes this the last use of a write stream in a test; the bytes then come from the
    // file itself, not through the stream.
    if (kind == Kind::kFileWrite) {
      EXPECT_EQ(io->Close(), 0);
      return rt_test::ReadFile(path);
    }
    // One RandomRead fetches everything, which leaves the position alone but limits the helper to
    // sizes that fit the 32-bit count.
    Bytes out((size_t)io->totalSize);
    if (!out.empty()) {
      EXPECT_EQ(io->RandomRead(0, out.data(), (uint32_t)out.size()),
                DSIOResult(0, (uint32_t)out.size()));
    }
    return out;
  }
};

// Makes a stream of the kind; read streams hold `bytes`, the others get
// them written and are put back at position 0.
Stream Make(Kind kind, const rt_test::ScratchDir& dir, const Bytes& bytes, const char* name) {
  // The path is set for every kind, though only the two file kinds put a file there.
  Stream s{kind, nullptr, dir.File(name)};
  switch (kind) {
    case Kind::kMemory: {
      auto m = std::make_unique<DSizedMemoryBlock>();
      EXPECT_EQ(m->Create(0, -2), 0);
      s.io = std::move(m);
      break;
    }
    case Kind::kTempFile: {
      auto t = std::make_unique<DTempFile>();
      EXPECT_EQ(t->Create(u"qdt", nullptr), 0);
      s.io = std::move(t);
      break;
    }
    case Kind::kFileRead: {
      EXPECT_TRUE(rt_test::WriteFile(s.path, bytes));
      auto f = std::make_unique<DFileStream>();
      EXPECT_EQ(f->OpenRead(s.path.c_str()), 0);
      s.io = std::move(f);
      // Returns before the shared Write below: the bytes are already in the file, and this stream
      // is open for reading only.
      return s;
    }
    case Kind::kFileWrite: {
      auto f = std::make_unique<DFileStream>();
      EXPECT_EQ(f->OpenWrite(s.path.c_str()), 0);
      s.io = std::move(f);
      break;
    }
  }
  if (!bytes.empty()) {
    EXPECT_EQ(s.io->Write(bytes.data(), (uint32_t)bytes.size()),
              DSIOResult(0, (uint32_t)bytes.size()));
  }
  // Without this the position would stay just after the written bytes, while a file opened for
  // reading has had no bytes passed through it.
  s.io->Seek(dsioFromStart, 0);
  return s;
}

// gtest builds the test names from this, so each kind needs a distinct name made of letters,
// digits or underscores.
std::string ParamName(const testing::TestParamInfo<Kind>& info) { return KindName(info.param); }

constexpr DResult kShort = ostrel_code::kNotEnoughData;

// ---- streams that can be read ----

class ReadableStream : public testing::TestWithParam<Kind> {
 protected:
  // gtest builds a new fixture for each test and parameter, so file names such as "short" cannot
  // meet those of another test.
  rt_test::ScratchDir dir_;
};

// From position 90 of 100 bytes, a Read of 20 must report 10 available, move nothing and leave the
// buffer alone. The window and RandomRead calls follow the same rule with their own offsets.
TEST_P(ReadableStream, ShortRequestsReportTheAvailableCountAndReadNothing) {
  Bytes data = Pattern(100);
  Stream s = Make(GetParam(), dir_, data, "short");
  ASSERT_EQ(s.io->Seek(dsioFromStart, 90), 90);

  uint8_t buf[32];
  // The filler makes a partial read visible: if Read stored the 10 available bytes before failing,
  // buf[0] would probably no longer be 0xEE.
  std::memset(buf, 0xEE, sizeof buf);
  int64_t r = s.io->Read(buf, 20);
  EXPECT_LT(r, 0);
  EXPECT_EQ(DSIOStatus(r), kShort);
  EXPECT_EQ(DSIOCount(r), 10u);
  EXPECT_EQ(s.io->position, 90);
  EXPECT_EQ(buf[0], 0xEE);
  // Asked again for the count it gave, it succeeds.
  EXPECT_EQ(s.io->Read(buf, 10), DSIOResult(0, 10));
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 90, 10));
  EXPECT_EQ(s.io->position, 100);
  // At the very end the status is the same with a count of 0, which is how a caller tells the end
  // of data from a request that was merely too large.
  EXPECT_EQ(s.io->Read(buf, 1), DSIOResult(kShort, 0));

  int64_t st = 0;
  EXPECT_EQ(s.io->GetReadBuffer(dsioFromStart, 95, 10, &st), nullptr);
  EXPECT_EQ(st, DSIOResult(kShort, 5));
  const uint8_t* w = s.io->GetReadBuffer(dsioFromStart, 95, 5, &st);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(st, DSIOResult(0, 5));
  EXPECT_EQ(0, std::memcmp(w, data.data() + 95, 5));

  s.io->Seek(dsioFromStart, 3);
  // Offset 98 leaves 2 of the 4 bytes asked for. Offset 200 lies past the end and must give 0, not
  // a negative difference wrapped into the unsigned count.
  EXPECT_EQ(s.io->RandomRead(98, buf, 4), DSIOResult(kShort, 2));
  EXPECT_EQ(s.io->RandomRead(200, buf, 1), DSIOResult(kShort, 0));
  EXPECT_EQ(s.io->RandomRead(98, buf, 2), DSIOResult(0, 2));
  EXPECT_EQ(s.io->position, 3) << "RandomRead and windows leave the position";
}

TEST_P(ReadableStream, WindowsShowTheBytesForEveryOrigin) {
  // Larger than a temporary file's view, so windows cross view edges.
  const int64_t n = 3 << 20;
  Bytes data = Pattern((size_t)n);
  Stream s = Make(GetParam(), dir_, data, "windows");
  struct Case {
    int32_t origin;
    int64_t offset;
    uint32_t count;
    // Worked out from position 1000, where the loop puts the stream: current + 24 is 1024 and
    // current - 1000 is 0. The window of 14 bytes at 1 MiB - 7 has 7 bytes on each side of the 1
    // MiB mark.
    int64_t expect;  // absolute offset of the window
  } cases[] = {
      {dsioFromStart, 0, 4096, 0},
      {dsioFromCurrent, 24, 100, 1024},
      {dsioFromCurrent, -1000, 1, 0},
      {dsioFromEnd, -50, 50, n - 50},
      {dsioFromStart, (1 << 20) - 7, 14, (1 << 20) - 7},
      {dsioFromStart, 5, 2 << 20, 5},  // larger than the preferred window
      {dsioFromEnd, 0, 0, n},          // empty window at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
    ASSERT_EQ(s.io->Seek(dsioFromStart, 1000), 1000);
    // Starts as a failure value, so the check below passes only if a successful call really stores
    // its status.
    int64_t st = -1;
    const uint8_t* w = s.io->GetReadBuffer(c.origin, c.offset, c.count, &st);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(st, DSIOResult(0, c.count));
    EXPECT_EQ(0, std::memcmp(w, data.data() + c.expect, c.count));
    EXPECT_EQ(s.io->position, 1000);
  }
}

// Plays the part of a sequential reader: ask for the preferred size, and on a short answer ask
// again for the count given. With windows of 1 MiB that makes five full ones and a last one of 123
// bytes.
TEST_P(ReadableStream, ReadingInPreferredWindowsCoversTheStream) {
  Bytes data = Pattern((5 << 20) + 123);
  Stream s = Make(GetParam(), dir_, data, "sequential");
  s.io->SetAvaibleSize(1 << 20);
  Bytes seen;
  int64_t at = 0;
  // The guard bounds the loop, so a stream that keeps answering with 0 bytes fails the comparison
  // at the end instead of hanging the test.
  for (int guard = 0; guard < 100 && at < (int64_t)data.size(); ++guard) {
    uint32_t want = s.io->GetAvaibleSize();
    int64_t st;
    const uint8_t* w = s.io->GetReadBuffer(dsioFromStart, at, want, &st);
    if (!w) {
      ASSERT_EQ(DSIOStatus(st), kShort);
      want = DSIOCount(st);
      w = s.io->GetReadBuffer(dsioFromStart, at, want, &st);
      ASSERT_NE(w, nullptr);
    }
    seen.insert(seen.end(), w, w + want);
    at += want;
  }
  EXPECT_EQ(seen, data);
}

// The stream holds 64 bytes and stands at 10. Offset -11 from there gives -1, and INT64_MAX added
// to 10 does not fit in 64 bits, so the sum has to be checked for overflow before it is compared
// with a range.
TEST_P(ReadableStream, UnknownOriginsAndOutOfRangeOffsetsAreRejected) {
  Stream s = Make(GetParam(), dir_, Pattern(64), "bad");
  s.io->Seek(dsioFromStart, 10);
  const DResult kBad = ostrel_code::kRtInvalidArg;
  EXPECT_EQ(DSIOStatus(s.io->Seek(dsioFromStart, -1)), kBad);
  EXPECT_EQ(DSIOStatus(s.io->Seek(dsioFromCurrent, -11)), kBad);
  EXPECT_EQ(DSIOStatus(s.io->Seek(dsioFromCurrent, INT64_MAX)), kBad);
  EXPECT_EQ(DSIOStatus(s.io->Seek(7, 0)), kBad);
  // A refused Seek must leave the old position, which the relative calls below start from.
  EXPECT_EQ(s.io->position, 10);
  int64_t st = 0;
  EXPECT_EQ(s.io->GetReadBuffer(9, 0, 1, &st), nullptr);
  EXPECT_EQ(DSIOStatus(st), kBad);
  EXPECT_EQ(s.io->GetReadBuffer(dsioFromCurrent, INT64_MIN, 1, &st), nullptr);
  EXPECT_EQ(DSIOStatus(st), kBad);
  // 64 - 4 is 60, and 60 back from there is exactly 0, the lowest position allowed.
  EXPECT_EQ(s.io->Seek(dsioFromEnd, -4), 60);
  EXPECT_EQ(s.io->Seek(dsioFromCurrent, -60), 0);
}

INSTANTIATE_TEST_SUITE_P(All, ReadableStream,
                         testing::Values(Kind::kMemory, Kind::kTempFile, Kind::kFileRead),
                         ParamName);

// ---- streams that can be written ----

class WritableStream : public testing::TestWithParam<Kind> {
 protected:
  rt_test::ScratchDir dir_;
};

TEST_P(WritableStream, WritesGrowTheStreamAndGapsReadAsZero) {
  Stream s = Make(GetParam(), dir_, {}, "grow");
  EXPECT_EQ(s.io->Write("0123456789", 10), DSIOResult(0, 10));
  // Seeking past the end succeeds and the next write fills in the gap: bytes 10 to 19 become zero
  // and the 5 new bytes end at 25.
  EXPECT_EQ(s.io->Seek(dsioFromStart, 20), 20);
  EXPECT_EQ(s.io->Write("abcde", 5), DSIOResult(0, 5));
  EXPECT_EQ(s.io->position, 25);
  EXPECT_EQ(s.io->totalSize, 25);
  EXPECT_EQ(s.io->dataEnd, 25);
  // Overwriting inside the stream moves the position to 5 but must not cut the stream there; the
  // final comparison still expects all 25 bytes.
  s.io->Seek(dsioFromStart, 2);
  EXPECT_EQ(s.io->Write("XYZ", 3), DSIOResult(0, 3));
  EXPECT_EQ(s.io->position, 5);
  std::string want = std::string("01XYZ56789") + std::string(10, '\0') + "abcde";
  Bytes got = s.Contents();
  EXPECT_EQ(std::string(got.begin(), got.end()), want);
}

TEST_P(WritableStream, WriteWindowsGrowTheStreamAndKeepWhatIsWrittenInThem) {
  Stream s = Make(GetParam(), dir_, {}, "wwin");
  const uint32_t n = 3 << 20;  // larger than any preferred window
  Bytes data = Pattern(n);
  int64_t st = -1;
  // The window is asked for on an empty stream, so the call itself must grow it to 3 MiB. The
  // bytes arrive through the pointer alone, with no Write, and the position stays at 0.
  uint8_t* w = s.io->GetWriteBuffer(dsioFromStart, 0, n, &st);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(st, DSIOResult(0, n));
  std::memcpy(w, data.data(), n);
  EXPECT_EQ(s.io->position, 0);
  EXPECT_EQ(s.io->totalSize, n);
  // A window over written bytes shows them and takes changes.
  w = s.io->GetWriteBuffer(dsioFromStart, (1 << 20) - 3, 6, &st);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(0, std::memcmp(w, data.data() + (1 << 20) - 3, 6));
  std::memcpy(w, "WINDOW", 6);
  std::memcpy(data.data() + (1 << 20) - 3, "WINDOW", 6);
  // Past the end: the stream grows, the gap is zero.
  w = s.io->GetWriteBuffer(dsioFromEnd, 10, 4, &st);
  ASSERT_NE(w, nullptr);
  std::memcpy(w, "tail", 4);
  // The window began 10 bytes past the old end, so the expected data gets 10 zeros and then the 4
  // bytes, n + 14 in all.
  data.resize(n + 10, 0);
  data.insert(data.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(s.io->totalSize, (int64_t)data.size());
  EXPECT_EQ(s.Contents(), data);
}

TEST_P(WritableStream, SetNewSizeCutsAndGrowsWithZeros) {
  // Filled with 0xFF so that old bytes coming back after the cut and regrowth would show; bytes
  // 100 to 2999 must read as zero.
  Stream s = Make(GetParam(), dir_, Bytes(5000, 0xFF), "size");
  s.io->Seek(dsioFromEnd, 0);
  EXPECT_EQ(s.io->SetNewSize(100), DSIOResult(0, 0));
  // The position stood at 5000, beyond the new end, and is pulled back to 100.
  EXPECT_EQ(s.io->position, 100);
  EXPECT_EQ(s.io->SetNewSize(3000), DSIOResult(0, 0));
  EXPECT_EQ(s.io->totalSize, 3000);
  EXPECT_EQ(s.io->dataEnd, 3000);
  Bytes want(100, 0xFF);
  want.resize(3000, 0);
  EXPECT_EQ(s.Contents(), want);
}

TEST_P(WritableStream, CopyFromTakesARangeOfEveryKind) {
  Bytes data = Pattern(300000);
  for (Kind from : {Kind::kMemory, Kind::kTempFile, Kind::kFileRead}) {
    SCOPED_TRACE(KindName(from));
    Stream src = Make(from, dir_, data, "src");
    // An odd source position shows that the offsets given to CopyFrom are absolute: the copy
    // starts at byte 7, not at 11 + 7, and the position is still 11 afterwards.
    src.io->Seek(dsioFromStart, 11);
    Stream dst = Make(GetParam(), dir_, {'a', 'b'}, "dst");
    dst.io->Seek(dsioFromEnd, 0);
    EXPECT_EQ(dst.io->CopyFrom(src.io.get(), 7, 200000), DSIOResult(0, 200000));
    EXPECT_EQ(dst.io->position, 200002);
    EXPECT_EQ(src.io->position, 11);
    // With an origin: the last ten bytes of the source.
    EXPECT_EQ(dst.io->CopyFrom(src.io.get(), dsioFromEnd, -10, 10), DSIOResult(0, 10));
    // A range past the source's end fails.
    EXPECT_EQ(DSIOStatus(dst.io->CopyFrom(src.io.get(), 299990, 11)), kShort);
    // Expected are the 2 bytes present at first, the 200000 copied from offset 7 and the last 10,
    // so 200012 in all. The failed call asked for 11 bytes where only 10 are left.
    Bytes want = {'a', 'b'};
    want.insert(want.end(), data.begin() + 7, data.begin() + 200007);
    want.insert(want.end(), data.end() - 10, data.end());
    Bytes got = dst.Contents();
    got.resize(want.size());  // what the failed copy left after them is not specified
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(All, WritableStream,
                         testing::Values(Kind::kMemory, Kind::kTempFile, Kind::kFileWrite),
                         ParamName);

// ---- streams that are read and written ----

class ReadWriteStream : public testing::TestWithParam<Kind> {
 protected:
  rt_test::ScratchDir dir_;
};

TEST_P(ReadWriteStream, CopyFromItselfMovesOverlappingRanges) {
  Stream s = Make(GetParam(), dir_, {}, "self");
  s.io->Write("0123456789", 10);
  // The target, bytes 3 to 8, overlaps the source, bytes 0 to 5, from above. A plain forward byte
  // copy would read bytes it had just overwritten; the right result is "0120123459".
  s.io->Seek(dsioFromStart, 3);
  EXPECT_EQ(s.io->CopyFrom(s.io.get(), 0, 6), DSIOResult(0, 6));
  // Appending the first four bytes grows the stream while it is also the source, giving
  // "01201234590120".
  s.io->Seek(dsioFromEnd, 0);
  EXPECT_EQ(s.io->CopyFrom(s.io.get(), 0, 4), DSIOResult(0, 4));
  // Now the target lies below the source: bytes 2 to 13 move to 0, and the last two bytes, "20",
  // stay where they were.
  s.io->Seek(dsioFromStart, 0);
  EXPECT_EQ(s.io->CopyFrom(s.io.get(), 2, 12), DSIOResult(0, 12));
  Bytes got = s.Contents();
  EXPECT_EQ(std::string(got.begin(), got.end()), "20123459012020");
  // The stream holds 14 bytes, so only 4 are left from offset 10.
  EXPECT_EQ(DSIOStatus(s.io->CopyFrom(s.io.get(), 10, 5)), kShort);
}

TEST_P(ReadWriteStream, SmallAndLargeTransfersSeeEachOther) {
  // Small requests and large ones may take different paths (a mapped view
  // or direct system calls); each must see what the other wrote.
  Stream s = Make(GetParam(), dir_, {}, "mix");
  Bytes big = Pattern(200000, 3), small = Pattern(100, 4);
  ASSERT_EQ(s.io->Write(big.data(), (uint32_t)big.size()), DSIOResult(0, 200000));
  s.io->Seek(dsioFromStart, 150000);
  ASSERT_EQ(s.io->Write(small.data(), 100), DSIOResult(0, 100));
  std::memcpy(big.data() + 150000, small.data(), 100);
  Bytes back(big.size());
  EXPECT_EQ(s.io->RandomRead(0, back.data(), (uint32_t)back.size()), DSIOResult(0, 200000));
  EXPECT_EQ(back, big);
  int64_t st;
  // The window spans both writes: 10 bytes of the large one, the 100 small ones, then 10 of the
  // large one again.
  const uint8_t* w = s.io->GetReadBuffer(dsioFromStart, 149990, 120, &st);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(0, std::memcmp(w, big.data() + 149990, 120));
  // A window of the stream written back into it at another place.
  s.io->Seek(dsioFromStart, 10);
  ASSERT_EQ(s.io->Write(w, 120), DSIOResult(0, 120));
  // The model in big follows each step on the stream, so later checks can compare whole contents.
  std::memmove(big.data() + 10, big.data() + 149990, 120);
  // Again at the end of a stream with no spare room, so that it grows
  // while the source is one of its own windows.
  ASSERT_EQ(s.io->Collapse(), DSIOResult(0, 0));
  w = s.io->GetReadBuffer(dsioFromStart, 0, 1000, &st);
  ASSERT_NE(w, nullptr);
  // Seek is not among the calls that end a window, so w still holds when Write takes it as its
  // source.
  s.io->Seek(dsioFromEnd, 0);
  ASSERT_EQ(s.io->Write(w, 1000), DSIOResult(0, 1000));
  big.insert(big.end(), big.begin(), big.begin() + 1000);
  EXPECT_EQ(s.Contents(), big);
}

INSTANTIATE_TEST_SUITE_P(All, ReadWriteStream, testing::Values(Kind::kMemory, Kind::kTempFile),
                         ParamName);

// ---- one kind ----

TEST(DSizedMemoryBlock, FailedGrowthLeavesTheBlockAsItWas) {
  // Each way of growing the block is tried while allocation fails: Write, GetWriteBuffer and
  // SetNewSize. Size, position and contents must be as before, since a caller may go on using the
  // block after the error.
  DSizedMemoryBlock m;
  ASSERT_EQ(m.Create(0, -2), 0);
  ASSERT_EQ(m.Write("abc", 3), DSIOResult(0, 3));
  Bytes big(100000, 'x');
  {
    rt_test::FailAllocation fail(1, true);
    EXPECT_EQ(m.Write(big.data(), (uint32_t)big.size()),
              DSIOResult(ostrel_code::kRtOutOfMemory, 0));
    int64_t st;
    EXPECT_EQ(m.GetWriteBuffer(dsioFromStart, 0, 100000, &st), nullptr);
    EXPECT_EQ(DSIOStatus(st), ostrel_code::kRtOutOfMemory);
    EXPECT_EQ(DSIOStatus(m.SetNewSize(100000)), ostrel_code::kRtOutOfMemory);
  }
  EXPECT_EQ(m.totalSize, 3);
  EXPECT_EQ(m.position, 3);
  EXPECT_EQ(0, std::memcmp(m.data, "abc", 3));
  // With realloc failing once, the copy fallback still grows it.
  {
    rt_test::FailAllocation fail(1, false);
    // The write starts at position 3, which the failed attempts left alone, so the size ends at
    // 100003.
    EXPECT_EQ(m.Write(big.data(), (uint32_t)big.size()), DSIOResult(0, 100000));
  }
  EXPECT_EQ(0, std::memcmp(m.data, "abc", 3));
  EXPECT_EQ(m.totalSize, 100003);
}

// Origin 0 and offset 0 are valid arguments, so the failures can come only from the stream not
// being open.
TEST(DSIO, StreamsThatAreNotOpenFailEverySlot) {
  DTempFile t;
  DFileStream f;
  for (DSIO* io : {static_cast<DSIO*>(&t), static_cast<DSIO*>(&f)}) {
    SCOPED_TRACE(io->GetType());
    uint8_t b[4];
    int64_t st = 0;
    const DResult kNot = ostrel_code::kRtNotOpen;
    EXPECT_EQ(DSIOStatus(io->Seek(0, 0)), kNot);
    EXPECT_EQ(DSIOStatus(io->Read(b, 1)), kNot);
    EXPECT_EQ(DSIOStatus(io->Write(b, 1)), kNot);
    EXPECT_EQ(io->GetReadBuffer(0, 0, 1, &st), nullptr);
    EXPECT_EQ(DSIOStatus(st), kNot);
    EXPECT_EQ(io->GetWriteBuffer(0, 0, 1, &st), nullptr);
    EXPECT_EQ(DSIOStatus(st), kNot);
    EXPECT_EQ(DSIOStatus(io->SetNewSize(10)), kNot);
    // The stream serves as its own source and the length is 0, yet the call must still report
    // kRtNotOpen and not count as an empty copy that succeeds.
    EXPECT_EQ(DSIOStatus(io->CopyFrom(io, 0, 0)), kNot);
    // Closing is the exception: with nothing open it succeeds.
    EXPECT_EQ(io->Close(), 0);
  }
}

}  // namespace

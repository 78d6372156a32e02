/*
 * Checks the Flate functions against zlib itself and, where it is installed, the zlib-flate tool.
 * Small builders make plain data, compress it, and cut, flush or damage the result; the Inflate
 * helpers then run it through InflateBuff, and the tests compare both bytes and result codes.
 * Input comes from memory and in chunks, because data that can be had in one piece is tried with
 * libdeflate first, while the rest goes through zlib's streaming loop, and both routes must agree.
 * What DeflateBuff writes is read back by zlib too, since InflateBuff ignores the checksum and
 * could not notice a wrong one.
 */
#include "platform/codec/flate_codec.h"

#include <zlib.h>

#include "platform/codec/test_codec_util.h"
#include "platform/runtime/d_temp_file.h"

namespace {

using namespace codec_test;

// Test input comes from zlib's own compressor, so a mistake shared by InflateBuff and DeflateBuff
// cannot hide. n goes in as the capacity and comes back as the size used, hence the resize.
Bytes ZlibCompress(const Bytes& data, int level = 6) {
  uLongf n = compressBound((uLong)data.size());
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, data.data(), (uLong)data.size(), level), Z_OK);
  out.resize(n);
  return out;
}

Bytes ZlibUncompress(const Bytes& data, size_t size) {
  // The spare byte gives empty data a real buffer, and lets output that is one byte too long show
  // up as a wrong size instead of being cut to fit.
  Bytes out(size + 1);
  uLongf n = (uLongf)out.size();
  EXPECT_EQ(uncompress(out.data(), &n, data.data(), (uLong)data.size()), Z_OK);
  out.resize(n);
  return out;
}

// A raw deflate stream without the zlib header and checksum.
Bytes RawDeflate(const Bytes& data) {
  z_stream zs{};
  // Negative window bits make zlib leave out the header and checksum; 15 is the full 32 KiB
  // window.
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, (uLong)data.size()));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = (uInt)data.size();
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Outcome Inflate(DSIO* in, int64_t offset, uint32_t length) {
  // InflateBuff takes the length before the offset, the reverse of this helper's order.
  return RunCodec([&](DSIO* out) { return InflateBuff(out, in, length, offset); });
}

Outcome Inflate(const Bytes& data) {
  auto in = MemoryWith(data);
  return Inflate(in.get(), 0, (uint32_t)data.size());
}

// Content-stream-like text, image-like noise and long runs: ratios from
// below 2 to above 1000, so the whole-buffer inflater both fits its first
// guess and has to grow it.
Bytes Text(size_t n) {
  Bytes b;
  for (uint32_t i = 0; b.size() < n; ++i) {
    // The running number keeps the lines different, and the two modulos keep the coordinates
    // within a page of 612 by 792.
    std::string s = "BT /F1 12 Tf " + std::to_string(i % 612) + " " + std::to_string(i * 7 % 792) +
                    " Td (line " + std::to_string(i) + ") Tj ET\n";
    b.insert(b.end(), s.begin(), s.end());
  }
  // The last line may be cut in the middle. Equal sizes give equal bytes, and a shorter text is a
  // prefix of a longer one.
  b.resize(n);
  return b;
}

TEST(Flate, InflatesZlibStreamsOfEveryShape) {
  struct Case {
    const char* name;
    Bytes plain;
    int level;
  } cases[] = {
      {"empty", {}, 6},
      {"short text", ToBytes("q 1 0 0 1 0 0 cm Q"), 6},
      {"text", Text(300000), 6},
      {"stored blocks", Text(100000), 0},
      {"noise", TestImage(512, 512, 3), 9},
      {"zeros, ratio above 1000", Bytes(20 << 20, 0), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes z = ZlibCompress(c.plain, c.level);
    Outcome o = Inflate(z);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.out == c.plain);
    // Read windows of 4 KiB and of 1 byte, and a temporary file as output:
    // the streaming path must give the same bytes.
    for (uint32_t window : {4096u, 1u}) {
      // One-byte windows take a call per input byte and many turns of the loop, so the 20 MiB of
      // zeros skip them; the text of 300000 bytes still runs.
      if (window == 1 && c.plain.size() > 400000) continue;
      ChunkedStream chunked(z, window, 65536);
      Outcome s = Inflate(&chunked, 0, (uint32_t)z.size());
      EXPECT_EQ(s.result, 0) << "window " << window;
      EXPECT_TRUE(s.out == c.plain) << "window " << window;
    }
    // Of these cases the empty one and the 18-byte text are small enough to be kept as seeds; the
    // index in the table names them case0 and case1.
    if (c.plain.size() < 4096)
      KeepSeed("fuzz_flate", std::string("case") + std::to_string(&c - cases), z);
  }
}

TEST(Flate, InflatesIntoATemporaryFile) {
  Bytes plain = Text(3 << 20);
  auto in = MemoryWith(ZlibCompress(plain));
  DTempFile out;
  ASSERT_EQ(out.Create(u"qdt", nullptr), 0);
  ASSERT_EQ(InflateBuff(&out, in.get(), (uint32_t)in->dataEnd, 0), 0);
  // Output is appended from the position and leaves it at the end, so a new file must stand at
  // exactly the plain size.
  EXPECT_EQ(out.position, (int64_t)plain.size());
  EXPECT_TRUE(Contents(out) == plain);
}

TEST(Flate, ReadsZlibFlateOutputAndItReadsOurs) {
  SKIP_WITHOUT_TOOL("zlib-flate");
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Bytes plain = Text(500000);
  WriteFile(dir.File("plain"), plain);
  ASSERT_TRUE(Shell("zlib-flate -compress < " + dir.File("plain") + " > " + dir.File("z")));
  Outcome o = Inflate(ReadFile(dir.File("z")));
  EXPECT_EQ(o.result, 0);
  EXPECT_TRUE(o.out == plain);
  // -1 stands for 6, 0 stores, 9 lets the look of the data choose the library, and 12 exists only
  // in libdeflate.
  for (int level : {-1, 0, 1, 9, 12}) {
    SCOPED_TRACE(level);
    auto in = MemoryWith(plain);
    Outcome d = RunCodec(
        [&](DSIO* out) { return DeflateBuff(out, in.get(), level, (uint32_t)plain.size(), 0); });
    ASSERT_EQ(d.result, 0);
    WriteFile(dir.File("ours"), d.out);
    ASSERT_TRUE(Shell("zlib-flate -uncompress < " + dir.File("ours") + " > " + dir.File("back")));
    EXPECT_TRUE(ReadFile(dir.File("back")) == plain);
    // Stored data cannot shrink, so level 0 has no size limit, and -1 falls outside this check
    // too. The others must get 500000 bytes below 125000.
    if (level > 0) {
      EXPECT_LT(d.out.size(), plain.size() / 4);
    }
  }
}

TEST(Flate, DeflatesWindowByWindowLikeWhole) {
  Bytes plain = Text(200000);
  ChunkedStream chunked(plain, 1000);
  Outcome s =
      RunCodec([&](DSIO* out) { return DeflateBuff(out, &chunked, 9, (uint32_t)plain.size(), 0); });
  ASSERT_EQ(s.result, 0);
  EXPECT_TRUE(ZlibUncompress(s.out, plain.size()) == plain);
  auto in = MemoryWith(plain);
  DSizedMemoryBlock out;
  // 13 and -2 are the nearest levels outside the accepted range of -1 to 12.
  EXPECT_EQ(DeflateBuff(&out, in.get(), 13, 10, 0), ostrel_code::kBadArgument);
  EXPECT_EQ(DeflateBuff(&out, in.get(), -2, 10, 0), ostrel_code::kBadArgument);
}

TEST(Flate, TruncatedStreamKeepsDecodedPrefix) {
  Bytes plain = Text(400000);
  Bytes z = ZlibCompress(plain);
  // The cuts take off the four checksum bytes, half of the stream, nearly everything, everything
  // after the header, one header byte, and both.
  for (size_t keep : {z.size() - 4, z.size() / 2, (size_t)100, (size_t)2, (size_t)1, (size_t)0}) {
    SCOPED_TRACE(keep);
    Bytes cut(z.begin(), z.begin() + (ptrdiff_t)keep);
    Outcome o = Inflate(cut);
    if (keep == z.size() - 4) {
      // Only the checksum is missing: the data is whole.
      EXPECT_EQ(o.result, 0);
      EXPECT_TRUE(o.out == plain);
      continue;
    }
    // Data cut inside the header is no Flate data; after it, what was
    // decoded is kept and the result says it is partial.
    EXPECT_EQ(o.result,
              keep < 2 ? ostrel_code::kNotEnoughDataInStream : codec_code::kInflateIncomplete);
    // This has to stop the test on failure: std::equal walks the output's length and would read
    // past the end of a shorter plain.
    ASSERT_LE(o.out.size(), plain.size());
    EXPECT_TRUE(std::equal(o.out.begin(), o.out.end(), plain.begin()));
    if (keep == z.size() / 2) {
      // An empty output would pass the prefix check, so half of the input must give more than
      // 133333 of the 400000 bytes.
      EXPECT_GT(o.out.size(), plain.size() / 3);
    }
  }
}

// A zlib stream that stops after a flush, without its final block and
// checksum, as some writers leave it: every byte is there.
Bytes FlushedWithoutEnd(const Bytes& data, int flush) {
  z_stream zs{};
  deflateInit(&zs, 6);
  // The bound is meant for a stream finished in one call, and a flush adds a marker of its own.
  // With room left over, a single deflate call completes the flush.
  Bytes out(deflateBound(&zs, (uLong)data.size()) + 64);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = (uInt)data.size();
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  // Z_OK rather than Z_STREAM_END shows that no final block was written.
  EXPECT_EQ(deflate(&zs, flush), Z_OK);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(Flate, FlushWithoutFinalBlockKeepsEverythingAsInformation) {
  const struct {
    const char* name;
    size_t size;
    int flush;
  } cases[] = {
      {"small, sync flush", 300, Z_SYNC_FLUSH},
      {"large, sync flush", 600000, Z_SYNC_FLUSH},
      {"large, full flush", 600000, Z_FULL_FLUSH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes plain = Text(c.size);
    Bytes z = FlushedWithoutEnd(plain, c.flush);
    Outcome o = Inflate(z);
    // libdeflate does not succeed without a final block, so this result comes from the second pass
    // through zlib.
    EXPECT_EQ(o.result, codec_code::kInflateIncomplete);
    EXPECT_TRUE(o.out == plain);
    if (c.size < 1000) KeepSeed("fuzz_flate", "flushed-without-end", z);
    // Through small windows (the streaming path) alike.
    ChunkedStream chunked(z, 7, 4096);
    // Seven bytes at a time split block headers and the flush marker across reads, so inflate has
    // to carry its state from one window to the next.
    Outcome s = Inflate(&chunked, 0, (uint32_t)z.size());
    EXPECT_EQ(s.result, codec_code::kInflateIncomplete);
    EXPECT_TRUE(s.out == plain);
  }
}

TEST(Flate, DamagedStreamKeepsWhatCameBeforeTheDamage) {
  // A stored block of "intact " followed by a block of the reserved type 3.
  Bytes z = {0x78, 0x01, 0x00, 0x07, 0x00, 0xF8, 0xFF};
  // The block header before this gives length 7 as 07 00 and its complement as F8 FF, so the text
  // must stay seven characters long.
  for (char c : std::string("intact ")) z.push_back((uint8_t)c);
  z.push_back(0x07);  // final block, type 3
  // The bytes that follow make the failure one of damage; without them the data could also be
  // taken for cut short.
  z.insert(z.end(), 40, 0xAB);
  Outcome o = Inflate(z);
  EXPECT_EQ(o.result, codec_code::kCorruptData);
  EXPECT_EQ(ToString(o.out), "intact ");
  KeepSeed("fuzz_flate", "damaged", z);
}

TEST(Flate, HeadersAndTrailers) {
  Bytes plain = Text(5000);
  Bytes z = ZlibCompress(plain);
  Bytes wrongSum = z;
  // XOR with a nonzero value changes the byte whatever the checksum is.
  wrongSum.back() ^= 0x55;
  Bytes trailing = z;
  for (char c : std::string("\r\nendstream")) trailing.push_back((uint8_t)c);
  Bytes dict = z;
  dict[1] = 0xBB;  // FDICT set, still a multiple of 31 with 0x78
  ASSERT_EQ((0x78 * 256 + 0xBB) % 31, 0);
  // The first bit of deflate data is the final-block flag. 5000 bytes fit in one block, so the
  // first byte is odd and its low four bits cannot be the 8 that a zlib header needs.
  Bytes raw = RawDeflate(plain);
  struct Case {
    const char* name;
    Bytes data;
    DResult result;
    bool whole;
  } cases[] = {
      {"wrong checksum", wrongSum, 0, true},
      {"bytes after the stream", trailing, 0, true},
      {"preset dictionary", dict, ostrel_code::kNotSupported, false},
      {"no zlib header", raw, codec_code::kCorruptData, false},
      {"text instead of data", ToBytes("BT /F1 12 Tf ET"), codec_code::kCorruptData, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = Inflate(c.data);
    EXPECT_EQ(o.result, c.result);
    if (c.whole) {
      EXPECT_TRUE(o.out == plain);
    }
    if (!c.whole) {
      // The header is judged before anything is inflated, so a refused one must leave no output at
      // all.
      EXPECT_TRUE(o.out.empty());
    }
  }
}

TEST(Flate, DeflateRoundTripsThroughZlib) {
  // Empty input must still become a complete stream, and text and image data can send level 9 to
  // different libraries.
  for (const Bytes& plain : {Bytes{}, ToBytes("x"), Text(100000), TestImage(300, 200, 3)}) {
    for (int level : {0, 6, 9}) {
      auto in = MemoryWith(plain);
      Outcome d = RunCodec(
          [&](DSIO* out) { return DeflateBuff(out, in.get(), level, (uint32_t)plain.size(), 0); });
      ASSERT_EQ(d.result, 0);
      EXPECT_TRUE(ZlibUncompress(d.out, plain.size()) == plain)
          << plain.size() << " level " << level;
      Outcome back = Inflate(d.out);
      EXPECT_EQ(back.result, 0);
      EXPECT_TRUE(back.out == plain);
    }
  }
}

}  // namespace

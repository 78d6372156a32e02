// Helpers for the codec tests: streams over bytes, outside tools as
// oracles, PNM images, and the seeds the fuzz targets start from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/codec/codec_library.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/test_allocation_failures.h"
#include "platform/runtime/test_corpus.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::unique_ptr<DSizedMemoryBlock> MemoryWith(const Bytes& b) {
  auto m = std::make_unique<DSizedMemoryBlock>();
  if (!b.empty()) {
    EXPECT_GE(m->Write(b.data(), (uint32_t)b.size()), 0);
  }
  m->Seek(dsioFromStart, 0);
  return m;
}

// Bytes [from, end of data) of a stream.
inline Bytes Contents(DSIO& io, int64_t from = 0) {
  Bytes b;
  if (io.dataEnd > from) {
    b.resize((size_t)(io.dataEnd - from));
    EXPECT_GE(io.RandomRead(from, b.data(), (uint32_t)b.size()), 0);
  }
  return b;
}

struct Outcome {
  DResult result;
  Bytes out;
};

// Runs a codec call on a fresh output block; checks that the position is
// left at the end of the output.
inline Outcome RunCodec(const std::function<DResult(DSIO* out)>& call) {
  DSizedMemoryBlock out;
  Outcome o;
  o.result = call(&out);
  o.out = Contents(out);
  EXPECT_EQ(out.position, out.dataEnd) << "the position must end after the output";
  return o;
}

// A read-only stream that hands out read windows of at most `window` bytes
// while saying it prefers `preferred`, so that codecs meet every window
// boundary and the "ask again for fewer" path.
class ChunkedStream : public DSIO {
 public:
  ChunkedStream(Bytes data, uint32_t window, uint32_t preferred = 0)
      : data_(std::move(data)), window_(window), preferred_(preferred ? preferred : window) {
    dataEnd = totalSize = (int64_t)data_.size();
  }
  int64_t Seek(int32_t origin, int64_t offset) override {
    position = (origin == dsioFromCurrent ? position
                : origin == dsioFromEnd   ? dataEnd
                                          : 0) +
               offset;
    return position;
  }
  int64_t Read(void* buffer, uint32_t count) override {
    int64_t r = RandomRead(position, buffer, count);
    if (r >= 0) position += count;
    return r;
  }
  int64_t Write(const void*, uint32_t) override {
    return DSIOResult(ostrel_code::kRtAccessDenied, 0);
  }
  const uint8_t* GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                               int64_t* status) override {
    int64_t at = origin == dsioFromCurrent ? position + offset : offset;
    int64_t avail = at >= 0 && at < dataEnd ? dataEnd - at : 0;
    uint32_t give = avail < window_ ? (uint32_t)avail : window_;
    if (at < 0 || count > give) {
      *status = DSIOResult(ostrel_code::kNotEnoughData, give);
      return nullptr;
    }
    *status = DSIOResult(0, count);
    return data_.data() + at;
  }
  uint8_t* GetWriteBuffer(int32_t, int64_t, uint32_t, int64_t* status) override {
    *status = DSIOResult(ostrel_code::kRtAccessDenied, 0);
    return nullptr;
  }
  int64_t RandomRead(int64_t offset, void* buffer, uint32_t count) override {
    int64_t avail = offset >= 0 && offset < dataEnd ? dataEnd - offset : 0;
    if ((int64_t)count > avail) return DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)avail);
    if (count) std::memcpy(buffer, data_.data() + offset, count);
    return DSIOResult(0, count);
  }
  int64_t CopyFrom(DSIO*, int64_t, int64_t) override {
    return DSIOResult(ostrel_code::kRtAccessDenied, 0);
  }
  int64_t SetNewSize(int64_t) override { return DSIOResult(ostrel_code::kRtAccessDenied, 0); }
  int64_t Collapse() override { return 0; }
  int64_t FreeTempBuffers() override { return 0; }
  int64_t SetAvaibleSize(uint32_t) override { return 0; }
  uint32_t GetAvaibleSize() override { return preferred_; }
  int64_t Close() override { return 0; }
  int32_t GetType() override { return dsioUnknown; }

 private:
  Bytes data_;
  uint32_t window_;
  uint32_t preferred_;
};

// Runs `call` with each of its allocations failing in turn (see
// ostrel_test::ExpectCleanAllocationFailures). A codec may work around a
// failed allocation: a run that succeeds must still give the right output.
inline void ExpectCleanAllocationFailures(const std::function<Outcome()>& call,
                                          const Bytes& expect) {
  Outcome o;
  ostrel_test::ExpectCleanAllocationFailures(
      [&] {
        o = call();
        return o.result;
      },
      [&](DResult r, uint64_t) {
        if (r >= 0) {
          EXPECT_TRUE(o.out == expect) << "wrong output";
        }
      });
}

// A private folder for files handed to outside tools; removed afterwards.
using TempDir = ostrel_test::TempDir;

inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

using ostrel_test::HaveTool;

// Runs a shell command quietly; true when it exits with 0.
inline bool Shell(const std::string& cmd) {
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

#define SKIP_WITHOUT_TOOL(name)                                                \
  do {                                                                         \
    if (!codec_test::HaveTool(name)) GTEST_SKIP() << name " is not installed"; \
  } while (0)

// A PNM image: comps 1 (PGM) or 3 (PPM), samples of 1 or 2 bytes (high
// byte first when maxval > 255).
struct Pnm {
  uint32_t width = 0, height = 0, comps = 0, maxval = 255;
  Bytes samples;
};

inline Bytes EncodePnm(const Pnm& p) {
  std::string head = std::string(p.comps == 1 ? "P5" : "P6") + "\n" + std::to_string(p.width) +
                     " " + std::to_string(p.height) + "\n" + std::to_string(p.maxval) + "\n";
  Bytes b = ToBytes(head);
  b.insert(b.end(), p.samples.begin(), p.samples.end());
  return b;
}

inline bool DecodePnm(const Bytes& b, Pnm* p) {
  size_t i = 0;
  auto token = [&]() -> std::string {
    while (i < b.size() && (isspace(b[i]) || b[i] == '#')) {
      if (b[i] == '#')
        while (i < b.size() && b[i] != '\n') ++i;
      else ++i;
    }
    std::string t;
    while (i < b.size() && !isspace(b[i])) t += (char)b[i++];
    return t;
  };
  std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  p->comps = magic == "P5" ? 1 : 3;
  p->width = (uint32_t)std::stoul(token());
  p->height = (uint32_t)std::stoul(token());
  p->maxval = (uint32_t)std::stoul(token());
  ++i;  // one white-space byte ends the header
  if (i > b.size()) return false;
  p->samples.assign(b.begin() + (ptrdiff_t)i, b.end());
  size_t expect = (size_t)p->width * p->height * p->comps * (p->maxval > 255 ? 2 : 1);
  return p->samples.size() == expect;
}

// A deterministic test picture: gradients, a few hard edges and some noise,
// so that every codec has both smooth and sharp content to get right.
inline Bytes TestImage(uint32_t w, uint32_t h, uint32_t comps, uint32_t seed = 1,
                       uint32_t maxval = 255) {
  size_t bytes = maxval > 255 ? 2 : 1;
  Bytes b(w * h * comps * bytes);
  uint32_t noise = seed * 2654435761u;
  size_t i = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < comps; ++c) {
        noise = noise * 1103515245u + 12345u;
        double v = (double)(x * (c + 1) + y * (comps - c)) / (w + h);
        if ((x / 16 + y / 16 + c) % 5 == 0) v = 1.0 - v;
        v += (double)((noise >> 16) & 7) / 256.0;
        if (v > 1) v = 1;
        uint32_t s = (uint32_t)(v * maxval);
        if (bytes == 2) b[i++] = (uint8_t)(s >> 8);
        b[i++] = (uint8_t)s;
      }
    }
  }
  return b;
}

// Largest difference between two equally long sample arrays.
inline int MaxDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 1 << 30;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs((int)a[i] - (int)b[i]));
  return m;
}

inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (24 - 8 * i)));
}

// One segment of a JBIG2 embedded stream: number, type, no referred
// segments, page 1, data length.
inline Bytes Jbig2Segment(uint32_t number, uint8_t type, const Bytes& data) {
  Bytes s;
  Put32(s, number);
  s.push_back(type);
  s.push_back(0);
  s.push_back(1);
  Put32(s, (uint32_t)data.size());
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

inline Bytes Jbig2PageInfo(uint32_t w, uint32_t h) {
  Bytes d;
  Put32(d, w);
  Put32(d, h);
  Put32(d, 0);
  Put32(d, 0);
  d.insert(d.end(), {0, 0, 0});
  return d;
}

// A 16 x 8 JBIG2 page holding one immediate generic region coded with MMR:
// every row is white with black pixels 4 to 11. Row 1 is horizontal mode
// (001, white 4 = 1011, black 8 = 000101) and V0 to the end; each later row
// is three V0 codes. Decoded (0 is black): F0 0F on every row.
inline Bytes Jbig2MmrStripePage() {
  Bytes region;
  Put32(region, 16);
  Put32(region, 8);
  Put32(region, 0);
  Put32(region, 0);
  region.push_back(0);     // combination operator OR
  region.push_back(0x01);  // MMR
  region.insert(region.end(), {0x36, 0x2F, 0xFF, 0xFF, 0xE0});
  Bytes s = Jbig2Segment(0, 48, Jbig2PageInfo(16, 8));
  Bytes r = Jbig2Segment(1, 38, region);
  Bytes e = Jbig2Segment(2, 49, {});
  s.insert(s.end(), r.begin(), r.end());
  s.insert(s.end(), e.begin(), e.end());
  return s;
}

// The shared corpus, or an empty string when it is absent.
inline std::string CorpusDir() {
  std::string d = ostrel_test::CorpusDir();
  return std::filesystem::is_directory(d) ? d : std::string();
}

// Output of a shell command (empty when it fails).
inline Bytes ShellOutput(const std::string& cmd) {
  ostrel_test::ShellRun r = ostrel_test::RunShell(cmd + " 2>/dev/null");
  return r.status == 0 ? ToBytes(r.output) : Bytes();
}

// Stream data of object `num` of a PDF, as qpdf reads it: raw, or with the
// filters qpdf can undo applied.
inline Bytes QpdfStream(const std::string& pdf, int num, bool filtered) {
  return ShellOutput(
      "qpdf --show-object=" + std::to_string(num) +
      (filtered ? " --filtered-stream-data --decode-level=all" : " --raw-stream-data") + " '" +
      pdf + "'");
}

// With OSTREL_WRITE_FUZZ_SEEDS set, the tests keep their fixtures as seeds
// of the fuzz target `target` (fuzz/inputs/<target>/<name>).
inline void KeepSeed(const std::string& target, const std::string& name, const Bytes& b) {
  if (!std::getenv("OSTREL_WRITE_FUZZ_SEEDS")) return;
  std::string dir = std::string(OSTREL_SOURCE_DIR) + "/fuzz/inputs/" + target;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  WriteFile(dir + "/" + name, b);
}

}  // namespace codec_test

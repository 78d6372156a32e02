#include "jbig2_codec.h"

#include "codec_io_internal.h"

#if defined(OSTREL_WITH_JBIG2)

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <jbig2.h>

using codec_internal::InputWindows;
using codec_internal::OutputSink;

namespace {

// jbig2dec allocates through us: the runtime allocator, with a running
// total so that page sizes from the file cannot ask for unbounded memory.
// Each block starts with its size, padded to keep the data aligned.
constexpr size_t kHeader = alignof(std::max_align_t);

struct Memory {
  Jbig2Allocator base;
  int64_t used;
  bool refused;  // an allocation passed the limit
  bool failed;   // an allocation got no memory
};

bool Admit(Memory* m, size_t grow) {
  if ((uint64_t)grow > (uint64_t)(codec_limit::kMaxImageWorkBytes - m->used)) {
    m->refused = true;
    return false;
  }
  return true;
}

void* Alloc(Jbig2Allocator* a, size_t n) {
  Memory* m = reinterpret_cast<Memory*>(a);
  if (!Admit(m, n)) return nullptr;
  uint8_t* b = static_cast<uint8_t*>(MKallocI(n + kHeader, 255));
  if (!b) {
    m->failed = true;
    return nullptr;
  }
  std::memcpy(b, &n, sizeof(n));
  m->used += (int64_t)n;
  return b + kHeader;
}

void Free(Jbig2Allocator* a, void* p) {
  if (!p) return;
  Memory* m = reinterpret_cast<Memory*>(a);
  uint8_t* b = static_cast<uint8_t*>(p) - kHeader;
  size_t n;
  std::memcpy(&n, b, sizeof(n));
  m->used -= (int64_t)n;
  MKfree(b);
}

void* Realloc(Jbig2Allocator* a, void* p, size_t n) {
  if (!p) return Alloc(a, n);
  Memory* m = reinterpret_cast<Memory*>(a);
  uint8_t* b = static_cast<uint8_t*>(p) - kHeader;
  size_t old;
  std::memcpy(&old, b, sizeof(old));
  if (n > old && !Admit(m, n - old)) return nullptr;
  uint8_t* q = static_cast<uint8_t*>(MKreallocI(b, n + kHeader, 255));
  if (!q) {  // the old block is still valid: allocate, copy, free
    q = static_cast<uint8_t*>(MKallocI(n + kHeader, 255));
    if (!q) {
      m->failed = true;
      return nullptr;
    }
    std::memcpy(q + kHeader, b + kHeader, old < n ? old : n);
    MKfree(b);
  }
  std::memcpy(q, &n, sizeof(n));
  m->used += (int64_t)n - (int64_t)old;
  return q + kHeader;
}

// jbig2dec's messages go nowhere: the result code says what happened.
void Quiet(void*, const char*, Jbig2Severity, uint32_t) {}

DResult Feed(Jbig2Ctx* ctx, DSIO* io, int64_t offset, int64_t length, const Memory& mem) {
  InputWindows input(io, offset, length);
  for (;;) {
    const uint8_t* p;
    uint32_t n;
    DResult r = input.Next(&p, &n);
    if (r < 0) return r;
    if (n == 0) return 0;
    if (jbig2_data_in(ctx, p, n) < 0)
      return mem.refused  ? codec_code::kOutputTooLarge
             : mem.failed ? ostrel_code::kOutOfMemory
                          : codec_code::kCorruptData;
  }
}

uint32_t Be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// What a walk over the segment headers finds: whether the data ends inside
// a segment (jbig2dec decodes what arrived without saying so), and whether
// a text region asks for more glyphs than kMaxJbig2TextInstances. A header
// the walk cannot follow (an unknown data length) ends it without a verdict.
struct SegmentScan {
  bool cutShort = false;
  bool tooManyGlyphs = false;
};

constexpr uint8_t kTextRegionTypes[] = {4, 6, 7};

SegmentScan ScanSegments(DSIO* io, int64_t offset, int64_t length) {
  SegmentScan scan;
  int64_t end = offset + length;
  if (end > io->dataEnd) end = io->dataEnd;
  int64_t at = offset;
  while (end - at >= 11) {
    uint8_t h[6];
    if (io->RandomRead(at, h, 6) < 0) return scan;
    uint32_t number = Be32(h);
    uint8_t type = h[4] & 0x3F;
    int64_t pos = at + 5;
    uint64_t refs = h[5] >> 5;
    if (refs == 7) {
      uint8_t l[4];
      if (io->RandomRead(pos, l, 4) < 0) return scan;
      refs = Be32(l) & 0x1FFFFFFF;
      pos += 4 + (int64_t)((refs + 8) / 8);
    } else {
      pos += 1;
    }
    pos += (int64_t)refs * (number <= 256 ? 1 : number <= 65536 ? 2 : 4);
    pos += (h[4] & 0x40) ? 4 : 1;
    uint8_t l[4];
    if (pos + 4 > end) {
      scan.cutShort = true;
      return scan;
    }
    if (io->RandomRead(pos, l, 4) < 0) return scan;
    uint32_t dataLength = Be32(l);
    if (dataLength == 0xFFFFFFFF) return scan;
    int64_t data = pos + 4;
    for (uint8_t t : kTextRegionTypes) {
      // Region information, flags, optional Huffman and refinement flags,
      // then the number of glyphs.
      uint8_t d[29];
      uint32_t have = (uint32_t)std::min<int64_t>({(int64_t)sizeof(d), dataLength, end - data});
      if (t != type || have < 19 || io->RandomRead(data, d, have) < 0) continue;
      uint32_t flags = (uint32_t)d[17] << 8 | d[18];
      uint32_t p = 19 + ((flags & 1) ? 2 : 0) + ((flags & 2) && !(flags & 0x8000) ? 4 : 0);
      if (p + 4 <= have && Be32(d + p) > codec_limit::kMaxJbig2TextInstances)
        scan.tooManyGlyphs = true;
    }
    at = data + dataLength;
  }
  if (at > end) {
    scan.cutShort = true;
    return scan;
  }
  // Fewer bytes than a segment header: a line end that came with the
  // stream's length, or a header cut off.
  for (; at < end; ++at) {
    uint8_t c;
    if (io->RandomRead(at, &c, 1) < 0) return scan;
    if (!codec_internal::IsPdfWhite(c)) {
      scan.cutShort = true;
      break;
    }
  }
  return scan;
}

struct Decoding {
  Memory mem{};
  Jbig2GlobalCtx* globals = nullptr;
  Jbig2Ctx* ctx = nullptr;
  Jbig2Image* page = nullptr;

  ~Decoding() {
    if (page) jbig2_release_page(ctx, page);
    if (ctx) jbig2_ctx_free(ctx);
    if (globals) jbig2_global_ctx_free(globals);
  }

  DResult Failure() const {
    return mem.refused  ? codec_code::kOutputTooLarge
           : mem.failed ? ostrel_code::kOutOfMemory
                        : codec_code::kCorruptData;
  }
};

DResult WritePage(const Jbig2Image* page, OutputSink& sink) {
  uint32_t rowBytes = (page->width + 7) / 8;
  for (uint32_t y = 0; y < page->height; ++y) {
    if ((uint32_t)(sink.lim - sink.cur) < rowBytes) {
      DResult r = sink.More(rowBytes);
      if (r < 0) return r;
    }
    // JBIG2 writes 1 for black; PDF images read 0 as black.
    const uint8_t* s = page->data + (size_t)y * page->stride;
    for (uint32_t i = 0; i < rowBytes; ++i) sink.cur[i] = (uint8_t)~s[i];
    sink.cur += rowBytes;
  }
  return 0;
}

}  // namespace

extern "C" DResult JBIG2Decode(DSIO* out, DSIO* in, int64_t offset, int64_t length, DSIO* globals,
                               int64_t globalsOffset, int64_t globalsLength, uint32_t* width,
                               uint32_t* height, int32_t reserved) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  if (reserved != 0 || out == globals || (globals && globalsOffset < 0))
    return ostrel_code::kBadArgument;
  Decoding* d = codec_internal::NewObject<Decoding>();
  if (!d) return ostrel_code::kOutOfMemory;
  d->mem.base.alloc = Alloc;
  d->mem.base.free = Free;
  d->mem.base.realloc = Realloc;
  SegmentScan pageScan = ScanSegments(in, offset, length);
  SegmentScan globalScan;
  if (globals && globalsLength > 0)
    globalScan = ScanSegments(globals, globalsOffset, globalsLength);
  if (pageScan.tooManyGlyphs || globalScan.tooManyGlyphs) {
    codec_internal::DeleteObject(d);
    return codec_code::kOutputTooLarge;
  }
  OutputSink sink(out);
  if (globals && globalsLength > 0) {
    Jbig2Ctx* g = jbig2_ctx_new(&d->mem.base, JBIG2_OPTIONS_EMBEDDED, nullptr, Quiet, nullptr);
    if (!g) {
      r = ostrel_code::kOutOfMemory;
    } else {
      r = Feed(g, globals, globalsOffset, globalsLength, d->mem);
      d->globals = jbig2_make_global_ctx(g);  // takes over g, also after a failure
    }
  }
  if (r >= 0) {
    d->ctx = jbig2_ctx_new(&d->mem.base, JBIG2_OPTIONS_EMBEDDED, d->globals, Quiet, nullptr);
    r = d->ctx ? Feed(d->ctx, in, offset, length, d->mem) : ostrel_code::kOutOfMemory;
  }
  if (r >= 0) {
    // Streams often end without an end-of-page segment.
    if (jbig2_complete_page(d->ctx) < 0) r = d->Failure();
  }
  if (r >= 0) {
    d->page = jbig2_page_out(d->ctx);
    if (!d->page || d->page->width == 0 || d->page->height == 0) r = d->Failure();
  }
  // jbig2dec goes on without a region it had no memory for: the page
  // would be incomplete.
  if (r >= 0 && (d->mem.refused || d->mem.failed)) r = d->Failure();
  if (r >= 0) {
    if (width) *width = d->page->width;
    if (height) *height = d->page->height;
    r = WritePage(d->page, sink);
    if (r >= 0 && (pageScan.cutShort || globalScan.cutShort))
      r = ostrel_code::kNotEnoughDataInStream;
  }
  codec_internal::DeleteObject(d);
  return codec_internal::FinishWith(sink, r);
}

#else  // built without JBIG2

extern "C" DResult JBIG2Decode(DSIO*, DSIO*, int64_t, int64_t, DSIO*, int64_t, int64_t, uint32_t*,
                               uint32_t*, int32_t) {
  return ostrel_code::kNotSupported;
}

#endif

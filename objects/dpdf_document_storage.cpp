// Storage blocks of stream data: small data in memory, large data in
// private temporary files, with one policy for the whole library.
#include <new>

#include "objects/dpdf_document.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/d_temp_file.h"

namespace {

using Storage = DPDFDocument::pdfStorage;

// Known sizes up to this stay in memory; so does data that has shrunk to it.
constexpr int64_t kSmallData = 1024;
// Expected (not yet known) sizes up to this stay in memory; data above it
// leaves memory when the block is optimised.
constexpr int64_t kMediumData = 0x20000;
// asPreferMemory keeps blocks below this in memory.
constexpr int64_t kPreferMemoryLimit = 0x4000000;

// The library's temporary-file prefix.
constexpr char16_t kTempPrefix[] = u"qdt";

void Clear(Storage& st) {
  st.io = nullptr;
  st.offset = 0;
  st.length = 0;
  st.kind = DPDFDocument::skNone;
}

DResult NewBlock(int32_t kind, int64_t size, DSIO*& out) {
  out = nullptr;
  if (kind == DPDFDocument::skMemory) {
    auto* m = new (std::nothrow) DSizedMemoryBlock();
    if (!m) return ostrel_code::kOutOfMemory;
    int64_t n = size > (int64_t)UINT32_MAX ? (int64_t)UINT32_MAX : size;
    if (DResult r = m->Create(n, -2); r < 0) {
      delete m;
      return r;
    }
    out = m;
    return 0;
  }
  auto* t = new (std::nothrow) DTempFile();
  if (!t) return ostrel_code::kOutOfMemory;
  DResult r = t->Create(kTempPrefix, nullptr);
  if (r >= 0) {
    int64_t s = t->SetNewSize(size);
    if (s < 0) r = DSIOStatus(s);
  }
  if (r < 0) {
    delete t;
    return r;
  }
  out = t;
  return 0;
}

// Copies src's data into dst at dst's offset, piece by piece through read
// windows; dst's length becomes src's.
DResult CopyBlock(const Storage& src, Storage& dst) {
  if (!src.io || !dst.io || src.io == dst.io) return ostrel_code::kMissingItem;
  int64_t s = dst.io->Seek(dsioFromStart, dst.offset);
  if (s < 0) return DSIOStatus(s);
  uint32_t window = src.io->GetAvaibleSize();
  if (window == 0) window = 1u << 16;
  int64_t done = 0;
  while (done < src.length) {
    int64_t left = src.length - done;
    uint32_t piece = left < (int64_t)window ? (uint32_t)left : window;
    int64_t st;
    const uint8_t* p = src.io->GetReadBuffer(dsioFromStart, src.offset + done, piece, &st);
    if (!p && DSIOStatus(st) == ostrel_code::kNotEnoughData && DSIOCount(st) > 0) {
      piece = DSIOCount(st);
      p = src.io->GetReadBuffer(dsioFromStart, src.offset + done, piece, &st);
    }
    if (!p) return st < 0 ? DSIOStatus(st) : ostrel_code::kNotEnoughData;
    int64_t w = dst.io->Write(p, piece);
    if (w < 0) return DSIOStatus(w);
    done += piece;
  }
  dst.length = src.length;
  return 0;
}

// Moves st's data into a new block of the given kind.
DResult MoveTo(int32_t kind, Storage& st) {
  Storage fresh;
  Clear(fresh);
  if (DResult r = NewBlock(kind, st.length, fresh.io); r < 0) return r;
  fresh.kind = kind;
  if (DResult r = CopyBlock(st, fresh); r < 0) {
    delete fresh.io;
    return r;
  }
  delete st.io;
  st = fresh;
  return 0;
}

}  // namespace

DResult DPDFDocument::AllocStorage(pdfStorage& out, int64_t hint, pdfStorage* /*neighbour*/,
                                   AllocStrategy s) {
  Clear(out);
  bool known = hint >= 0;
  int64_t size = known ? hint : (hint == INT64_MIN ? INT64_MAX : -hint);
  int32_t kind;
  if (s == asPreferMemory && size < kPreferMemoryLimit) {
    kind = skMemory;
  } else if (known) {
    kind = size <= kSmallData ? skMemory : skTempFile;
  } else {
    kind = size <= kMediumData ? skMemory : skTempFile;
  }
  DSIO* io;
  if (DResult r = NewBlock(kind, size, io); r < 0) return r;
  out.io = io;
  out.kind = kind;
  return 0;
}

DResult DPDFDocument::FreeStorage(pdfStorage& st) {
  switch (st.kind) {
    case skNone:
      return 0;
    case skMemory:
    case skTempFile:
      delete st.io;
      Clear(st);
      return 0;
    default:
      return ostrel_code::kMissingItem;
  }
}

DResult DPDFDocument::OptimizeStorage(pdfStorage& st, int64_t x) {
  if (st.kind == skNone || !st.io) return 0;
  DResult moved = 0;
  if (x >= 0) {
    if (st.length <= kSmallData && st.kind != skMemory) {
      moved = MoveTo(skMemory, st);
    } else if (st.length > kMediumData && st.kind == skMemory) {
      moved = MoveTo(skTempFile, st);
    }
  }
  // A failed move is tolerated: the data stays where it was.
  if (moved < 0) moved = ostrel_code::AsInformational(moved);
  int64_t c = st.io->Collapse();
  if (c < 0) return DSIOStatus(c);
  return moved;
}

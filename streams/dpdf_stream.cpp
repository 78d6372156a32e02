// DPDFStream: construction, where the data lives, and the operations that
// replace, append, revert and copy it.
#include "streams/dpdf_stream.h"

#include <new>
#include <utility>

#include "objects/dpdf_object.h"
#include "streams/spilling_block_internal.h"

namespace {

using Storage = DPDFDocument::pdfStorage;

constexpr Storage kNoStorage{nullptr, 0, 0, DPDFDocument::skNone};

// Blocks whose size is not known yet start at this size and grow.
constexpr int64_t kGrowingHint = -4096;

DResult StatusOf(int64_t st) {
  DResult s = DSIOStatus(st);
  return s < 0 ? s : ostrel_code::kRtIOError;
}

void SwapChains(DVector<DecodeParams>& a, DVector<DecodeParams>& b) {
  std::swap(a.start, b.start);
  std::swap(a.capacityEnd, b.capacityEnd);
  std::swap(a.usedEnd, b.usedEnd);
  std::swap(a.growBy, b.growBy);
  std::swap(a.count, b.count);
}

}  // namespace

DPDFStream::DPDFStream()
    : dict(nullptr),
      storage(kNoStorage),
      srcOffset(0),
      srcLength(0),
      srcIO(nullptr),
      allocStrategy(DPDFDocument::asDocDefault),
      state(dsEncrypted),
      srcState(dsEncrypted),
      flags(dfSource),
      keyLength(0),
      key(nullptr),
      doc(nullptr),
      cryptMethod(emNone) {}

DPDFStream::~DPDFStream() {
  FreeDecodeParams(workingChain);
  FreeDecodeParams(srcChain);
  SetKey(nullptr, 0, cryptMethod);
  FreeBlock(storage);
}

void DPDFStream::FreeBlock(Storage& st) {
  if (!st.io) return;
  if (doc) doc->FreeStorage(st);
  // Without a document (or for a kind it does not know) the block still
  // must not leak.
  if (st.io) delete st.io;
  st = kNoStorage;
}

DResult DPDFStream::NewBlock(Storage& out, int64_t hint) {
  out = kNoStorage;
  if (!doc) return ostrel_code::kMissingItem;
  DResult r = doc->AllocStorage(out, hint, storage.io ? &storage : nullptr, allocStrategy);
  if (r < 0) return r;
  int64_t s = out.io->Seek(dsioFromStart, out.offset);
  if (s < 0) {
    FreeBlock(out);
    return StatusOf(s);
  }
  return 0;
}

void DPDFStream::InstallBlock(const Storage& st) {
  if (storage.io != st.io) FreeBlock(storage);
  storage = st;
}

int64_t DPDFStream::SourceLength() const {
  if (!srcIO || srcLength <= 0) return 0;
  int64_t avail = srcIO->dataEnd - srcOffset;
  if (avail < 0) avail = 0;
  return srcLength < avail ? srcLength : avail;
}

void DPDFStream::GetCurIO(DSIO*& io, int64_t& offset, int64_t& length, Storage*& st) {
  if (storage.io) {
    io = storage.io;
    offset = storage.offset;
    length = storage.length;
    st = &storage;
  } else {
    io = srcIO;
    offset = srcOffset;
    length = srcLength;
    st = nullptr;
  }
}

int64_t DPDFStream::GetCurLength() const { return storage.io ? storage.length : srcLength; }

// The block new plain data goes into: the stored one, or a new empty block
// (data still in the source is not carried over).
DResult DPDFStream::BeginPlainWrite(Storage& block, bool& fresh) {
  fresh = false;
  if (state == dsEncrypted) {
    if (DResult r = Decrypt(); r < 0) return r;
  }
  if (!doc) return ostrel_code::kMissingItem;
  if (storage.io) {
    block = storage;
    return 0;
  }
  fresh = true;
  return NewBlock(block, kGrowingHint);
}

void DPDFStream::EndPlainWrite(const Storage& block) {
  FreeDecodeParams(workingChain);
  FreeDecodeParams(srcChain);
  InstallBlock(block);
  flags = dfChanged;
  state = dsPlain;
}

DResult DPDFStream::FinishPlainWrite(SpillingBlock& io, int64_t written, bool fresh) {
  int64_t end = io.position;
  Storage block = io.Release();
  // The stored block may have moved to a temporary file; the old one is gone.
  if (!fresh) storage = block;
  if (written < 0) {
    if (fresh) FreeBlock(block);
    return StatusOf(written);
  }
  block.length = end - block.offset;
  EndPlainWrite(block);
  return 0;
}

DResult DPDFStream::WriteUncompressed(const void* data, uint32_t size, int64_t position) {
  if (size && !data) return ostrel_code::kBadArgument;
  Storage block;
  bool fresh;
  if (DResult r = BeginPlainWrite(block, fresh); r < 0) return r;
  // Positions count from the start of the data; only the end or beyond
  // may be written, never the data itself.
  if (position < 0 || position < block.length) {
    if (fresh) FreeBlock(block);
    return ostrel_code::kInvalidStreamOffset;
  }
  SpillingBlock io(doc, allocStrategy, block);
  int64_t r = io.Seek(dsioFromStart, block.offset + position);
  if (r >= 0) r = io.Write(data, size);
  return FinishPlainWrite(io, r, fresh);
}

DResult DPDFStream::AppendDataFrom(DSIO* source, int64_t offset, int64_t length) {
  if (!source || offset < 0 || length < 0) return ostrel_code::kBadArgument;
  Storage block;
  bool fresh;
  if (DResult r = BeginPlainWrite(block, fresh); r < 0) return r;
  SpillingBlock io(doc, allocStrategy, block);
  int64_t r = io.Seek(dsioFromStart, block.offset + block.length);
  if (r >= 0) r = io.CopyFrom(source, dsioFromStart, offset, length);
  return FinishPlainWrite(io, r, fresh);
}

DResult DPDFStream::SetUncompressedIO(Storage block) {
  if (!doc) return ostrel_code::kMissingItem;
  EndPlainWrite(block);
  return 0;
}

DResult DPDFStream::LoadOriginalFiltersData() {
  DVector<DecodeParams> copy(srcChain.growBy);
  if (DResult r = AppendDecodeParams(copy, srcChain); r < 0) return r;
  FreeDecodeParams(workingChain);
  SwapChains(workingChain, copy);
  state = srcState;
  flags = dfSource;
  return 0;
}

DResult DPDFStream::RevertToOriginal() {
  if (!(flags & dfSource)) return ostrel_code::kMissingItem;
  if (DResult r = LoadOriginalFiltersData(); r < 0) return r;
  FreeBlock(storage);
  return 0;
}

DResult DPDFStream::MakeCopyTo(DPDFObject* target) { return MakeCopyTo(target, nullptr); }

DResult DPDFStream::MakeCopyTo(DPDFObject* target, DSIO* spool) {
  if (!target || !target->doc) return ostrel_code::kMissingItem;
  if (target->stream == this) return ostrel_code::kBadArgument;
  if (state == dsEncrypted) {
    if (DResult r = Decrypt(); r < 0) return r;
  }
  delete target->stream;
  target->stream = nullptr;
  auto* copy = new (std::nothrow) DPDFStream();
  if (!copy) return ostrel_code::kOutOfMemory;
  copy->doc = target->doc;
  DSIO* io;
  int64_t offset, length;
  Storage* st;
  GetCurIO(io, offset, length, st);
  if (!io || length < 0) {
    delete copy;
    return ostrel_code::kMissingItem;
  }
  if (!st) length = SourceLength();
  DResult r = 0;
  bool spooled = false;
  if (spool && spool != io) {
    // Bytes a failed copy left at the spool's end are never referred to.
    const int64_t at = spool->dataEnd;
    int64_t s = spool->Seek(dsioFromStart, at);
    if (s >= 0) s = spool->CopyFrom(io, dsioFromStart, offset, length);
    if (s >= 0 && spool->position - at == length) {
      copy->srcIO = spool;
      copy->srcOffset = at;
      copy->srcLength = length;
      spooled = true;
    }
  }
  if (!spooled) {
    Storage block;
    r = target->doc->AllocStorage(block, length, st, DPDFDocument::asDocDefault);
    if (r >= 0) {
      copy->storage = block;  // released with the copy on failure
      int64_t s = block.io->Seek(dsioFromStart, block.offset);
      if (s >= 0) s = block.io->CopyFrom(io, dsioFromStart, offset, length);
      if (s < 0) r = StatusOf(s);
      copy->storage.length = block.io->position - block.offset;
    }
  }
  if (r >= 0) r = AppendDecodeParams(copy->workingChain, workingChain);
  if (r < 0) {
    delete copy;
    return r;
  }
  for (DecodeParams& e : copy->workingChain) {
    // Globals of another document are copied along; within one document
    // the object is shared as the dictionary shares it.
    if (e.type == ftJBIG2 && e.jbig2.JBIG2Globals && target->doc != doc) {
      e.jbig2.JBIG2Globals = e.jbig2.JBIG2Globals->Clone(target->doc);
    }
  }
  // A spooled copy's source is its own data, under the chain it has now.
  if (spooled && (r = AppendDecodeParams(copy->srcChain, copy->workingChain)) < 0) {
    delete copy;
    return r;
  }
  copy->state = state;
  copy->srcState = state;
  copy->flags = spooled ? dfSource | dfChanged : dfChanged;
  copy->dict = target->GetDict();
  target->stream = copy;
  target->loadState = DPDFObject::lsLoaded;
  return 0;
}

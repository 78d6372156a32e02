/*
 * Forwards stream calls to the block's own io and, where a call may change them, copies that io's
 * position, data end and total size back into this object. Calls that can grow the data go through
 * Prepare first, which may have Spill copy everything into a new block and put it in st_. Later
 * calls then reach the new io without the caller noticing. A pointer from inner() or a window must
 * therefore not be kept across a growing call.
 */
#include "platform/codec/codec_library.h"
#include "streams/spilling_block_internal.h"
#include "streams/stream_limits.h"

SpillingBlock::SpillingBlock(DPDFDocument* doc, DPDFDocument::AllocStrategy strategy,
                             const Storage& st)
    : doc_(doc), st_(st) {
  limit_ = strategy == DPDFDocument::asPreferMemory ? ostrel_limit::kSpillAfterPreferMemory
                                                    : ostrel_limit::kSpillAfter;
  canSpill_ = st_.kind == DPDFDocument::skMemory;
  // Gives the inherited position and size fields the io's values before the first call.
  Sync(0);
}

SpillingBlock::~SpillingBlock() {
  if (st_.io) doc_->FreeStorage(st_);
}

SpillingBlock::Storage SpillingBlock::Release() {
  Storage out = st_;
  // Emptied so that the destructor does not free what the caller now owns. Stream calls may not
  // follow, since there is no io left.
  st_ = Storage{nullptr, 0, 0, DPDFDocument::skNone};
  return out;
}

int64_t SpillingBlock::Sync(int64_t r) {
  position = st_.io->position;
  dataEnd = st_.io->dataEnd;
  totalSize = st_.io->totalSize;
  return r;
}

void SpillingBlock::Spill(int64_t end) {
  canSpill_ = false;  // one attempt: after a failed move the data stays in memory
  Storage fresh;
  DSIO* old = st_.io;
  if (doc_->AllocStorage(fresh, -end, &st_, DPDFDocument::asDefault) < 0) return;
  int64_t size = old->totalSize, st = 0;
  const uint8_t* p = size ? old->GetReadBuffer(dsioFromStart, 0, (uint32_t)size, &st) : nullptr;
  // The move counts only if the new block really is a temporary file and each copy step succeeds.
  // The size must fit the 32-bit counts of one read and one write. Size and position are restored
  // last, so the caller's place in the data is kept.
  bool ok = fresh.kind == DPDFDocument::skTempFile && size <= (int64_t)UINT32_MAX &&
            (size == 0 || p) && fresh.io->Seek(dsioFromStart, 0) >= 0 &&
            (size == 0 || fresh.io->Write(p, (uint32_t)size) >= 0) &&
            fresh.io->SetNewSize(size) >= 0 && fresh.io->Seek(dsioFromStart, old->position) >= 0;
  if (!ok) {
    // The old block has not been changed up to here, so the stream simply goes on with it.
    doc_->FreeStorage(fresh);
    return;
  }
  fresh.offset = st_.offset;
  fresh.length = st_.length;
  doc_->FreeStorage(st_);
  st_ = fresh;
}

int64_t SpillingBlock::Prepare(int64_t end, uint32_t window) {
  // A block that can no longer leave memory gets large windows too, as refusing them would not
  // save anything.
  bool inMemoryForGood = st_.kind == DPDFDocument::skMemory && !canSpill_;
  if (end > limit_ && window > ostrel_limit::kMaxSpillWindow && !inMemoryForGood) {
    return DSIOResult(codec_code::kOutputTooLarge, 0);
  }
  if (canSpill_ && end > limit_) Spill(end);
  return 0;
}

int64_t SpillingBlock::Seek(int32_t origin, int64_t offset) {
  return Sync(st_.io->Seek(origin, offset));
}

int64_t SpillingBlock::Read(void* buffer, uint32_t count) {
  return Sync(st_.io->Read(buffer, count));
}

int64_t SpillingBlock::Write(const void* buffer, uint32_t count) {
  // With a window of 0 Prepare cannot refuse, so its result is not needed.
  Prepare(position + count, 0);
  return Sync(st_.io->Write(buffer, count));
}

const uint8_t* SpillingBlock::GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                                            int64_t* status) {
  const uint8_t* p = st_.io->GetReadBuffer(origin, offset, count, status);
  Sync(0);
  return p;
}

uint8_t* SpillingBlock::GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                                       int64_t* status) {
  // The end of the window has to be known before the io is asked, because a spill must happen
  // before the pointer is handed out.
  int64_t at = origin == dsioFromStart     ? offset
               : origin == dsioFromCurrent ? position + offset
                                           : dataEnd + offset;
  if (int64_t r = Prepare(at + count, count); r < 0) {
    if (status) *status = r;
    return nullptr;
  }
  uint8_t* p = st_.io->GetWriteBuffer(origin, offset, count, status);
  Sync(0);
  return p;
}

int64_t SpillingBlock::RandomRead(int64_t offset, void* buffer, uint32_t count) {
  return st_.io->RandomRead(offset, buffer, count);
}

int64_t SpillingBlock::CopyFrom(DSIO* src, int64_t offset, int64_t length) {
  // The block copying from itself must not move under its own feet.
  if (src == this || src == st_.io) return Sync(st_.io->CopyFrom(st_.io, offset, length));
  Prepare(position + length, 0);
  return Sync(st_.io->CopyFrom(src, offset, length));
}

int64_t SpillingBlock::SetNewSize(int64_t size) {
  Prepare(size, 0);
  return Sync(st_.io->SetNewSize(size));
}

int64_t SpillingBlock::Collapse() { return Sync(st_.io->Collapse()); }
int64_t SpillingBlock::FreeTempBuffers() { return Sync(st_.io->FreeTempBuffers()); }
int64_t SpillingBlock::SetAvaibleSize(uint32_t size) { return st_.io->SetAvaibleSize(size); }
uint32_t SpillingBlock::GetAvaibleSize() { return st_.io->GetAvaibleSize(); }
int64_t SpillingBlock::Close() { return Sync(st_.io->Close()); }
int32_t SpillingBlock::GetType() { return st_.io->GetType(); }

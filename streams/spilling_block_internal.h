// SpillingBlock: a DSIO over one storage block of a document that moves
// the block from memory to a temporary file when its data grows past the
// memory limit of the allocation strategy. Codecs write their output
// through it without knowing how large it will become, so large data never
// sits whole in memory.
//
// Once past the limit, write windows above kMaxSpillWindow are refused
// (a whole-output guess then falls back to streaming). If no temporary
// file can be had the block stays in memory.
#pragma once

#include "objects/dpdf_document.h"
#include "platform/runtime/dsio.h"

class SpillingBlock final : public DSIO {
 public:
  using Storage = DPDFDocument::pdfStorage;

  // Works on st (a block of doc with an io), which it holds until Release.
  SpillingBlock(DPDFDocument* doc, DPDFDocument::AllocStrategy strategy, const Storage& st);
  // Frees a block not released.
  ~SpillingBlock() override;

  // Gives the block back, possibly moved; offset and length as given.
  Storage Release();
  // The stream the data is in now (the block's own io).
  DSIO* inner() const { return st_.io; }

  int64_t Seek(int32_t origin, int64_t offset) override;
  int64_t Read(void* buffer, uint32_t count) override;
  int64_t Write(const void* buffer, uint32_t count) override;
  const uint8_t* GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                               int64_t* status) override;
  uint8_t* GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count, int64_t* status) override;
  int64_t RandomRead(int64_t offset, void* buffer, uint32_t count) override;
  int64_t CopyFrom(DSIO* src, int64_t offset, int64_t length) override;
  using DSIO::CopyFrom;
  int64_t SetNewSize(int64_t size) override;
  int64_t Collapse() override;
  int64_t FreeTempBuffers() override;
  int64_t SetAvaibleSize(uint32_t size) override;
  uint32_t GetAvaibleSize() override;
  int64_t Close() override;
  int32_t GetType() override;

 private:
  // Before data reaches `end` bytes: moves to a temporary file when that
  // passes the limit. A failure is returned only for a refused window.
  int64_t Prepare(int64_t end, uint32_t window);
  void Spill(int64_t end);
  int64_t Sync(int64_t r);

  DPDFDocument* doc_;
  int64_t limit_;  // data kept in memory up to this
  bool canSpill_;  // in memory, with no move tried yet
  Storage st_;
};

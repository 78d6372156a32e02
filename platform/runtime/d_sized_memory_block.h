// DSizedMemoryBlock: a growable DSIO in memory. A write window that grows
// the block is not cleared first: its bytes are the caller's to write.
// Read and write windows are
// pointers into the block (no copy); the preferred window is the whole
// block, at least 4 KiB and at most 1 GiB. Growing may move the block, so
// windows end with any call that grows it.
#pragma once

#include "dsio.h"

class OSTREL_API DSizedMemoryBlock : public DSIO {
 public:
  uint8_t* data = nullptr;
  int64_t capacity = 0;
  int32_t growBy = -2;  // > 0: round capacity to multiples; <= 0: grow by half

  DSizedMemoryBlock();
  ~DSizedMemoryBlock() override;

  // Makes a block of size zeroed bytes (size and end of data = size).
  // growth: as DVector's growth step. Returns 0 or a failure status.
  DResult Create(int64_t size, int32_t growth);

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
  DResult Reserve(int64_t need);
  int64_t GrowForWindow(int64_t at, uint32_t count);
};

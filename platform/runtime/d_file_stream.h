// DFileStream: the host's and the tool's file DSIO. Opened for reading, the
// file is mapped read-only and every window points into the mapping (no
// copy, preferred window 1 GiB). Opened for writing, it writes a new file
// (created 0644 minus umask, truncated) through a buffer.
#pragma once

#include "dsio.h"

class OSTREL_API DFileStream : public DSIO {
 public:
  DFileStream();
  ~DFileStream() override;

  // Returns 0 or a failure status (kRtIOError with errno kept in
  // MKGetLastError()).
  DResult OpenRead(const char* path);
  DResult OpenWrite(const char* path);
  // Flushes buffered output; a write stream's result of Close tells whether
  // every byte reached the file.
  DResult Flush();

  int64_t Seek(int32_t origin, int64_t offset) override;
  int64_t Read(void* buffer, uint32_t count) override;
  int64_t Write(const void* buffer, uint32_t count) override;
  const uint8_t* GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                               int64_t* status) override;
  uint8_t* GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                          int64_t* status) override;
  int64_t RandomRead(int64_t offset, void* buffer, uint32_t count) override;
  int64_t CopyFrom(DSIO* src, int64_t offset, int64_t length) override;
  int64_t SetNewSize(int64_t size) override;
  int64_t Collapse() override;
  int64_t FreeTempBuffers() override;
  int64_t SetAvaibleSize(uint32_t size) override;
  uint32_t GetAvaibleSize() override;
  int64_t Close() override;
  int32_t GetType() override;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

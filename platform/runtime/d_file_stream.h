// DFileStream: the host's and the tool's file DSIO. Opened for reading, the
// file is mapped read-only and every window points into the mapping (no
// copy; preferred window the file's size, at most 1 GiB); a pipe or device
// is read into memory instead (up to 1 GiB). The file must not be
// truncated by someone else while it is open. Opened for writing, it
// writes a new file (created 0644 minus umask, truncated) through a 1 MiB
// buffer; write windows point into that buffer. Reading slots of a write
// stream and writing slots of a read stream fail with kRtAccessDenied;
// every slot of a stream that is not open fails with kRtNotOpen.
// A failed write is kept: every later Write, Flush and Close reports it,
// so Close tells whether the file is complete. The destructor closes
// without a report; call Close to learn the outcome.
#pragma once

#include "dsio.h"

class OSTREL_API DFileStream : public DSIO {
 public:
  DFileStream();
  ~DFileStream() override;

  // Returns 0 or a failure status (kRtIOError with errno kept in
  // MKGetLastError(); kRtInvalidArg for a null or empty path).
  DResult OpenRead(const char* path);
  DResult OpenWrite(const char* path);
  // Flushes buffered output; a write stream's result of Close tells whether
  // every byte reached the file.
  DResult Flush();
  // Gives back the pages of a mapped input that lie wholly inside
  // [offset, offset + length): they come back from the page cache when
  // touched again. Nothing for an input read into memory. Safe from any
  // thread while others read, so that readers working apart from the
  // stream's own reads keep only their working set resident.
  void Release(int64_t offset, int64_t length);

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
  struct Impl;
  Impl* impl_ = nullptr;

  static int WriteOut(Impl* s, const void* bytes, size_t count, int64_t at);
};

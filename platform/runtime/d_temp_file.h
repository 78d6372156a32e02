// DTempFile: a DSIO over a private temporary file, for stream data too large
// for memory. The file is made with mkstemp in $TMPDIR (else /tmp), mode
// 0600, with the given three-letter prefix, and unlinked at once, so it is
// gone when the process ends whatever happens. Windows are views of the
// file mapped shared (writes reach the file, no copy); one view is kept
// and moved when a request falls outside it. The preferred window is 1 MiB
// (SetAvaibleSize changes it, within 4 KiB .. 1 GiB).
// The file may be larger than totalSize (growth is amortised); Collapse
// and Close give the spare back.
#pragma once

#include "dsio.h"

class OSTREL_API DTempFile : public DSIO {
 public:
  int fd = -1;

  DTempFile();
  ~DTempFile() override;

  // prefix: UTF-16 text, at most three units are used ("qdt" for the
  // library; null gives "qdt"); units other than ASCII letters become 'x',
  // so a prefix can never name another directory. dir: null or empty for
  // $TMPDIR when it names a writable directory, else /tmp. Returns 0 or a
  // failure status (kRtIOError with errno kept in MKGetLastError()).
  DResult Create(const char16_t* prefix, const char16_t* dir);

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
  struct Window;
  Window* window_ = nullptr;
  uint32_t preferred_ = 1u << 20;

  int64_t Reserve(int64_t need, bool exact);
  uint8_t* Map(int64_t at, uint32_t count, int64_t* status);
  void Unmap();
  int64_t CopyWithin(int64_t offset, int64_t length);
};

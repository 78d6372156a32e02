// DiscardSink: a DSIO that keeps nothing. Decoders write into it through
// one reused window, so checking that a stream decodes needs neither
// memory for its data nor temporary space. It counts what was written.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/runtime/dsio.h"

namespace ostrel_tool {

class DiscardSink final : public DSIO {
 public:
  // Bytes written since construction or the last Reset.
  int64_t Written() const { return dataEnd; }
  void Reset() { position = dataEnd = totalSize = 0; }
  // Gives back the write window; a sink waiting to be reported keeps
  // only its count.
  void FreeWindow() { std::vector<uint8_t>().swap(scratch_); }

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
  int64_t Collapse() override { return 0; }
  int64_t FreeTempBuffers() override { return 0; }
  int64_t SetAvaibleSize(uint32_t) override { return 0; }
  uint32_t GetAvaibleSize() override { return kWindow; }
  int64_t Close() override { return 0; }
  int32_t GetType() override { return dsioUnknown; }

 private:
  static constexpr uint32_t kWindow = 1u << 16;  // preferred write window
  void Grow(int64_t end);
  std::vector<uint8_t> scratch_;
};

}  // namespace ostrel_tool

// DSIO: the abstract byte stream every reader, codec and writer works on.
//
// The order of the virtual operations is part of the binary interface
// (slots 0..14); do not reorder them. Positions and sizes are 64-bit.
//
// 64-bit results: negative on failure; the upper 32 bits are a status
// (a DResult), the lower 32 bits a count. Success has status 0.
// GetReadBuffer/GetWriteBuffer return null with status kNotEnoughData and
// the available count in the lower half when fewer bytes than asked exist;
// callers ask again for that many. Read reports the same status (reading
// nothing) and is then repeated for the count it gives.
// Neither buffer call moves the position. A window stays valid until the
// next call on the stream that reads, writes, resizes or closes it.
// Origins other than the three DSIOOrigin values fail with kRtInvalidArg;
// dsioFromEnd counts from the end of readable data.
#pragma once

#include <cstdint>

#include "mk_memory.h"
#include "ostrel_api.h"
#include "result_codes.h"

// Building and taking apart 64-bit results.
constexpr int64_t DSIOResult(DResult status, uint32_t count) {
  return (int64_t)(((uint64_t)(uint32_t)status << 32) | count);
}
constexpr DResult DSIOStatus(int64_t r) { return (DResult)(uint32_t)((uint64_t)r >> 32); }
constexpr uint32_t DSIOCount(int64_t r) { return (uint32_t)(uint64_t)r; }

enum DSIOType : int32_t {
  dsioUnknown = 0,
  dsioMemory = 1,    // DSizedMemoryBlock
  dsioTempFile = 2,  // DTempFile
  dsioFile = 3,      // DFileStream
};

enum DSIOOrigin : int32_t {
  dsioFromStart = 0,
  dsioFromCurrent = 1,
  dsioFromEnd = 2,
};

class OSTREL_API DSIO {
 public:
  OSTREL_ALLOC_OPERATORS

  int64_t position = 0;   // current position
  int64_t dataEnd = 0;    // end of readable data
  int64_t totalSize = 0;  // size of the stream (>= dataEnd)

  DSIO() = default;
  DSIO(const DSIO&) = delete;
  DSIO& operator=(const DSIO&) = delete;

  virtual ~DSIO();  // 0
  // Sets the position; beyond the size is allowed for writing streams.
  // Returns the new position or a failure.
  virtual int64_t Seek(int32_t origin, int64_t offset) = 0;  // 1
  virtual int64_t Read(void* buffer, uint32_t count) = 0;    // 2
  // Writes at the position, growing the stream; advances the position.
  virtual int64_t Write(const void* buffer, uint32_t count) = 0;  // 3
  virtual const uint8_t* GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                                       int64_t* status) = 0;  // 4
  // Grows the stream as needed so that count bytes at offset are writable.
  virtual uint8_t* GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                                  int64_t* status) = 0;  // 5
  // Reads at offset without moving the position; short reads report
  // kNotEnoughData with the available count, like Read.
  virtual int64_t RandomRead(int64_t offset, void* buffer, uint32_t count) = 0;  // 6
  // Writes length bytes of src, starting at its offset, at this stream's
  // position as Write does (so at the end it appends) and advances the
  // position; src's position is unmoved. Fails when src holds fewer bytes.
  virtual int64_t CopyFrom(DSIO* src, int64_t offset, int64_t length) = 0;  // 7
  // Sets the size (and end of readable data); grown bytes read as zero.
  virtual int64_t SetNewSize(int64_t size) = 0;  // 8
  // Gives back spare capacity beyond the size.
  virtual int64_t Collapse() = 0;  // 9
  // Drops cached windows (writing back what they changed).
  virtual int64_t FreeTempBuffers() = 0;              // 10
  virtual int64_t SetAvaibleSize(uint32_t size) = 0;  // 11
  // Preferred window size for GetReadBuffer.
  virtual uint32_t GetAvaibleSize() = 0;  // 12
  virtual int64_t Close() = 0;            // 13
  virtual int32_t GetType() = 0;          // 14

  // CopyFrom with the source offset taken from origin (a DSIOOrigin) of
  // src. Not virtual; a derived class reaches it through
  // `using DSIO::CopyFrom`.
  int64_t CopyFrom(DSIO* src, int32_t origin, int64_t offset, int64_t length);
};

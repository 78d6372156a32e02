// DPDFStream::DecodeInto: the filters undone into a host's stream, every
// step's output bounded.
#include <algorithm>
#include <new>

#include "platform/codec/codec_library.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "streams/dpdf_stream.h"
#include "streams/predictor.h"
#include "streams/spilling_block_internal.h"

namespace {

using Storage = DPDFDocument::pdfStorage;

constexpr int64_t kGrowingHint = -4096;

// Forwards to inner and refuses any write that would end more than limit
// bytes past where inner stood at the start, as a codec's own bound does.
class BoundedSink final : public DSIO {
 public:
  // A negative limit means no bound. Otherwise the bound is an absolute position: with inner at
  // 100 and a limit of 50, end_ is 150, so 30 bytes at 120 fit and 31 are refused.
  BoundedSink(DSIO* inner, int64_t limit) : inner_(inner) {
    end_ = limit < 0 ? INT64_MAX : inner->position + limit;
    Sync(0);
  }
  int64_t Seek(int32_t origin, int64_t offset) override {
    return Sync(inner_->Seek(origin, offset));
  }
  int64_t Read(void* buffer, uint32_t count) override { return Sync(inner_->Read(buffer, count)); }
  int64_t Write(const void* buffer, uint32_t count) override {
    // Tested before inner is touched, so a refused write stores none of its bytes, while earlier
    // output stays.
    if (Past(position, count)) return Refused();
    return Sync(inner_->Write(buffer, count));
  }
  const uint8_t* GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                               int64_t* status) override {
    const uint8_t* p = inner_->GetReadBuffer(origin, offset, count, status);
    Sync(0);
    return p;
  }
  uint8_t* GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                          int64_t* status) override {
    // Turns the request into an absolute position first, since the bound is absolute and the
    // caller may write anywhere in the window it gets.
    int64_t at = origin == dsioFromStart     ? offset
                 : origin == dsioFromCurrent ? position + offset
                                             : dataEnd + offset;
    if (Past(at, count)) {
      if (status) *status = Refused();
      return nullptr;
    }
    uint8_t* p = inner_->GetWriteBuffer(origin, offset, count, status);
    Sync(0);
    return p;
  }
  int64_t RandomRead(int64_t offset, void* buffer, uint32_t count) override {
    return inner_->RandomRead(offset, buffer, count);
  }
  int64_t CopyFrom(DSIO* src, int64_t offset, int64_t length) override {
    if (length > 0 && end_ - position < length) return Refused();
    return Sync(inner_->CopyFrom(src, offset, length));
  }
  using DSIO::CopyFrom;
  int64_t SetNewSize(int64_t size) override {
    // The size is compared with end_ directly, as both count from the start of inner, not from
    // where the output began.
    if (size > end_) return Refused();
    return Sync(inner_->SetNewSize(size));
  }
  int64_t Collapse() override { return Sync(inner_->Collapse()); }
  int64_t FreeTempBuffers() override { return Sync(inner_->FreeTempBuffers()); }
  int64_t SetAvaibleSize(uint32_t size) override { return inner_->SetAvaibleSize(size); }
  uint32_t GetAvaibleSize() override { return inner_->GetAvaibleSize(); }
  int64_t Close() override { return Sync(inner_->Close()); }
  int32_t GetType() override { return inner_->GetType(); }

 private:
  // Subtracts instead of adding, so that a position near INT64_MAX cannot overflow; the first test
  // keeps the difference from going negative.
  bool Past(int64_t at, uint32_t count) const { return at > end_ || end_ - at < (int64_t)count; }
  static int64_t Refused() { return DSIOResult(codec_code::kOutputTooLarge, 0); }
  // Callers read position, dataEnd and totalSize as plain fields, so these must be copied from
  // inner after each call that may move or resize it. The result passes through unchanged.
  int64_t Sync(int64_t r) {
    position = inner_->position;
    dataEnd = inner_->dataEnd;
    totalSize = inner_->totalSize;
    return r;
  }
  DSIO* inner_;
  int64_t end_;
};

DResult StatusOf(int64_t st) {
  DResult s = DSIOStatus(st);
  return s < 0 ? s : ostrel_code::kRtIOError;
}

}  // namespace

// Leaves the working chain in place, unlike Decode, so the data can be decoded again. Encrypted
// data is still decrypted in the stream itself first.
DResult DPDFStream::DecodeInto(DSIO* sink, int64_t limit) {
  if (!sink) return ostrel_code::kBadArgument;
  DResult ready = ReadyToDecode();
  if (ready < 0) return ready;
  DSIO* io;
  int64_t offset, length;
  Storage* cur;
  GetCurIO(io, offset, length, cur);
  if (ready == 1) {
    // Plain (or empty) data: copied through the same bound.
    if (!io || length <= 0) return 0;
    BoundedSink out(sink, limit);
    int64_t st = out.CopyFrom(io, dsioFromStart, offset, length);
    return st < 0 ? StatusOf(st) : 0;
  }
  return DecodeChainInto(io, offset, length, sink, limit, false);
}

// Prepares a decode that runs apart from the document: the encoded bytes are copied into in, for
// DecodeCopyInto to read later. A return of 0 with decodable false means the caller must decode
// another way.
DResult DPDFStream::CopyEncodedData(DSIO* in, bool& decodable) {
  decodable = false;
  if (!in) return ostrel_code::kBadArgument;
  DResult ready = ReadyToDecode();
  if (ready < 0) return ready;
  DSIO* io;
  int64_t offset, length;
  Storage* cur;
  GetCurIO(io, offset, length, cur);
  if (ready == 1) return 0;
  for (const DecodeParams& e : workingChain) {
    // JBIG2 globals are another object's data, read through the document.
    if (e.type == ftJBIG2) return 0;
  }
  // The copy ends where the source's data ends, as the codecs' reads do.
  if (!cur) length = std::min(length, io->dataEnd - offset);
  // The write window's size is a 32-bit count, so longer data is declined, not cut.
  if (length < 0 || length > (int64_t)UINT32_MAX) return 0;
  if (length > 0) {
    if (int64_t r = in->SetNewSize(length); r < 0) return StatusOf(r);
    int64_t st = 0;
    uint8_t* p = in->GetWriteBuffer(dsioFromStart, 0, (uint32_t)length, &st);
    if (!p) return StatusOf(st);
    if (int64_t r = io->RandomRead(offset, p, (uint32_t)length); r < 0) return StatusOf(r);
  }
  in->Seek(dsioFromStart, 0);
  decodable = true;
  return 0;
}

// Expects in as CopyEncodedData left it, with data from offset 0 to dataEnd. The working chain is
// read again here, so it must not change between the two calls or during this one.
DResult DPDFStream::DecodeCopyInto(DSIO* in, DSIO* sink, int64_t limit) {
  if (!in || !sink) return ostrel_code::kBadArgument;
  return DecodeChainInto(in, 0, in->dataEnd, sink, limit, true);
}

// Runs the whole chain without altering it; only the last pass writes to sink. The limit applies
// to each pass separately, so an intermediate result that is too large fails even if the final one
// would be small.
DResult DPDFStream::DecodeChainInto(DSIO* io, int64_t offset, int64_t length, DSIO* sink,
                                    int64_t limit, bool detached) {
  // Detached, the steps between hold their output in blocks of their own:
  // the document's blocks belong to its thread.
  auto newBlock = [&](Storage& out) -> DResult {
    if (!detached) return NewBlock(out, kGrowingHint);
    auto* b = new (std::nothrow) DSizedMemoryBlock();
    if (!b) return ostrel_code::kOutOfMemory;
    out = Storage{b, 0, 0, DPDFDocument::skNone};
    return 0;
  };
  auto freeBlock = [&](Storage& st) {
    if (!detached) return FreeBlock(st);
    delete st.io;
    st.io = nullptr;
  };
  // The output of one step, through the document's spilling block when
  // attached.
  auto runInto = [&](Storage& out, auto&& step) -> DResult {
    DResult r;
    if (detached) {
      BoundedSink bounded(out.io, limit);
      r = step(&bounded);
    } else {
      SpillingBlock spill(doc, allocStrategy, out);
      {
        // The inner scope ends the bound before Release, because it points into the spilling
        // block.
        BoundedSink bounded(&spill, limit);
        r = step(&bounded);
      }
      // Released even when the step failed: out then owns the block again, and the caller frees it
      // exactly once.
      out = spill.Release();
    }
    out.length = out.io->position - out.offset;
    return r;
  };
  Storage held{nullptr, 0, 0, DPDFDocument::skNone};  // the previous step's output
  DResult r = 0;
  const uint32_t steps = workingChain.count;
  for (uint32_t i = 0; i < steps && r >= 0; ++i) {
    const DecodeParams& e = workingChain[i];
    const bool last = i + 1 == steps;
    // Predictor 1 means no prediction. Any other value needs a second pass, so even the last
    // filter first writes to a block. For ASCII85 then Flate with Predictor 12: block A gets the
    // ASCII85 output, block B the inflated rows, and the predictor writes from B to sink.
    const bool predicted = (e.type == ftLZW || e.type == ftFlate) && e.flate.Predictor != 1;
    if (int64_t s = io->Seek(dsioFromStart, offset); s < 0) {
      r = StatusOf(s);
      break;
    }
    Storage out{nullptr, 0, 0, DPDFDocument::skNone};
    if (last && !predicted) {
      BoundedSink bounded(sink, limit);
      r = FilterStep(e, io, offset, length, &bounded, nullptr, 0);
    } else {
      if ((r = newBlock(out)) < 0) break;
      r = runInto(out, [&](DSIO* o) { return FilterStep(e, io, offset, length, o, nullptr, 0); });
      if (r >= 0 && predicted) {
        Storage second{nullptr, 0, 0, DPDFDocument::skNone};
        if (last) {
          BoundedSink bounded(sink, limit);
          r = PredictorDecode(out.io, &bounded, out.length, out.offset, &e);
        } else if ((r = newBlock(second)) >= 0) {
          r = runInto(second, [&](DSIO* o) {
            return PredictorDecode(out.io, o, out.length, out.offset, &e);
          });
        }
        // Freed whether or not the predictor succeeded. second has no block if this was the last
        // step or its allocation failed; otherwise it becomes the step's output.
        freeBlock(out);
        out = second;
      }
    }
    // The previous output was this step's input, so it can be freed only now.
    if (held.io) freeBlock(held);
    held = out;
    if (held.io) {
      io = held.io;
      offset = held.offset;
      length = held.length;
    }
  }
  // Reached after a failure too, so a block held when the loop stopped early is not leaked.
  if (held.io) freeBlock(held);
  return r;
}

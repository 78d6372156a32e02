#include "tools/ostrel/compress_job.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/codec/codec_library.h"
#include "platform/codec/flate_codec.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/d_thread_pool.h"
#include "streams/dpdf_stream.h"

namespace ostrel_tool {

namespace {

// Bytes that " /Filter /FlateDecode" adds to a stream dictionary: the
// compressed data must beat them to be worth it.
constexpr int64_t kFilterEntryBytes = 21;
// Input handed to the threads at a time: enough to keep them all busy,
// little enough that the batch's copies and results stay small.
constexpr int64_t kBatchBytes = int64_t(64) << 20;
constexpr size_t kBatchStreams = 4096;
// Plain data a recompressed stream may inflate to. Every thread holds its
// stream's data whole, so a few hostile kilobytes must not ask each for
// the decoders' own limit; a stream inflating beyond this stays as it is.
constexpr int64_t kMaxRecompressBytes = int64_t(256) << 20;

// A memory block that refuses to grow past kMaxRecompressBytes.
class CappedBlock final : public DSizedMemoryBlock {
 public:
  uint8_t* GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                          int64_t* status) override {
    int64_t at = origin == dsioFromStart     ? offset
                 : origin == dsioFromCurrent ? position + offset
                                             : dataEnd + offset;
    if (at + (int64_t)count > kMaxRecompressBytes) {
      if (status) *status = DSIOResult(codec_code::kOutputTooLarge, 0);
      return nullptr;
    }
    return DSizedMemoryBlock::GetWriteBuffer(origin, offset, count, status);
  }
  int64_t Write(const void* buffer, uint32_t count) override {
    if (position + (int64_t)count > kMaxRecompressBytes) {
      return DSIOResult(codec_code::kOutputTooLarge, 0);
    }
    return DSizedMemoryBlock::Write(buffer, count);
  }
  int64_t SetNewSize(int64_t size) override {
    if (size > kMaxRecompressBytes) return DSIOResult(codec_code::kOutputTooLarge, 0);
    return DSizedMemoryBlock::SetNewSize(size);
  }
};

// One stream's work. The input points into the mapped source file or into
// `copy`; the threads touch nothing but their own task.
struct Task {
  DPDFStream* stream = nullptr;
  DecodeParams entry{};  // the Flate entry the new data goes under
  bool inflateFirst = false;
  const uint8_t* in = nullptr;
  int64_t length = 0;
  std::vector<uint8_t> copy;
  std::unique_ptr<DSizedMemoryBlock> out;
  DResult result = 0;
};

bool NameIs(const DPDFDictionary* d, const char* key, const char* name) {
  const DPDFVariant* v = d ? d->Get(key) : nullptr;
  return v && v->type == vtName && v->stringValue && v->stringValue->IsEqual(name, -1);
}

// Object and cross-reference streams of the source are never written (the
// writers make their own); XMP stays readable as text.
bool Skipped(const DPDFDictionary* d, bool plain) {
  return NameIs(d, "Type", "ObjStm") || NameIs(d, "Type", "XRef") ||
         (plain && NameIs(d, "Type", "Metadata"));
}

// Points the task at the stream's current data: straight into the mapped
// source (whose windows stay put while it is open), else a copy.
bool LocateData(Task& t) {
  DSIO* io;
  int64_t offset, length;
  DPDFDocument::pdfStorage* st;
  t.stream->GetCurIO(io, offset, length, st);
  if (!io || offset < 0) return false;
  if (!st) length = std::min(length, io->dataEnd - offset);
  if (length <= 0 || length > (int64_t)UINT32_MAX) return false;
  t.length = length;
  int64_t status = 0;
  if (!st && io->GetType() == dsioFile) {
    t.in = io->GetReadBuffer(dsioFromStart, offset, (uint32_t)length, &status);
    if (t.in) return true;
  }
  t.copy.resize((size_t)length);
  for (int64_t done = 0; done < length;) {
    uint32_t n = (uint32_t)std::min<int64_t>(length - done, 1 << 30);
    if (io->RandomRead(offset + done, t.copy.data() + done, n) < 0) return false;
    done += n;
  }
  t.in = t.copy.data();
  return true;
}

// The codec work of one task, on whichever thread picks it up.
void Encode(Task& t, int level) {
  auto in = std::make_unique<DSizedMemoryBlock>();
  int64_t s = in->Write(t.in, (uint32_t)t.length);
  if (s < 0) {
    t.result = DSIOStatus(s);
    return;
  }
  if (t.inflateFirst) {
    auto plain = std::make_unique<CappedBlock>();
    t.result = InflateBuff(plain.get(), in.get(), (uint32_t)t.length, 0);
    if (t.result < 0) return;
    in = std::move(plain);
  }
  t.out = std::make_unique<DSizedMemoryBlock>();
  t.result = DeflateBuff(t.out.get(), in.get(), level, (uint32_t)in->dataEnd, 0);
}

void EncodeAll(std::vector<Task>& tasks, int level, DThreadPool& pool) {
  pool.ForEach(tasks.size(), [&](size_t i) { Encode(tasks[i], level); });
}

// Installs the results that are smaller than what they replace, in order.
DResult InstallAll(std::vector<Task>& tasks, CompressCounts& counts) {
  for (Task& t : tasks) {
    const int64_t overhead = t.inflateFirst ? 0 : kFilterEntryBytes;
    if (t.result < 0 || !t.out || t.out->dataEnd + overhead >= t.length) {
      ++counts.kept;
      continue;
    }
    DVector<DecodeParams> chain;
    if (DResult r = chain.Append(t.entry); r < 0) return r;
    // Held until written: memory, rather than a temporary file per stream.
    t.stream->allocStrategy = DPDFDocument::asPreferMemory;
    if (DResult r = t.stream->WriteEncodedDataFromBuffer(t.out->data, t.out->dataEnd, chain);
        r < 0) {
      return r;
    }
    ++(t.inflateFirst ? counts.recompressed : counts.compressed);
  }
  tasks.clear();
  return 0;
}

}  // namespace

DResult CompressDocumentStreams(DPDFDocument& doc, const CompressOptions& o,
                                CompressCounts* countsOut) {
  unsigned threads = o.threads;
  if (threads == 0) threads = DThreadPool::Cores();
  threads = std::min(threads, kMaxCompressThreads);
  DThreadPool pool(threads);
  CompressCounts counts;
  std::vector<Task> batch;
  int64_t batchBytes = 0;
  for (uint32_t n = 1; n < doc.objects.GetCount(); ++n) {
    DPDFObject* obj = nullptr;
    if (!doc.objects[n] || doc.GetObjectByIndex(obj, n, 1) < 0 || !obj || !obj->stream) continue;
    DPDFStream* s = obj->stream;
    const uint32_t filters = s->workingChain.GetCount();
    const bool plain = filters == 0;
    const bool flateOnly = filters == 1 && s->workingChain[0].type == ftFlate;
    if (!(o.compressStreams && plain) && !(o.recompressFlate && flateOnly)) continue;
    if (Skipped(obj->GetDict(), plain)) continue;
    if (s->state == DPDFStream::dsEncrypted && s->Decrypt() < 0) continue;
    Task t;
    t.stream = s;
    t.inflateFirst = flateOnly;
    if (flateOnly) {
      t.entry = s->workingChain[0];
    } else {
      SetDefaultDecodeParams(t.entry, ftFlate);
    }
    if (!LocateData(t)) continue;
    batchBytes += t.length;
    batch.push_back(std::move(t));
    if (batchBytes >= kBatchBytes || batch.size() >= kBatchStreams) {
      EncodeAll(batch, o.level, pool);
      if (DResult r = InstallAll(batch, counts); r < 0) return r;
      batchBytes = 0;
    }
  }
  EncodeAll(batch, o.level, pool);
  DResult r = InstallAll(batch, counts);
  if (countsOut) *countsOut = counts;
  return r;
}

}  // namespace ostrel_tool

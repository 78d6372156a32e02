#include "writer/pdf_writer15.h"

#include <charconv>
#include <cstring>
#include <new>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/codec/flate_codec.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/d_thread_pool.h"
#include "reader/doc_parser.h"
#include "reader/object_prefetch.h"
#include "streams/dpdf_stream.h"
#include "writer/writer_common_internal.h"
#include "writer/writer_limits.h"

namespace {

constexpr uint32_t kNotBegun = 0xFFFFFFFFu;
constexpr uint8_t kTypeNotBegun = 0xFF;

// Bytes needed for v, at least 1.
uint32_t ByteWidth(uint32_t v) {
  if (v < 0x100) return 1;
  if (v < 0x10000) return 2;
  if (v < 0x1000000) return 3;
  return 4;
}

// v in w bytes, big-endian (the low w bytes).
char* PutBE(char* p, uint32_t v, uint32_t w) {
  for (uint32_t i = w; i-- > 0;) *p++ = (char)(uint8_t)(v >> (8 * i));
  return p;
}

DResult StatusOf(int64_t r) { return r < 0 ? DSIOStatus(r) : 0; }

// An object stream's pair for an object, "number offset" and a line end,
// into pair (at least 48 bytes); returns its end. One thread or the pool,
// the same text.
char* FormatPair(char* pair, int32_t number, int64_t offset) {
  char* end = std::to_chars(pair, pair + 16, number).ptr;
  *end++ = ' ';
  end = std::to_chars(end, pair + 40, (long long)offset).ptr;
  *end++ = '\n';
  return end;
}

DSizedMemoryBlock* NewBlock() {
  auto* b = new (std::nothrow) DSizedMemoryBlock();
  if (b && b->Create(0, -2) < 0) {
    delete b;
    b = nullptr;
  }
  return b;
}

struct RenderItem;
// Writes the text made for item to out.
int64_t PieceTo(DSIO* out, const RenderItem& item);

// Top-level bytes written behind an object stream still compressing. A
// long copy from an input file is kept as a reference and copied from the
// file when the bytes are written out (a file's bytes stay where they
// are), so stream data is not copied twice. Written at its end only.
class HeldBytes final : public DSIO {
 public:
  HeldBytes() : splices_(-2) {}
  ~HeldBytes() override { splices_.Free(); }
  DResult Create() { return StatusOf(bytes_.Create(0, -2)); }
  // What is held in memory, and what the pieces still being made will hold.
  int64_t InMemory() const { return bytes_.dataEnd + coming_; }
  // Text a pool job makes goes here, at the end (size: about how long it
  // is). Its length counts as 0 until written.
  DResult AddPiece(const RenderItem* item, int64_t size) {
    if (position != dataEnd || !Writable(position)) return Refused();
    if (DResult r = splices_.Append(Splice{position - spliced_, nullptr, 0, 0, item}); r < 0)
      return r;
    coming_ += size;
    return 0;
  }
  void Reset() {
    bytes_.Seek(dsioFromStart, 0);
    bytes_.SetNewSize(0);
    splices_.Clear();
    spliced_ = 0;
    coming_ = 0;
    position = dataEnd = totalSize = 0;
  }
  // Writes everything held to out, in order.
  DResult WriteTo(DSIO* out) {
    int64_t from = 0;
    for (const Splice& s : splices_) {
      if (s.at > from) {
        if (int64_t r = out->CopyFrom(&bytes_, (int32_t)dsioFromStart, from, s.at - from); r < 0)
          return DSIOStatus(r);
      }
      int64_t r = s.item ? PieceTo(out, *s.item)
                         : out->CopyFrom(s.src, (int32_t)dsioFromStart, s.offset, s.length);
      if (r < 0) return DSIOStatus(r);
      from = s.at;
    }
    if (bytes_.dataEnd > from) {
      if (int64_t r = out->CopyFrom(&bytes_, (int32_t)dsioFromStart, from, bytes_.dataEnd - from);
          r < 0) {
        return DSIOStatus(r);
      }
    }
    return 0;
  }

  int64_t Seek(int32_t origin, int64_t offset) override {
    int64_t at = origin == dsioFromStart     ? offset
                 : origin == dsioFromCurrent ? position + offset
                                             : dataEnd + offset;
    if (!Writable(at)) return Refused();
    position = at;
    return at;
  }
  int64_t Read(void*, uint32_t) override { return Refused(); }
  int64_t Write(const void* buffer, uint32_t count) override {
    if (!Writable(position)) return Refused();
    bytes_.Seek(dsioFromStart, position - spliced_);
    int64_t r = bytes_.Write(buffer, count);
    if (r >= 0) Grow(position + count);
    return r;
  }
  const uint8_t* GetReadBuffer(int32_t, int64_t, uint32_t, int64_t* status) override {
    if (status) *status = Refused();
    return nullptr;
  }
  uint8_t* GetWriteBuffer(int32_t origin, int64_t offset, uint32_t count,
                          int64_t* status) override {
    int64_t at = origin == dsioFromStart     ? offset
                 : origin == dsioFromCurrent ? position + offset
                                             : dataEnd + offset;
    if (!Writable(at)) {
      if (status) *status = Refused();
      return nullptr;
    }
    uint8_t* p = bytes_.GetWriteBuffer(dsioFromStart, at - spliced_, count, status);
    if (p) Grow(at + count);
    return p;
  }
  int64_t RandomRead(int64_t, void*, uint32_t) override { return Refused(); }
  int64_t CopyFrom(DSIO* src, int64_t offset, int64_t length) override {
    if (!Writable(position)) return Refused();
    if (src && src->GetType() == dsioFile && length >= ostrel_limit::kHeldSpliceMinBytes &&
        position == dataEnd && offset >= 0 && length <= src->dataEnd - offset &&
        splices_.Append(Splice{position - spliced_, src, offset, length, nullptr}) >= 0) {
      spliced_ += length;
      Grow(position + length);
      return DSIOResult(0, length > UINT32_MAX ? UINT32_MAX : (uint32_t)length);
    }
    bytes_.Seek(dsioFromStart, position - spliced_);
    int64_t r = bytes_.CopyFrom(src, offset, length);
    if (r >= 0) Grow(position + length);
    return r;
  }
  using DSIO::CopyFrom;
  int64_t SetNewSize(int64_t size) override {
    if (!Writable(size)) return Refused();
    if (int64_t r = bytes_.SetNewSize(size - spliced_); r < 0) return r;
    dataEnd = totalSize = size;
    if (position > size) position = size;
    return size;
  }
  int64_t Collapse() override { return 0; }
  int64_t FreeTempBuffers() override { return 0; }
  int64_t SetAvaibleSize(uint32_t) override { return 0; }
  uint32_t GetAvaibleSize() override { return bytes_.GetAvaibleSize(); }
  int64_t Close() override {
    Reset();
    return 0;
  }
  int32_t GetType() override { return dsioUnknown; }

 private:
  struct Splice {
    int64_t at;  // where in bytes_ it goes
    DSIO* src;
    int64_t offset;
    int64_t length;
    const RenderItem* item;  // or a piece: text made on the pool
  };
  // Only after the last reference: what came before is fixed.
  bool Writable(int64_t at) const {
    return at >= (splices_.count ? splices_[splices_.count - 1].at + spliced_ : 0);
  }
  void Grow(int64_t end) {
    position = end;
    if (end > dataEnd) dataEnd = totalSize = end;
  }
  static int64_t Refused() { return DSIOResult(ostrel_code::kRtInvalidArg, 0); }
  DSizedMemoryBlock bytes_;
  DVector<Splice> splices_;
  int64_t spliced_ = 0;  // bytes referred to, not held
  int64_t coming_ = 0;   // what the pieces will hold, about
};

// Makes the text of packed objects on a pool thread: the value writers
// of PDFWriter into a block, with the numbers the writer's thread gave.
class MemberWriter final : public PDFWriter {
 public:
  explicit MemberWriter(DSIO* out) { io = out; }
  DResult Text(DPDFVariant* value, const int32_t*& next, const int32_t* end) {
    return WriteNumberedValue(value, next, end);
  }
  // A top-level stream object as WriteIndirectObject, BeginObject,
  // BeginStream and EndObject write it unencrypted.
  DResult StreamObject(int32_t number, DPDFVariant* value, const int32_t*& next, const int32_t* end,
                       const uint8_t* data, uint32_t length) {
    DResult r = WriteObjectHeader(number);
    if (r >= 0) r = WriteNumberedValue(value, next, end);
    if (r >= 0) r = Write("\nstream\r\n", 9);
    if (r >= 0 && length) r = StatusOf(io->Write(data, length));
    if (r >= 0) r = Write("\rendstream\nendobj\n", 18);
    return r;
  }
  DResult AllocID(int32_t&) override { return ostrel_code::kNotSupported; }
  DResult BeginObject(int32_t, uint32_t) override { return ostrel_code::kNotSupported; }
  DResult EndObject() override { return ostrel_code::kNotSupported; }
  DResult BeginStream() override { return ostrel_code::kNotSupported; }
  DResult WriteDocument(DPDFDocument*, DSIO*) override { return ostrel_code::kNotSupported; }
};

// An object of an object stream in flight: its value, written on the pool,
// or (object null) text a host's DPDFObject::Write gave, in the batch's
// given block from `from` to the next such member's start.
struct Member {
  DPDFObject* object;
  int32_t number;
  int64_t from;
};

// A top-level stream object whose text a pool thread makes: its value
// and data are left alone on the writer's thread until it is written.
struct RenderJob;
struct RenderItem {
  RenderJob* job = nullptr;
  DPDFObject* object = nullptr;
  int32_t number = 0;
  const uint8_t* data = nullptr;  // the input's mapped bytes
  uint32_t length = 0;
  int64_t at = 0;                             // where in the held bytes it goes
  uint32_t firstNumber = 0, numberCount = 0;  // its references in the job's
  int64_t from = 0, to = 0;                   // its text in the job's, once made
};

// Several such objects: a job each cost the pool's lock more than the text.
struct RenderJob final : DThreadPool::Job {
  RenderItem items[ostrel_limit::kRenderedPerJob];
  uint32_t count = 0;
  DVector<int32_t> numbers;  // the items' references, in the order met
  DSizedMemoryBlock* text = nullptr;
  DResult result = 0;
  ~RenderJob() override {
    delete text;
    numbers.Free();
  }
  void Run() override {
    MemberWriter w(text);
    for (uint32_t i = 0; i < count && result >= 0; ++i) {
      RenderItem& it = items[i];
      it.from = text->position;
      const int32_t* next = numbers.start + it.firstNumber;
      result = w.StreamObject(it.number, &it.object->value, next, next + it.numberCount, it.data,
                              it.length);
      it.to = text->position;
    }
  }
};

int64_t PieceTo(DSIO* out, const RenderItem& item) {
  return out->CopyFrom(item.job->text, (int32_t)dsioFromStart, item.from, item.to - item.from);
}

// One object stream in flight: its objects, made into text and compressed
// on a pool thread, and the top-level objects written after it was
// closed. Off the writer's thread Run reads the members' values and
// touches only the blocks; the writer's thread leaves those alone until
// the pool is done with it.
struct Batch final : DThreadPool::Job {
  int32_t number = 0;
  uint32_t count = 0;
  int64_t first = 0;                   // made by Run
  DSizedMemoryBlock* plain = nullptr;  // number/offset pairs, then the text
  DSizedMemoryBlock* text = nullptr;
  DSizedMemoryBlock* given = nullptr;
  DSizedMemoryBlock* packed = nullptr;
  HeldBytes* after = nullptr;     // top-level bytes written behind it
  DVector<int32_t> placed;        // objects begun in after, at offsets in it
  DVector<RenderItem*> rendered;  // pieces of after, in order
  DVector<RenderJob*> jobs;       // making them; the last not yet submitted
  bool jobOpen = false;           // the last of jobs is not submitted yet
  DVector<Member> members;
  DVector<int32_t> numbers;  // the members' references, in the order met
  DResult result = 0;
  ~Batch() override {
    delete plain;
    delete text;
    delete given;
    delete packed;
    delete after;
    placed.Free();
    rendered.Free();
    for (RenderJob* j : jobs) delete j;
    jobs.Free();
    members.Free();
    numbers.Free();
  }
  static Batch* Make() {
    auto* b = new (std::nothrow) Batch();
    if (!b) return nullptr;
    b->plain = NewBlock();
    b->text = NewBlock();
    b->given = NewBlock();
    b->packed = NewBlock();
    b->after = new (std::nothrow) HeldBytes();
    if (b->after && b->after->Create() < 0) {
      delete b->after;
      b->after = nullptr;
    }
    if (!b->plain || !b->text || !b->given || !b->packed || !b->after) {
      delete b;
      return nullptr;
    }
    return b;
  }
  // Empties it for the next object stream; the blocks keep their memory.
  void Reuse() {
    for (DSizedMemoryBlock* block : {plain, text, given, packed}) {
      block->Seek(dsioFromStart, 0);
      block->SetNewSize(0);
    }
    after->Reset();
    placed.Clear();
    rendered.Clear();
    jobs.Clear();
    jobOpen = false;
    members.Clear();
    numbers.Clear();
    result = 0;
  }
  void Run() override {
    result = MakeText();
    if (result >= 0) {
      result =
          DeflateBuff(packed, plain, ostrel_limit::kWriterFlateLevel, (uint32_t)plain->dataEnd, 0);
    }
  }
  // The pairs and the text, as BeginObject and EndObject write them on one
  // thread.
  DResult MakeText() {
    MemberWriter w(text);
    const int32_t* next = numbers.start;
    const int32_t* end = numbers.start + numbers.count;
    for (uint32_t i = 0; i < members.count; ++i) {
      const Member& m = members[i];
      char pair[48];
      const char* e = FormatPair(pair, m.number, text->position);
      if (DResult r = StatusOf(plain->Write(pair, (uint32_t)(e - pair))); r < 0) return r;
      DResult r;
      if (m.object) {
        r = w.Text(&m.object->value, next, end);
        if (r >= 0) r = w.Write("\n", 1);
      } else {
        int64_t to = given->dataEnd;
        for (uint32_t j = i + 1; j < members.count; ++j) {
          if (!members[j].object) {
            to = members[j].from;
            break;
          }
        }
        r = StatusOf(text->CopyFrom(given, (int32_t)dsioFromStart, m.from, to - m.from));
      }
      if (r < 0) return r;
    }
    first = plain->position;
    if (DResult r = StatusOf(plain->CopyFrom(text, (int32_t)dsioFromStart, 0, text->position));
        r < 0) {
      return r;
    }
    return plain->position > UINT32_MAX ? ostrel_code::kNotSupported : 0;
  }
};

}  // namespace

struct PDFWriter15::Pipeline {
  explicit Pipeline(unsigned n) : pool(n) {}
  ~Pipeline() {
    delete prefetch;
    delete open;
    // A failed write leaves batches behind: none may be running when freed.
    for (Batch* b : batches) {
      pool.Wait(b);
      for (RenderJob* j : b->jobs) pool.Wait(j);
      delete b;
    }
    batches.Free();
    for (Batch* b : spare) delete b;
    spare.Free();
    for (RenderJob* j : spareJobs) delete j;
    spareJobs.Free();
  }
  // A written batch again for its blocks (fewer page faults), or a new one.
  Batch* TakeBatch() {
    if (const uint32_t n = spare.count) {
      Batch* b = spare[n - 1];
      spare.RemoveAt(n - 1);
      return b;
    }
    return Batch::Make();
  }
  // A batch with no object stream (number 0), for top-level bytes alone.
  DResult OpenLead() {
    Batch* b = TakeBatch();
    if (!b) return ostrel_code::kOutOfMemory;
    b->number = 0;
    b->count = 0;
    if (batches.Append(b) < 0) {
      delete b;
      return ostrel_code::kOutOfMemory;
    }
    return 0;
  }
  // A job for stream objects' text: a written one again, or a new one.
  RenderJob* TakeJob() {
    if (const uint32_t n = spareJobs.count) {
      RenderJob* j = spareJobs[n - 1];
      spareJobs.RemoveAt(n - 1);
      return j;
    }
    auto* j = new (std::nothrow) RenderJob();
    if (j && !(j->text = NewBlock())) {
      delete j;
      j = nullptr;
    }
    return j;
  }
  void GiveBack(RenderJob* j) {
    j->text->Seek(dsioFromStart, 0);
    j->text->SetNewSize(0);
    j->numbers.Clear();
    j->count = 0;
    j->result = 0;
    if (spareJobs.Append(j) < 0) delete j;
  }
  // The batch's job still filling goes to the pool.
  void SubmitOpenJob(Batch* b) {
    if (!b->jobOpen) return;
    b->jobOpen = false;
    pool.Submit(b->jobs[b->jobs.count - 1]);
  }
  int64_t Held() const {
    int64_t n = 0;
    for (const Batch* b : batches) n += b->after->InMemory();
    return n;
  }
  DSIO* file = nullptr;     // the output
  Batch* open = nullptr;    // the object stream being filled
  DVector<Batch*> batches;  // closed, oldest first
  DVector<Batch*> spare;    // written, kept for their blocks: fewer page faults
  DVector<RenderJob*> spareJobs;
  bool flushing = false;  // an object stream of a batch is being written
  DThreadPool pool;
  ObjectPrefetch* prefetch = nullptr;  // reads ahead on pool; goes before it
};

PDFWriter15::PDFWriter15()
    : keySet(0),
      xrefOffset(0),
      objStmNum(0),
      objStmCount(0),
      xrefTypes(-2),
      xrefIndex(-2),
      objData(nullptr),
      objHeader(nullptr),
      mainIO(nullptr),
      threads(1),
      pipeline(nullptr) {
  Init(nullptr, nullptr);
  cryptOn = 0;
  cryptFlags = 0;
  keySet = 0;
  version = 0x15;
}

PDFWriter15::~PDFWriter15() {
  ClearPrivateBuf();
  xrefTypes.Free();
  xrefIndex.Free();
  ReleaseScratch();
}

void PDFWriter15::ReleaseScratch() {
  delete pipeline;
  pipeline = nullptr;
  delete objData;
  delete objHeader;
  objData = objHeader = nullptr;
}

void PDFWriter15::Init(DPDFDocument* document, DSIO* output) {
  mainIO = io = output;
  ReleaseScratch();
  objStmNum = 0;
  objStmCount = 0;
  curIsStream = 0;
  maxObjNum = 0;
  xrefOffset = 0;
  cryptFlags = 0;
  inlineDict = 0;
  keySet = 0;
  doc = document;
  offsets.Clear();
  pending.Clear();
  xrefTypes.Clear();
  xrefIndex.Clear();
  ostrel_writer::TakeHandlerMethods(*this);
  NoteLoadedObjects();
}

DResult PDFWriter15::AllocID(int32_t& number) {
  bool fresh = false;
  int32_t n = 0;
  if (DResult r = ostrel_writer::CheckOrNextNumber(*this, number, fresh, n); r < 0 || !fresh)
    return r;
  if ((uint32_t)n >= offsets.count) {
    uint32_t want = (uint32_t)n + 1;
    // All three grow together, so a failure leaves them the same length.
    if (DResult r = offsets.Reserve(want); r < 0) return r;
    if (DResult r = xrefTypes.Reserve(want); r < 0) return r;
    if (DResult r = xrefIndex.Reserve(want); r < 0) return r;
    while (offsets.count < want) offsets.Append(kNotBegun);
    while (xrefTypes.count < want) xrefTypes.Append(kTypeNotBegun);
    while (xrefIndex.count < want) xrefIndex.Append(0);
  }
  offsets[(uint32_t)n] = kNotBegun;
  xrefTypes[(uint32_t)n] = kTypeNotBegun;
  xrefIndex[(uint32_t)n] = 0;
  maxObjNum = n;
  number = n;
  return 0;
}

DResult PDFWriter15::FlushFinished() {
  if (!pipeline || pipeline->flushing) return 0;
  // Every object stream compressed by now goes out, and the oldest is
  // waited for while too many bytes are held behind the batches.
  for (bool done = true; done;) {
    if (DResult r = FlushOldest(pipeline->Held() > ostrel_limit::kHeldOutputBytes, done); r < 0)
      return r;
  }
  return 0;
}

DResult PDFWriter15::BeginObject(int32_t number, uint32_t flags) {
  if (number < 1 || number > maxObjNum) return ostrel_code::kMissingItem;
  const uint32_t n = (uint32_t)number;
  if (offsets[n] != kNotBegun) return ostrel_code::kAlreadyWritten;
  if (DResult r = FlushFinished(); r < 0) return r;

  if (flags & 5) {
    io = mainIO;
    uint32_t offset = 0;
    if (DResult r = CurrentOffset(offset); r < 0) return r;
    if (pipeline && !pipeline->flushing && pipeline->batches.count) {
      // An offset into the held bytes, made absolute when they are written.
      if (DResult r = pipeline->batches[pipeline->batches.count - 1]->placed.Append(number); r < 0)
        return r;
    }
    offsets[n] = offset;
    xrefTypes[n] = 1;
    xrefIndex[n] = 0;
    curIsStream = flags;
    state = wsInObject;
    curObjNum = number;
    keySet = 0;
    if (cryptOn) cryptFlags |= 1;
    if ((cryptFlags & 1) && strMethod != emNone && encrypt) {
      if (DResult r = encrypt->GenerateObjKey(n, 0, strMethod); r < 0) return r;
    }
    return WriteObjectHeader(number);
  }

  if (DResult r = PlacePacked(number); r < 0) return r;
  curIsStream = flags;
  state = wsInObject;
  if (pipeline) {
    // Text given here goes into the batch as it stands.
    Batch* b = pipeline->open;
    if (DResult r = b->members.Append(Member{nullptr, number, b->given->position}); r < 0) return r;
    io = b->given;
    return 0;
  }
  char pair[48];
  const char* end = FormatPair(pair, number, objData->position);
  io = objHeader;
  DResult r = Write(pair, (int32_t)(end - pair));
  io = objData;
  return r;
}

DResult PDFWriter15::PlacePacked(int32_t number) {
  // Writing out a full object stream begins and ends another object, so
  // this object's state is set only afterwards.
  if (objStmNum == 0 || objStmCount >= ostrel_limit::kObjectsPerObjStm) {
    if (DResult r = CreateObjStream(); r < 0) return r;
  }
  // The object stream is encrypted as a whole, so its strings are not.
  if (cryptOn) cryptFlags &= ~1u;
  const uint32_t n = (uint32_t)number;
  offsets[n] = (uint32_t)objStmNum;
  xrefTypes[n] = 2;
  xrefIndex[n] = objStmCount++;
  curObjNum = number;
  keySet = 0;
  return 0;
}

bool PDFWriter15::NotBegun(int32_t number) const {
  // Anything else BeginObject answers for.
  return number >= 1 && number <= maxObjNum && offsets[(uint32_t)number] == kNotBegun;
}

DResult PDFWriter15::PackLater(DPDFObject& object) {
  if (!pipeline || pipeline->flushing) return 0;
  const int32_t number = object.mark;
  if (!NotBegun(number)) return 0;
  if (DResult r = FlushFinished(); r < 0) return r;
  if (DResult r = PlacePacked(number); r < 0) return r;
  Batch* b = pipeline->open;
  if (DResult r = b->members.Append(Member{&object, number, 0}); r < 0) return r;
  // The task that read the object listed its references: the value, made
  // on another thread, is not walked here at all.
  DPDFObject* const* targets = nullptr;
  uint32_t count = 0;
  const DResult r = pipeline->prefetch && pipeline->prefetch->ReferencesOf(&object, targets, count)
                        ? NumberObjects(targets, count, b->numbers)
                        : NumberReferences(&object.value, b->numbers);
  curIsStream = 0;
  state = wsObjectDone;
  io = mainIO;
  return r < 0 ? r : ostrel_writer::kPackedLater;
}

DResult PDFWriter15::StreamLater(DPDFObject& object, DSIO* source, int64_t start, int64_t length) {
  if (!pipeline || pipeline->flushing || cryptOn || encrypt) return 0;
  const int32_t number = object.mark;
  if (!NotBegun(number)) return 0;
  // Data of the input file, whose bytes stay where they are; a long one
  // is better copied from the file when written than held.
  if (!source || source->GetType() != dsioFile || length < 0 ||
      length > ostrel_limit::kRenderedStreamMaxBytes) {
    return 0;
  }
  if (DResult r = FlushFinished(); r < 0) return r;
  int64_t st = 0;
  const uint8_t* data =
      length ? source->GetReadBuffer(dsioFromStart, start, (uint32_t)length, &st) : nullptr;
  if (length && !data) return 0;
  if (!pipeline->batches.count) {
    // No object stream in flight: the text goes into bytes held for the
    // file alone, written before the next object stream.
    if (DResult r = pipeline->OpenLead(); r < 0) return r;
    mainIO = io = pipeline->batches[0]->after;
  }
  Batch* b = pipeline->batches[pipeline->batches.count - 1];
  if (!b->jobOpen) {
    RenderJob* j = pipeline->TakeJob();
    if (!j || b->jobs.Append(j) < 0) {
      delete j;
      return ostrel_code::kOutOfMemory;
    }
    b->jobOpen = true;
  }
  RenderJob* j = b->jobs[b->jobs.count - 1];
  RenderItem* p = &j->items[j->count];
  *p = RenderItem{};
  p->firstNumber = j->numbers.count;
  if (DResult r = NumberReferences(&object.value, j->numbers); r < 0) return r;
  p->numberCount = j->numbers.count - p->firstNumber;
  p->job = j;
  p->object = &object;
  p->number = number;
  p->data = data;
  p->length = (uint32_t)length;
  p->at = b->after->position;
  if (p->at > ostrel_limit::kMaxWriterOffset) return ostrel_code::kNotSupported;
  if (DResult r = b->rendered.Append(p); r < 0) return r;
  if (DResult r = b->after->AddPiece(p, length + 256); r < 0) return r;
  if (++j->count == ostrel_limit::kRenderedPerJob) pipeline->SubmitOpenJob(b);
  // A place in the held bytes, made the file's when they are written.
  offsets[(uint32_t)number] = (uint32_t)p->at;
  xrefTypes[(uint32_t)number] = 1;
  xrefIndex[(uint32_t)number] = 0;
  curIsStream = 0;
  state = wsObjectDone;
  io = mainIO;
  return ostrel_writer::kPackedLater;
}

DResult PDFWriter15::BeginStream() {
  if (!(curIsStream & 1)) return ostrel_code::kMissingItem;
  state = wsInStream;
  if (cryptOn && (cryptFlags & 2)) {
    keySet = 1;
    if (stmMethod == emRC4 || IsAESMethod(stmMethod)) {
      if (DResult r = encrypt->GenerateObjKey((uint32_t)curObjNum, 0, stmMethod); r < 0) return r;
    } else {
      keySet = 0;
    }
  }
  return Write("stream\r\n", 8);
}

DResult PDFWriter15::EndObject() {
  DResult r = 0;
  if (curIsStream & 1) r = Write("\rendstream\n", 11);
  if (io == mainIO) {
    if (r >= 0) r = Write("endobj\n", 7);
  } else if (r >= 0) {
    // Packed objects are told apart by their offsets alone; a white-space
    // byte keeps one object's last token from running into the next's.
    r = Write("\n", 1);
  }
  curIsStream = 0;
  state = wsObjectDone;
  keySet = 0;
  io = mainIO;
  return r;
}

DResult PDFWriter15::CreateObjStream() {
  if (objStmNum != 0) {
    if (DResult r = CloseObjStream(); r < 0) return r;
  }
  if (pipeline && !(pipeline->open = pipeline->TakeBatch())) return ostrel_code::kOutOfMemory;
  return AllocID(objStmNum);
}

DResult PDFWriter15::CloseObjStream() {
  const int32_t number = objStmNum;
  const uint32_t count = objStmCount;
  objStmCount = 0;
  objStmNum = 0;
  if (!pipeline) {
    // Pairs and object text become one buffer.
    const int64_t first = objHeader->position;
    DResult r =
        StatusOf(objHeader->CopyFrom(objData, (int32_t)dsioFromStart, 0, objData->position));
    if (r < 0) return r;
    if (objHeader->position > UINT32_MAX) return ostrel_code::kNotSupported;
    objData->Seek(dsioFromStart, 0);
    if ((r = DeflateBuff(objData, objHeader, ostrel_limit::kWriterFlateLevel,
                         (uint32_t)objHeader->position, 0)) < 0) {
      return r;
    }
    r = EmitObjStream(number, count, first, objData);
    objData->Seek(dsioFromStart, 0);
    objHeader->Seek(dsioFromStart, 0);
    return r;
  }
  Batch* b = pipeline->open;
  pipeline->open = nullptr;
  // The window is full: the oldest goes out first.
  const uint32_t window = ostrel_limit::kObjStmsInFlightPerThread * (pipeline->pool.Workers() + 1);
  DResult r = 0;
  for (bool done = true; r >= 0 && done && pipeline->batches.count >= window;) {
    r = FlushOldest(true, done);
  }
  // What the newest batch holds is complete: its last job may start.
  if (r >= 0 && pipeline->batches.count) {
    pipeline->SubmitOpenJob(pipeline->batches[pipeline->batches.count - 1]);
  }
  if (r >= 0 && pipeline->batches.Append(b) < 0) r = ostrel_code::kOutOfMemory;
  if (r < 0) {
    delete b;
    return r;
  }
  b->number = number;
  b->count = count;
  pipeline->pool.Submit(b);
  mainIO = io = b->after;
  return 0;
}

DResult PDFWriter15::FlushOldest(bool wait, bool& done) {
  done = false;
  if (!pipeline->batches.count) return 0;
  Batch* b = pipeline->batches[0];
  if (!wait) {
    if (!pipeline->pool.Finished(b) || b->jobOpen) return 0;
    for (RenderJob* j : b->jobs) {
      if (!pipeline->pool.Finished(j)) return 0;
    }
  }
  pipeline->SubmitOpenJob(b);
  pipeline->pool.Wait(b);
  done = true;
  if (b->result < 0) return b->result;
  for (RenderJob* j : b->jobs) {
    pipeline->pool.Wait(j);
    if (j->result < 0) return j->result;
  }
  mainIO = io = pipeline->file;
  DResult r = 0;
  if (b->number) {
    pipeline->flushing = true;
    r = EmitObjStream(b->number, b->count, b->first, b->packed);
    pipeline->flushing = false;
  }
  // Offsets into the held bytes become the file's, each moved on by the
  // pieces made on the pool before it.
  const int64_t base = pipeline->file->position;
  uint32_t k = 0;
  int64_t before = 0;
  for (int32_t number : b->placed) {
    const int64_t rel = offsets[(uint32_t)number];
    for (; k < b->rendered.count && b->rendered[k]->at <= rel; ++k) {
      before += b->rendered[k]->to - b->rendered[k]->from;
    }
    const int64_t at = base + rel + before;
    if (at > ostrel_limit::kMaxWriterOffset) return ostrel_code::kNotSupported;
    offsets[(uint32_t)number] = (uint32_t)at;
  }
  before = 0;
  for (const RenderItem* p : b->rendered) {
    const int64_t at = base + p->at + before;
    if (at > ostrel_limit::kMaxWriterOffset) return ostrel_code::kNotSupported;
    offsets[(uint32_t)p->number] = (uint32_t)at;
    before += p->to - p->from;
  }
  if (r >= 0) r = b->after->WriteTo(pipeline->file);
  for (const Member& m : b->members) {
    if (m.object) LetGo(m.object);
  }
  for (RenderItem* p : b->rendered) LetGo(p->object);
  for (RenderJob* j : b->jobs) pipeline->GiveBack(j);
  pipeline->batches.RemoveAt(0);
  b->Reuse();
  if (pipeline->spare.Append(b) < 0) delete b;
  // Later top-level bytes go behind the newest batch still in flight.
  const uint32_t left = pipeline->batches.count;
  mainIO = io = left ? pipeline->batches[left - 1]->after : pipeline->file;
  return r;
}

DResult PDFWriter15::FlushAll() {
  for (bool done = true; done;) {
    if (DResult r = FlushOldest(true, done); r < 0) return r;
  }
  return 0;
}

DResult PDFWriter15::EmitObjStream(int32_t number, uint32_t count, int64_t first, DSIO* packed) {
  DResult r = BeginObject(number, 5);
  if (r < 0) return r;
  if ((r = Writef("<<\n/Type /ObjStm\n/N %u\n/First %lld\n", count, (long long)first)) < 0) {
    return r;
  }
  if ((r = Write("/Filter /FlateDecode\n", 21)) < 0) return r;
  const int64_t size = packed->position;
  int64_t length = size;
  if ((cryptFlags & 2) && encrypt) length = encrypt->CalcNewStreamLength(size);
  if ((r = Writef("/Length %lld\n>>\n", (long long)length)) < 0) return r;
  if ((r = BeginStream()) < 0) return r;
  if ((r = WriteStream(packed, 0, size)) < 0) return r;
  return EndObject();
}

DResult PDFWriter15::CreateScratch() {
  DSizedMemoryBlock* blocks[2] = {};
  for (DSizedMemoryBlock*& b : blocks) {
    b = new (std::nothrow) DSizedMemoryBlock();
    if (!b) {
      delete blocks[0];
      return ostrel_code::kOutOfMemory;
    }
    if (DResult r = b->Create(0, -2); r < 0) {
      delete blocks[0];
      delete blocks[1];
      return r;
    }
  }
  objData = blocks[0];
  objHeader = blocks[1];
  return 0;
}

DResult PDFWriter15::WriteDocument(DPDFDocument* document, DSIO* output) {
  if (!document || !output) return ostrel_code::kBadArgument;
  Init(document, output);
  DResult r = ostrel_writer::CheckHandler(*this, false);
  if (r >= 0) r = CreateScratch();
  if (r >= 0 && threads > 1) {
    pipeline = new (std::nothrow) Pipeline(threads);
    if (!pipeline) r = ostrel_code::kOutOfMemory;
    if (pipeline) pipeline->file = output;
  }
  if (r >= 0 && pipeline && document->parser && document->parser->doc == document) {
    // Objects of the next level are read on the pool while one is written.
    pipeline->prefetch = new (std::nothrow) ObjectPrefetch(*document->parser, pipeline->pool);
  }
  if (r >= 0) r = WriteBody(document->trailer);
  ReleaseScratch();
  mainIO = io = output;
  return r;
}

DResult PDFWriter15::WriteCatalog(DPDFObject* catalog) {
  if (!cryptOn) return WriteObject(catalog);
  // Encrypted: the catalog goes at top level, where it has a key of its own.
  DPDFDictionary* dict = catalog->GetDict();
  if (!dict) return ostrel_code::kInvalidObjectStructure;
  DResult r = AllocID(catalog->mark);
  if (r < 0) return r;
  r = BeginObject(catalog->mark, 4);
  if (r == ostrel_code::kAlreadyWritten) return 0;
  if (r < 0) return r;
  if ((r = WriteDict(dict, 1)) < 0) return r;
  if ((r = EndObject()) < 0) return r;
  if (!TickProgress()) return ostrel_code::kCancelled;
  return DrainPending();
}

DResult PDFWriter15::WriteBody(DPDFDictionary* trailer) {
  if (!trailer) return ostrel_code::kDocNotRead2;
  DResult r = ostrel_writer::WriteHeader(*this);
  if (r < 0) return r;
  if (cryptOn) {
    if ((r = ostrel_writer::WriteEncryptObject(*this, trailer, true, 4)) < 0) return r;
  } else {
    trailer->ClearValue("Encrypt");
  }

  const uint64_t room = (uint64_t)offsets.count + doc->objects.count;
  if ((r = offsets.Reserve(room)) < 0 || (r = xrefTypes.Reserve(room)) < 0 ||
      (r = xrefIndex.Reserve(room)) < 0) {
    return r;
  }
  DCallback* progress = doc->progress;
  if (progress) progress->Start(doc->objects.count, 1);
  DPDFObject* catalog = ostrel_writer::FindCatalog(*this, trailer, r);
  if (r >= 0 && !catalog) r = ostrel_code::kDocNotRead2;
  if (r >= 0) r = WriteCatalog(catalog);
  DPDFObject* info = nullptr;
  if (r >= 0) info = ostrel_writer::FindInfo(trailer, r);
  if (r >= 0 && info) r = WriteObject(info);
  if (r >= 0) {
    ostrel_writer::CleanTrailer(trailer, true);
    if (objStmNum != 0 && objStmCount) r = CloseObjStream();
  }
  if (r >= 0 && pipeline) r = FlushAll();
  if (r >= 0) {
    cryptFlags = 0;
    keySet = 0;
    r = WriteXrefObjAndFinish(trailer);
  }
  if (progress) progress->Finish();
  return r;
}

DResult PDFWriter15::WriteXrefObjAndFinish(DPDFDictionary* trailer) {
  int32_t number = 0;
  DResult r = AllocID(number);
  if (r < 0) return r;
  if ((r = BeginObject(number, 1)) < 0) return r;
  xrefOffset = offsets[(uint32_t)number];
  // No string of this dictionary is encrypted (BeginObject set bit 0).
  cryptFlags = 0;

  uint32_t maxOffset = 0, maxIndex = 0;
  for (uint32_t n = 1; n <= (uint32_t)maxObjNum; ++n) {
    if (xrefTypes[n] == kTypeNotBegun) continue;  // written as free below
    if (offsets[n] > maxOffset) maxOffset = offsets[n];
    if (xrefIndex[n] > maxIndex) maxIndex = xrefIndex[n];
  }
  const uint32_t w2 = ByteWidth(maxOffset), w3 = ByteWidth(maxIndex);

  if ((r = Writef("<<\n/Type /XRef\n/Size %d\n", maxObjNum + 1)) < 0) return r;
  if ((r = WriteSealedDict(trailer)) < 0) return r;
  if ((r = Write("/ID [<", 6)) < 0) return r;
  if ((r = WriteHex(fileID, 16)) < 0) return r;
  if ((r = Write("><", 2)) < 0) return r;
  if ((r = WriteHex(fileID, 16)) < 0) return r;
  if ((r = Writef(">]\n/W [1 %u %u]\n", w2, w3)) < 0) return r;

  // The rows go into objHeader, each as its difference from the row above
  // (PNG "Up"), then compressed into objData: neighbouring rows differ in
  // a byte or two, so the predicted rows pack several times smaller and
  // compress several times faster than the raw ones.
  objHeader->Seek(dsioFromStart, 0);
  char chunk[ostrel_limit::kXrefChunkBytes];
  const uint32_t row = 1 + w2 + w3;
  char prev[1 + 4 + 4] = {};
  char cur[1 + 4 + 4];
  char* p = chunk;
  auto putRow = [&](uint8_t type, uint32_t f2, uint32_t f3) {
    cur[0] = (char)type;
    PutBE(PutBE(cur + 1, f2, w2), f3, w3);
    *p++ = 2;
    for (uint32_t i = 0; i < row; ++i) *p++ = (char)(uint8_t)(cur[i] - prev[i]);
    std::memcpy(prev, cur, row);
  };
  putRow(0, 0, 65535);
  for (uint32_t n = 1; n <= (uint32_t)maxObjNum; ++n) {
    if ((uint32_t)(p - chunk) + row + 1 > sizeof chunk) {
      if ((r = StatusOf(objHeader->Write(chunk, (uint32_t)(p - chunk)))) < 0) return r;
      p = chunk;
    }
    const bool used = xrefTypes[n] != kTypeNotBegun;
    putRow(used ? (uint8_t)xrefTypes[n] : 0, used ? offsets[n] : 0, used ? xrefIndex[n] : 0);
  }
  if ((r = StatusOf(objHeader->Write(chunk, (uint32_t)(p - chunk)))) < 0) return r;
  const int64_t rows = objHeader->position;
  if (rows > UINT32_MAX) return ostrel_code::kNotSupported;
  if ((r = StatusOf(objData->Seek(dsioFromStart, 0))) < 0) return r;
  if ((r = DeflateBuff(objData, objHeader, ostrel_limit::kXrefFlateLevel, (uint32_t)rows, 0)) < 0) {
    return r;
  }
  const int64_t packed = objData->position;
  if ((r = Writef("/Filter /FlateDecode\n/DecodeParms << /Columns %u /Predictor 12 >>\n"
                  "/Length %lld\n>>\n",
                  row, (long long)packed)) < 0) {
    return r;
  }
  if ((r = BeginStream()) < 0) return r;
  if ((r = StatusOf(mainIO->CopyFrom(objData, (int32_t)dsioFromStart, 0, packed))) < 0) return r;
  if ((r = EndObject()) < 0) return r;
  return Writef("startxref\n%u\n%%%%EOF\n", xrefOffset);
}

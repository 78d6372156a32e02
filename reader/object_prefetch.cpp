#include "reader/object_prefetch.h"

#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "objects/dpdf_variant.h"
#include "objects/object_limits.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/d_thread_pool.h"
#include "platform/runtime/dsio.h"
#include "reader/doc_parser.h"
#include "reader/reader_limits.h"
#include "reader/syntax_parser.h"
#include "streams/dpdf_stream.h"

namespace {

// The file's bytes as a stream of a task's own: the file's stream counts
// its reads, which no other thread may do.
class ByteView final : public DSIO {
 public:
  ByteView(const uint8_t* bytes, int64_t size, uint32_t window) : bytes_(bytes), window_(window) {
    dataEnd = totalSize = size;
  }
  int64_t Seek(int32_t origin, int64_t offset) override {
    int64_t at = origin == dsioFromStart     ? offset
                 : origin == dsioFromCurrent ? position + offset
                 : origin == dsioFromEnd     ? dataEnd + offset
                                             : -1;
    if (at < 0) return DSIOResult(ostrel_code::kRtInvalidArg, 0);
    position = at;
    return at;
  }
  int64_t Read(void* buffer, uint32_t count) override {
    int64_t r = RandomRead(position, buffer, count);
    if (r >= 0) position += DSIOCount(r);
    return r;
  }
  int64_t Write(const void*, uint32_t) override { return Refused(); }
  const uint8_t* GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                               int64_t* status) override {
    int64_t at = origin == dsioFromStart     ? offset
                 : origin == dsioFromCurrent ? position + offset
                                             : dataEnd + offset;
    int64_t st;
    const uint8_t* p = nullptr;
    if (at < 0 || at > dataEnd) {
      st = DSIOResult(ostrel_code::kRtInvalidArg, 0);
    } else if ((int64_t)count > dataEnd - at) {
      st = DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)(dataEnd - at));
    } else {
      st = DSIOResult(0, count);
      p = bytes_ + at;
      Touch(at, count);
    }
    if (status) *status = st;
    return p;
  }
  uint8_t* GetWriteBuffer(int32_t, int64_t, uint32_t, int64_t* status) override {
    if (status) *status = Refused();
    return nullptr;
  }
  int64_t RandomRead(int64_t offset, void* buffer, uint32_t count) override {
    if (offset < 0 || offset > dataEnd) return DSIOResult(ostrel_code::kRtInvalidArg, 0);
    if ((int64_t)count > dataEnd - offset) {
      return DSIOResult(ostrel_code::kNotEnoughData, (uint32_t)(dataEnd - offset));
    }
    mki_CopyMemory(buffer, bytes_ + offset, count);
    Touch(offset, count);
    return DSIOResult(0, count);
  }
  // The bytes read so far lie in [lo, hi).
  int64_t lo = INT64_MAX, hi = 0;
  int64_t CopyFrom(DSIO*, int64_t, int64_t) override { return Refused(); }
  using DSIO::CopyFrom;
  int64_t SetNewSize(int64_t) override { return Refused(); }
  int64_t Collapse() override { return 0; }
  int64_t FreeTempBuffers() override { return 0; }
  int64_t SetAvaibleSize(uint32_t) override { return 0; }
  uint32_t GetAvaibleSize() override { return window_; }
  int64_t Close() override { return 0; }
  int32_t GetType() override { return dsioUnknown; }

 private:
  static int64_t Refused() { return DSIOResult(ostrel_code::kRtInvalidArg, 0); }
  void Touch(int64_t at, uint32_t count) {
    if (at < lo) lo = at;
    if (at + (int64_t)count > hi) hi = at + count;
  }
  const uint8_t* bytes_;
  uint32_t window_;
};

// "n g R" as the lexer reads it with the document: the table's object, or
// null for a number the table does not hold. table is the prefetch's copy
// of the document's table (objects never move; the table only grows).
// found, when given, gets every reference's object in the order a depth
// first walk meets them.
struct Found {
  DVector<DPDFObject*> objects{-2};
  bool failed = false;  // an object could not be added: the list is not whole
  ~Found() { objects.Free(); }
  void Add(DPDFObject* o) {
    if (objects.Append(o) < 0) failed = true;
  }
};
void Link(const DVector<DPDFObject*>& table, DPDFVariant* v, uint32_t depth, Found* found) {
  switch (v->type) {
    case vtTempREF: {
      const uint32_t n = v->tempRef.number;
      DPDFObject* target = n > 0 && n < table.count ? table[n] : nullptr;
      if (target) {
        v->SetValue(target);
        if (found) found->Add(target);
      } else {
        v->SetNull();
      }
      return;
    }
    case vtReference:
      if (found) found->Add(v->objectValue);
      return;
    case vtArray:
      if (!v->arrayValue || depth == 0) return;
      for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i) {
        if (DPDFVariant* e = v->arrayValue->Get(i)) Link(table, e, depth - 1, found);
      }
      return;
    case vtDictionary:
      if (!v->dictValue || depth == 0) return;
      for (uint32_t i = 0; i < v->dictValue->GetCount(); ++i) {
        if (DPDFVariant* e = v->dictValue->entries[i]->value) Link(table, e, depth - 1, found);
      }
      return;
    default:
      return;
  }
}

// The lexer nests no deeper than this, so the walk reaches every value.
constexpr uint32_t kLinkDepth = ostrel_limit::kMaxNestingDepth + 1;

// What a task read, linked; of a dictionary or an array that is no
// stream's, its references' objects in a list of their own (none when
// there are none, or no memory for them).
// The lists are the library's allocator's: made on one thread, freed on
// another, which it does cheaply.
void FreeList(DPDFObject** targets) {
  if (targets) MKfree(targets);
}

// A value held in place (a variant moves as its bytes), as a task read it
// until it is taken, or let go until the pool frees it: no allocation per
// value on one thread freed on another.
struct ValueCell {
  alignas(DPDFVariant) unsigned char bytes[sizeof(DPDFVariant)];
  bool has;  // holds a value
  DPDFVariant& v() { return *reinterpret_cast<DPDFVariant*>(bytes); }
  // Takes from's value (from is left empty).
  void Fill(DPDFVariant& from) {
    new (bytes) DPDFVariant();
    v().SwapWith(&from);
    has = true;
  }
  void Clear() {
    if (has) v().~DPDFVariant();
    has = false;
  }
};

struct RefList {
  DPDFObject** targets = nullptr;
  uint32_t count = 0;
  bool whole = false;  // false: no list
};
RefList LinkAndList(const DVector<DPDFObject*>& table, DPDFObject* o, bool stream, Found& scratch) {
  const DPDFVariant_Type type = o->value.type;
  if (stream || (type != vtDictionary && type != vtArray)) {
    Link(table, &o->value, kLinkDepth, nullptr);
    return RefList{};
  }
  scratch.objects.Clear();
  scratch.failed = false;
  Link(table, &o->value, kLinkDepth, &scratch);
  RefList list;
  const uint32_t n = scratch.objects.count;
  if (scratch.failed) return list;
  if (n == 0) {
    list.whole = true;
  } else if ((list.targets = (DPDFObject**)MKallocI((size_t)n * sizeof(DPDFObject*), 255))) {
    mki_CopyMemory(list.targets, scratch.objects.start, (size_t)n * sizeof(DPDFObject*));
    list.count = n;
    list.whole = true;
  }
  return list;
}

}  // namespace

// Objects read ahead together; only Run touches it off the document's
// thread, and only its items' results.
struct ObjectPrefetch::Task final : DThreadPool::Job {
  struct Item {
    DPDFObject* object = nullptr;  // the table's object, never touched by Run
    uint32_t number = 0;
    int64_t offset = 0;
    ValueCell value{};        // what Run read; empty when it read nothing usable
    int64_t streamData = -1;  // a stream's: where its data begins
    int64_t generation = 0;
    int64_t checkedLength = -1;
    RefList refs;  // what value refers to
  };
  Task(DocParser& p, const DVector<DPDFObject*>& t, const uint8_t* bytes, int64_t size,
       uint32_t window)
      : parser(p), table(t), view(bytes, size, window), items(-2) {}
  ~Task() override {
    for (Item& item : items) {
      item.value.Clear();
      FreeList(item.refs.targets);
    }
    items.Free();
  }
  void Run() override {
    SyntaxParser lex;
    Found found;
    DPDFObject scratch;  // each read fills it; its value goes to the item
    DPDFObject* o = &scratch;
    for (Item& item : items) {
      o->number = item.number;
      bool noObject = false;
      DPDFObject* target = o;
      DetachedRead read;
      read.lex = &lex;
      DResult r = parser.ReadObjectAt(target, &view, item.offset, -1, 1, &noObject, &read);
      if (r < 0 || noObject || target != o) {
        o->value.Empty();
        continue;
      }
      item.refs = LinkAndList(table, o, read.streamData >= 0, found);
      item.value.Fill(o->value);
      item.streamData = read.streamData;
      item.generation = read.generation;
      item.checkedLength = read.checkedLength;
    }
    // The file's own reads give its pages back now and then; these are
    // not its reads, so the task gives back what it read.
    if (auto* file = dynamic_cast<DFileStream*>(parser.io); file && view.hi > view.lo) {
      file->Release(view.lo, view.hi - view.lo);
    }
  }
  DocParser& parser;
  const DVector<DPDFObject*>& table;
  ByteView view;
  DVector<Item> items;
  uint32_t open = 0;  // items not yet taken or dropped
};

// One object stream read ahead: a copy of its encoded data, decoded and
// read entry by entry. Run touches only these members and the stream's
// chain, which the document's thread leaves alone meanwhile.
struct ObjectPrefetch::StreamTask final : DThreadPool::Job {
  StreamTask(DocParser& p, const DVector<DPDFObject*>& t, DPDFObject* holder, uint32_t count,
             uint32_t firstByte)
      : parser(p), table(t), object(holder), n(count), first(firstByte), values(-2), codes(-2) {}
  ~StreamTask() override {
    for (ValueCell& v : values) v.Clear();
    values.Free();
    for (RefList& list : lists) FreeList(list.targets);
    lists.Free();
    codes.Free();
    entries.Free();
  }
  void Run() override {
    result = object->stream->DecodeCopyInto(&encoded, &decoded, -1);
    encoded.Close();
    // Anything but a plain success is left to the ordinary load.
    if (result != 0) return;
    result = DocParser::ReadObjStreamEntries(&decoded, 0, decoded.dataEnd, n, first, entries);
    if (result < 0 || (result = values.Reserve(entries.count)) < 0 ||
        (result = codes.Reserve(entries.count)) < 0 ||
        (result = lists.Reserve(entries.count)) < 0) {
      return;
    }
    SyntaxParser lex;
    Found found;
    DPDFObject scratch;  // each read fills it; its value goes to the entry
    DPDFObject* o = &scratch;
    for (const DocParser::ObjStmEntry& e : entries) {
      DetachedRead read;
      read.lex = &lex;
      uint32_t len = e.end - e.offset;
      DPDFObject* target = o;
      DResult r =
          parser.ReadObjectAt(target, &decoded, (int64_t)first + e.offset,
                              len > (uint32_t)INT32_MAX ? -1 : (int32_t)len, 0, nullptr, &read);
      if (r >= 0 && target != o) r = ostrel_code::kInvalidObjectStructure;
      RefList list;
      ValueCell cell{};
      if (r >= 0) {
        list = LinkAndList(table, o, false, found);
        cell.Fill(o->value);
      } else {
        o->value.Empty();
      }
      values.Append(cell);
      codes.Append(r);
      lists.Append(list);
    }
    // The values own their bytes; the text is not needed again.
    decoded.Close();
  }
  DocParser& parser;
  const DVector<DPDFObject*>& table;
  DPDFObject* object;  // the object stream
  uint32_t n, first;
  uint32_t counted = 0;  // what it adds to the objects in flight
  DSizedMemoryBlock encoded, decoded;
  DResult result = 0;
  DVector<DocParser::ObjStmEntry> entries;
  DVector<ValueCell> values;   // by entry: what was read, or nothing
  DVector<DResult> codes;      // by entry: the read's result
  DVector<RefList> lists{-2};  // by entry: what it refers to
};

// Values let go of, freed on the pool: they belong to no object any more.
struct ObjectPrefetch::Garbage final : DThreadPool::Job {
  Garbage() : values(-2), lists(-2) {}
  ~Garbage() override {
    Run();
    values.Free();
    lists.Free();
  }
  // Takes a list of references to free; false when there is no room.
  bool Take(DPDFObject** list) { return lists.Append(list) >= 0; }
  // Takes v's value (v is left empty); false when there is no room.
  bool Take(DPDFVariant& v) {
    ValueCell cell{};
    if (values.Append(cell) < 0) return false;
    values[values.count - 1].Fill(v);
    return true;
  }
  void Run() override {
    for (ValueCell& c : values) c.Clear();
    values.Clear();
    for (DPDFObject** list : lists) FreeList(list);
    lists.Clear();
  }
  DVector<ValueCell> values;
  DVector<DPDFObject**> lists;
};

ObjectPrefetch::ObjectPrefetch(DocParser& parser, DThreadPool& pool)
    : parser_(parser),
      pool_(pool),
      table_(-2),
      slots_(-2),
      tasks_(-2),
      streams_(-2),
      freeing_(-2),
      waiting_(-2) {
  DSIO* io = parser.io;
  DPDFDocument* doc = parser.doc;
  if (!io || !doc || parser.encrypt || parser.prefetch || io->GetType() != dsioFile) return;
  if (io->dataEnd <= 0 || io->dataEnd > (int64_t)UINT32_MAX) return;
  if (slots_.Reserve(doc->objects.count) < 0 || streams_.Reserve(doc->objects.count) < 0 ||
      table_.Reserve(doc->objects.count) < 0) {
    return;
  }
  for (uint32_t i = 0; i < doc->objects.count; ++i) {
    slots_.Append(Slot{});
    streams_.Append(nullptr);
    table_.Append(doc->objects[i]);
  }
  int64_t status = 0;
  base_ = io->GetReadBuffer(dsioFromStart, 0, (uint32_t)io->dataEnd, &status);
  if (!base_) return;
  size_ = io->dataEnd;
  window_ = io->GetAvaibleSize();
  parser.prefetch = this;
}

ObjectPrefetch::~ObjectPrefetch() {
  if (parser_.prefetch == this) parser_.prefetch = nullptr;
  // Every task is done before anything they read goes (the table copy).
  for (Task* task : tasks_) pool_.Wait(task);
  for (StreamTask* task : streams_) {
    if (task) pool_.Wait(task);
  }
  for (Garbage* g : freeing_) pool_.Wait(g);
  for (Task* task : tasks_) delete task;
  tasks_.Free();
  delete filling_;
  for (StreamTask* task : streams_) delete task;
  streams_.Free();
  for (Garbage* g : freeing_) delete g;
  freeing_.Free();
  delete garbage_;
  for (Slot& slot : slots_) FreeList(slot.refs);
  slots_.Free();
  waiting_.Free();
  table_.Free();
}

ObjectPrefetch::Garbage* ObjectPrefetch::GarbageBatch() {
  if (!garbage_) {
    // Past the window the oldest batch is waited for and reused.
    if (freeing_.count >= ostrel_limit::kPrefetchFreeBatches) {
      garbage_ = freeing_[0];
      freeing_.RemoveAt(0);
      pool_.Wait(garbage_);
    } else {
      garbage_ = new (std::nothrow) Garbage();
    }
  }
  return garbage_;
}

void ObjectPrefetch::LetGo(DPDFObject* object) {
  DPDFVariant& v = object->value;
  const uint32_t n = object->number;
  // The list of references goes with the value: made on a worker, freed
  // on one.
  DPDFObject** list = nullptr;
  if (n > 0 && n < slots_.count) {
    list = slots_[n].refs;
    slots_[n].refs = nullptr;
    DropReferences(n);
  }
  // A stream's dictionary goes too: the stream, deleted here, only points
  // at it.
  const bool value = object->loadState == DPDFObject::lsLoaded && !object->attachment &&
                     (v.type == vtArray || v.type == vtDictionary);
  Garbage* g = base_ && (value || list) ? GarbageBatch() : nullptr;
  if (value && g) g->Take(v);
  if (list && !(g && g->Take(list))) FreeList(list);
  if (g && g->values.count + g->lists.count >= ostrel_limit::kPrefetchValuesPerFree &&
      freeing_.Append(g) >= 0) {
    pool_.Submit(g);
    garbage_ = nullptr;
  }
  object->Revert();
}

void ObjectPrefetch::Ask(DPDFObject* object) {
  if (!base_ || !object) return;
  if (inFlight_ >= ostrel_limit::kPrefetchObjectsInFlight || waitingHead_ < waiting_.count) {
    if (object->loadState == DPDFObject::lsNotLoaded) waiting_.Append(object);
    return;
  }
  AskNow(object);
}

void ObjectPrefetch::Refill() {
  // A task's worth at a time, so that taking one object does not start a
  // task of one.
  const uint32_t cap = ostrel_limit::kPrefetchObjectsInFlight;
  if (waitingHead_ >= waiting_.count || inFlight_ + ostrel_limit::kPrefetchObjectsPerTask > cap)
    return;
  while (waitingHead_ < waiting_.count && inFlight_ < cap) AskNow(waiting_[waitingHead_++]);
  if (waitingHead_ == waiting_.count) {
    waiting_.Clear();
    waitingHead_ = 0;
  } else if (waitingHead_ >= waiting_.count / 2) {
    const uint32_t rest = waiting_.count - waitingHead_;
    mki_MoveMemory(waiting_.start, waiting_.start + waitingHead_,
                   (size_t)rest * sizeof(DPDFObject*));
    waiting_.count = rest;
    waiting_.usedEnd = waiting_.start + rest;
    waitingHead_ = 0;
  }
}

void ObjectPrefetch::AskNow(DPDFObject* object) {
  const uint32_t n = object->number;
  if (n == 0 || n >= slots_.count || slots_[n].task) return;
  if (object->loadState != DPDFObject::lsNotLoaded) return;
  if (object->inObjStream == 1) return AskStream(object);
  if (object->inObjStream != 0) return;
  if (object->location <= 0 || object->location >= size_) return;
  if (!filling_) {
    if (tasks_.Reserve((uint64_t)tasks_.count + 1) < 0) return;
    filling_ = new (std::nothrow) Task(parser_, table_, base_, size_, window_);
    if (!filling_) return;
    if (filling_->items.Reserve(ostrel_limit::kPrefetchObjectsPerTask) < 0) {
      delete filling_;
      filling_ = nullptr;
      return;
    }
  }
  Task::Item item;
  item.object = object;
  item.number = n;
  item.offset = object->location;
  if (filling_->items.Append(item) < 0) return;
  slots_[n] = Slot{filling_, filling_->items.count - 1};
  ++filling_->open;
  ++inFlight_;
  if (filling_->items.count >= ostrel_limit::kPrefetchObjectsPerTask) Submit();
}

void ObjectPrefetch::Flush() {
  Refill();
  Submit();
}

void ObjectPrefetch::Submit() {
  if (!filling_) return;
  tasks_.Append(filling_);  // room made when the task was begun
  pool_.Submit(filling_);
  filling_ = nullptr;
}

void ObjectPrefetch::Release(Task* task) {
  if (--task->open != 0) return;
  for (uint32_t i = 0; i < tasks_.count; ++i) {
    if (tasks_[i] != task) continue;
    pool_.Wait(task);
    tasks_.RemoveAt(i);
    delete task;
    return;
  }
}

bool ObjectPrefetch::Take(DPDFObject* object) {
  const uint32_t n = object ? object->number : 0;
  if (n == 0 || n >= slots_.count || !slots_[n].task) return false;
  Slot slot = slots_[n];
  slots_[n].task = nullptr;
  slots_[n].index = 0;
  --inFlight_;
  if (slot.task == filling_) Submit();
  pool_.Wait(slot.task);
  Task::Item item = slot.task->items[slot.index];  // the task may go below
  slot.task->items[slot.index].value.has = false;  // the copy owns it now
  slot.task->items[slot.index].refs = RefList{};
  // The table may have moved the object since it was asked for, or grown
  // (a repair): references were linked against it as it was.
  const bool same = item.value.has && item.object == object && object->inObjStream == 0 &&
                    object->location == item.offset && TableAsCopied();
  Release(slot.task);
  if (!same) {
    item.value.Clear();
    FreeList(item.refs.targets);
    return false;
  }
  Adopt(object, item.value.v(), item.refs.targets, item.refs.count, item.refs.whole);
  item.value.Clear();
  object->loadState = DPDFObject::lsLoaded;
  ++taken_;
  if (item.streamData >= 0) {
    DResult r = parser_.ParseToStreamObject(object, parser_.io, item.streamData, item.number,
                                            item.generation, item.checkedLength);
    if (r < 0) {
      // The ordinary load reads it again and fails as it would have.
      delete object->stream;
      object->stream = nullptr;
      object->value.Empty();
      return false;
    }
  }
  return true;
}

void ObjectPrefetch::AskStream(DPDFObject* object) {
  const uint32_t sn = (uint32_t)object->location;
  DPDFDocument* doc = parser_.doc;
  if (sn == 0 || sn >= streams_.count || streams_[sn]) return;
  // The stream object itself is loaded here, as the first load of one of
  // its objects would load it.
  DPDFObject* so = nullptr;
  if (doc->GetObjectByIndex(so, sn, 1) < 0 || !so || !so->stream) return;
  uint32_t n = 0, first = 0;
  if (DocParser::ObjStreamShape(so->GetDict(), n, first) < 0) return;
  auto* task = new (std::nothrow) StreamTask(parser_, table_, so, n, first);
  if (!task) return;
  bool decodable = false;
  if (task->encoded.Create(0, -2) < 0 || task->decoded.Create(0, -2) < 0 ||
      so->stream->CopyEncodedData(&task->encoded, decodable) < 0 || !decodable) {
    delete task;
    return;
  }
  streams_[sn] = task;
  task->counted =
      n < ostrel_limit::kPrefetchObjectsInFlight ? n : ostrel_limit::kPrefetchObjectsInFlight;
  inFlight_ += task->counted;
  pool_.Submit(task);
}

ObjectPrefetch::StreamTask* ObjectPrefetch::FinishStream(uint32_t number) {
  if (number >= streams_.count || !streams_[number]) return nullptr;
  StreamTask* task = streams_[number];
  streams_[number] = nullptr;
  pool_.Wait(task);
  inFlight_ -= task->counted;
  return task;
}

void ObjectPrefetch::Drop(uint32_t number) { delete FinishStream(number); }

void ObjectPrefetch::Settle(uint32_t number) {
  if (number < streams_.count && streams_[number]) pool_.Wait(streams_[number]);
}

bool ObjectPrefetch::TakeFromStream(uint32_t number, DPDFObject* requester, DResult& result,
                                    bool& filled) {
  StreamTask* task = FinishStream(number);
  if (!task) return false;
  DPDFObject* so = nullptr;
  if (task->result != 0 || !TableAsCopied() || parser_.doc->GetObjectByIndex(so, number, 0) < 0 ||
      so != task->object || !so->stream) {
    delete task;
    return false;
  }
  bool complete = true;
  result = parser_.LoadObjStreamMembers(
      number, task->entries, requester, filled, complete, [&](uint32_t i, DPDFObject*& target) {
        ValueCell& value = task->values[i];
        if (!value.has) return task->codes[i];
        RefList& list = task->lists[i];
        Adopt(target, value.v(), list.targets, list.count, list.whole);
        value.Clear();
        ++taken_;
        return (DResult)0;
      });
  if (result >= 0 && complete && filled) so->stream->RevertToOriginal();
  delete task;
  return true;
}

bool ObjectPrefetch::TableAsCopied() const {
  const DVector<DPDFObject*>& now = parser_.doc->objects;
  return now.count == table_.count;
}

namespace {

// What ReferencesOf checks the value against: replaced, it is another.
const void* ContainerOf(const DPDFVariant& v) {
  if (v.type == vtDictionary) return v.dictValue;
  if (v.type == vtArray) return v.arrayValue;
  return nullptr;
}

}  // namespace

void ObjectPrefetch::Adopt(DPDFObject* object, DPDFVariant& value, DPDFObject**& targets,
                           uint32_t count, bool whole) {
  // As a load on this thread leaves it: the value read, nothing else.
  object->doc = parser_.doc;
  delete object->stream;
  object->stream = nullptr;
  delete object->attachment;
  object->attachment = nullptr;
  object->value.Empty();
  object->value.SwapWith(&value);
  const uint32_t n = object->number;
  const void* of = whole ? ContainerOf(object->value) : nullptr;
  if (n == 0 || n >= slots_.count || !of) {
    FreeList(targets);
    targets = nullptr;
    return;
  }
  DropReferences(n);
  slots_[n].refs = targets;
  slots_[n].refCount = count;
  slots_[n].refsOf = of;
  targets = nullptr;
}

void ObjectPrefetch::DropReferences(uint32_t number) {
  if (number == 0 || number >= slots_.count) return;
  Slot& slot = slots_[number];
  FreeList(slot.refs);
  slot.refs = nullptr;
  slot.refCount = 0;
  slot.refsOf = nullptr;
}

bool ObjectPrefetch::ReferencesOf(const DPDFObject* object, DPDFObject* const*& targets,
                                  uint32_t& count) const {
  const uint32_t n = object ? object->number : 0;
  if (n == 0 || n >= slots_.count || n >= table_.count || table_[n] != object) return false;
  const Slot& slot = slots_[n];
  if (!slot.refsOf || object->loadState != DPDFObject::lsLoaded || object->stream ||
      slot.refsOf != ContainerOf(object->value)) {
    return false;
  }
  targets = slot.refs;
  count = slot.refCount;
  return true;
}

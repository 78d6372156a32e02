// ObjectPrefetch: objects read ahead of their load on a pool of threads.
//
// Whoever is about to load many objects in a known order (the writers,
// level by level) names them with Ask; tasks on the pool read each one
// from the file with a lexer of their own into a value that belongs to no
// document, its references linked against a copy of the table made at the
// start (objects never move and the table only grows; once it has grown,
// what was read ahead is dropped). When the document's thread then loads
// such an object, DocParser::ParseObject takes the value read ahead
// (waiting for its task, or running it there if no thread has begun it)
// and is done: the object is the one a load on that thread alone would
// have made. Anything but a
// plain success (no object at the offset, an error) is left to the
// ordinary load, which then behaves as ever. Of a stream the tasks read
// the dictionary; the document's thread sets up its data as a load does.
//
// An object in an object stream is read with the whole stream, as a load
// reads it: a task decodes a copy of the stream's data and reads every
// object it holds. Only unencrypted files read through a DFileStream
// (whose bytes stay where they are) are read ahead; otherwise Enabled is
// false and Ask does nothing. While an object stream's task runs, its
// chain is the task's: the document's thread leaves that stream alone
// (ParseObjStreamFor drops the task first). Memory: what was read ahead and
// not yet taken, at most kPrefetchObjectsInFlight objects; objects asked
// for past that wait in line (a pointer each) and go to the pool as those
// ahead of them are taken.
//
// Threads: every member is the document's thread's; tasks touch only their
// own storage and the file's bytes. The prefetch sets parser.prefetch for
// its lifetime; the document and its reader must outlive it.
#pragma once

#include <cstdint>

#include "platform/runtime/d_vector.h"
#include "platform/runtime/ostrel_api.h"

class DPDFObject;
class DPDFVariant;
class DThreadPool;
class DocParser;
class SyntaxParser;

// How a read off the document went (DocParser::ReadObjectAt's detached
// form): the lexer it reads with, and of a stream where its data begins
// and the header, for the document's thread to finish the stream with.
struct DetachedRead {
  SyntaxParser* lex = nullptr;
  int64_t streamData = -1;
  int64_t number = 0;
  int64_t generation = 0;
  int64_t checkedLength = -1;  // a direct /Length that "endstream" follows
};

class OSTREL_API ObjectPrefetch {
 public:
  ObjectPrefetch(DocParser& parser, DThreadPool& pool);
  ObjectPrefetch(const ObjectPrefetch&) = delete;
  ObjectPrefetch& operator=(const ObjectPrefetch&) = delete;
  // Waits for the tasks running; what was not taken is dropped.
  ~ObjectPrefetch();

  bool Enabled() const { return base_ != nullptr; }
  // Queues an object the caller will load soon, in the order it will.
  // Loaded objects, objects in object streams and objects asked for
  // already are left out.
  void Ask(DPDFObject* object);
  // Starts the objects asked for but not yet handed to the pool, and as
  // many waiting in line as there is room for (the caller calls it as it
  // goes: taking an object makes room but starts nothing).
  void Flush();
  // From the load of object: true when it was read ahead and now holds
  // that value (loaded); false when the caller must read it.
  bool Take(DPDFObject* object);
  // From the load of requester, which object stream number holds: true
  // when that stream was read ahead, and its objects are now loaded as
  // DocParser::ParseObjStreamFor loads them (result and filled as it
  // gives them); false when the caller must read the stream.
  bool TakeFromStream(uint32_t number, DPDFObject* requester, DResult& result, bool& filled);
  // Waits for the task reading object stream number, if any, and drops it.
  void Drop(uint32_t number);
  // Waits for the task reading object stream number, if any, and keeps
  // what it read: the stream itself is the caller's again (to decode its
  // data, say) while its objects still load from what was read.
  void Settle(uint32_t number);
  // Reverts a loaded object as DPDFObject::Revert does, its value freed on
  // the pool (a writer lets go of what it has written).
  void LetGo(DPDFObject* object);
  // Objects loaded from what was read ahead so far.
  uint32_t Taken() const { return taken_; }
  // Of a dictionary or an array loaded from what was read ahead, not a
  // stream's and its value not replaced since: the objects its references
  // lead to (null for none), every one in the order a depth-first walk of
  // the value meets them, found by the task that read it, so that a walk
  // need not visit the value again. Valid until the object is let go.
  bool ReferencesOf(const DPDFObject* object, DPDFObject* const*& targets, uint32_t& count) const;

 private:
  struct Task;
  struct StreamTask;
  struct Garbage;
  struct Slot {
    Task* task = nullptr;
    uint32_t index = 0;
    uint32_t refCount = 0;
    DPDFObject** refs = nullptr;   // ReferencesOf's list, while refsOf is
    const void* refsOf = nullptr;  // the container of the value it was found in
  };
  void AskNow(DPDFObject* object);
  void AskStream(DPDFObject* object);
  // Hands objects waiting in line on while there is room.
  void Refill();
  void Submit();
  // The task reading object stream number, waited for and no longer the
  // prefetch's (null when there is none).
  StreamTask* FinishStream(uint32_t number);
  void Release(Task* task);
  // Moves what a task read (its references linked) into object, and the
  // list of what it refers to (targets, when whole) into its slot.
  void Adopt(DPDFObject* object, DPDFVariant& value, DPDFObject**& targets, uint32_t count,
             bool whole);
  void DropReferences(uint32_t number);
  // The batch filling with values let go (a new one, or the oldest reused).
  Garbage* GarbageBatch();
  // False once the table has grown since the tasks' copy was made.
  bool TableAsCopied() const;

  DocParser& parser_;
  DThreadPool& pool_;
  const uint8_t* base_ = nullptr;  // the file's bytes
  int64_t size_ = 0;
  uint32_t window_ = 0;           // the file's preferred read window
  DVector<DPDFObject*> table_;    // the table when made: tasks link against it
  DVector<Slot> slots_;           // by object number
  Task* filling_ = nullptr;       // asked for, not yet submitted
  DVector<Task*> tasks_;          // submitted, oldest first
  DVector<StreamTask*> streams_;  // by object stream number: its task
  Garbage* garbage_ = nullptr;    // values let go, not yet handed to the pool
  DVector<Garbage*> freeing_;     // handed to the pool, oldest first
  uint32_t inFlight_ = 0;         // objects asked for and not yet taken
  uint32_t taken_ = 0;
  DVector<DPDFObject*> waiting_;  // asked for past the window, in order
  uint32_t waitingHead_ = 0;      // the first of waiting_ not yet handed on
};

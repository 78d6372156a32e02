// PDFWriter15: writes a whole document as a PDF 1.5 file: every object
// without stream data goes into Flate-compressed object streams of at most
// 96 objects, and the file ends with a Flate-compressed cross-reference
// stream. Numbering and serialisation are PDFWriter's (breadth-first from
// the catalog). With encryption the catalog is a top-level object right
// after the encryption dictionary, and object streams are encrypted as
// streams.
//
// Unlike PDFWriter14 this writer does not clear marks: every object
// reachable from the trailer must carry mark 0 when WriteDocument starts (a
// freshly read document, or after idClener). A stale number makes the
// write fail with kMissingItem.
//
// The scratch streams hold one object stream's text at a time; they are
// the writer's during WriteDocument and released on every path.
//
// With threads above 1 the object streams are made (the text of their
// objects, whose references the calling thread numbers as it meets them)
// and compressed on a pool of that many threads while the next ones fill;
// each is written when its turn comes, so the file is byte for byte the
// one a single thread writes. An object stream's objects are let go when
// it is written.
// Bytes written at top level behind an object stream still compressing
// are held in memory until it is written: at most
// kObjStmsInFlightPerThread object streams per thread and, past
// kHeldOutputBytes of held bytes, the oldest is waited for. Among them, a
// stream object of the input file, unencrypted, has its whole text made on
// the pool as well (its references numbered here, in order). The pool is
// the writer's during WriteDocument; it also reads ahead the objects the
// next level of the walk will load.
//
// Members and virtual slots are in the order of the binary interface. Do
// not reorder members; `threads` and `pipeline` come last.
#pragma once

#include <cstdint>

#include "platform/runtime/d_vector.h"
#include "writer/pdf_writer.h"

class OSTREL_API PDFWriter15 : public PDFWriter {
 public:
  int32_t keySet;               // 1 while BeginStream's stream key is in force
  uint32_t xrefOffset;          // offset of the cross-reference stream
  int32_t objStmNum;            // the object stream being filled; 0: none open
  uint32_t objStmCount;         // objects placed in it (its N)
  DVector<uint8_t> xrefTypes;   // by number: 1 top level, 2 packed; 0xFF not begun
  DVector<uint32_t> xrefIndex;  // by number: index in its object stream
  DSIO* objData;                // text of the open object stream's objects
  DSIO* objHeader;              // its number/offset pairs; then the xref rows
  DSIO* mainIO;                 // where top-level objects go: the file, or bytes held

  PDFWriter15();
  ~PDFWriter15() override;

  // As PDFWriter14's, growing xrefTypes and xrefIndex along.
  DResult AllocID(int32_t& number) override;
  // flags bit 0: stream data; bit 2: top level anyway. Other objects are
  // packed into the open object stream (a full one is written out first).
  DResult BeginObject(int32_t number, uint32_t flags) override;
  DResult EndObject() override;
  DResult BeginStream() override;
  // Failures as PDFWriter14's (V 4 handlers are written with their crypt
  // filters), plus kMissingItem for stale marks.
  DResult WriteDocument(DPDFDocument* document, DSIO* output) override;

  // Threads compressing object streams, the caller's included; set before
  // WriteDocument. 1 (the default) starts no thread.
  uint32_t threads;

 private:
  struct Pipeline;
  Pipeline* pipeline;  // while WriteDocument runs with threads > 1

  // With the pool, a packed object is numbered and its references numbered
  // and queued here; its text is made with its object stream's on the
  // pool. 0: not taken (no pool, or BeginObject's case);
  // ostrel_writer::kPackedLater: taken.
  DResult PackLater(DPDFObject& object);
  // number was given out and its object not begun yet.
  bool NotBegun(int32_t number) const;
  // The same for a stream object written behind an object stream in
  // flight, unencrypted, with data of the input file (source, from start,
  // length bytes; its dictionary synchronised): its whole text is made on
  // the pool.
  DResult StreamLater(DPDFObject& object, DSIO* source, int64_t start, int64_t length);
  friend DResult WriteIndirectObject(DPDFObject& object, PDFWriter& writer);
  // Writes out what the pool has finished, waiting for the oldest while
  // too many bytes are held behind it.
  DResult FlushFinished();
  // Gives object number a place in the open object stream (a full one is
  // closed first).
  DResult PlacePacked(int32_t number);
  DResult CloseObjStream();
  DResult EmitObjStream(int32_t number, uint32_t count, int64_t first, DSIO* packed);
  // Writes the oldest object stream in flight and the bytes held behind
  // it; wait false: only when its compression is done. done: false when
  // nothing was written.
  DResult FlushOldest(bool wait, bool& done);
  DResult FlushAll();
  void Init(DPDFDocument* document, DSIO* output);
  void ReleaseScratch();
  DResult CreateScratch();
  DResult CreateObjStream();
  DResult WriteCatalog(DPDFObject* catalog);
  DResult WriteBody(DPDFDictionary* trailer);
  DResult WriteXrefObjAndFinish(DPDFDictionary* trailer);
};

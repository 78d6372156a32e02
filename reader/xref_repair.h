// XRefRepair: opening files whose cross-reference data is damaged. A host
// that wants damaged files read rather than rejected makes one and points
// DocParser::repair at it before ParseDocument; without one the reader
// keeps to the strict behaviour and its result codes.
//
// What it does, cheapest first:
// - a section that startxref misses by a few bytes is looked for near the
//   value it gives (the incremental revisions stay as they are);
// - an object whose offset does not lead to its header is looked for near
//   that offset;
// - otherwise the whole file is scanned once for object headers, stream
//   data, trailers and cross-reference streams, and the table is built from
//   what was found: the last definition of a number wins (later bytes are
//   later updates), the objects of every object stream found are indexed,
//   /Root (or an object of /Type /Catalog), /Info, /Encrypt and /ID come
//   from the trailers found, newest first.
// Each repair adds an entry to `entries`.
//
// The scan reads through the source's windows (no copy of the file), in
// time linear in its size; memory grows with the number of objects found.
//
// Ownership and lifetime: the host owns it; it must outlive every load
// through the reader it is attached to (objects load lazily and may be
// repaired then). One reader at a time.
#pragma once

#include <cstdint>

#include "platform/runtime/d_vector.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class DocParser;
class DPDFObject;
struct XRefScan;

// One repair: what was done, where, and to which object.
struct XRefRepairEntry {
  int32_t kind;     // an XRefRepair::rk value
  int64_t offset;   // where the repaired data was found; -1 for the whole file
  uint32_t object;  // the object concerned; 0 for the whole table
};

class OSTREL_API XRefRepair {
 public:
  OSTREL_ALLOC_OPERATORS

  enum : int32_t {
    rkSectionFound = 1,     // startxref missed its section, found at offset
    rkRebuiltByScan = 2,    // the table rebuilt from a scan of the whole file
    rkOffsetCorrected = 3,  // an object's header found at offset, not where the table said
    rkCatalogFound = 4,     // no usable /Root: the catalog is the object of /Type /Catalog
  };

  DVector<XRefRepairEntry> entries;  // in the order the repairs were made

  XRefRepair();
  XRefRepair(const XRefRepair&) = delete;
  XRefRepair& operator=(const XRefRepair&) = delete;
  ~XRefRepair();

  bool Repaired() const { return entries.count != 0; }
  // Entries of that kind.
  uint32_t Count(int32_t kind) const;
  // Loads every object of the reader's table that is not loaded yet and
  // counts those that fail: what the repairs could not save.
  uint32_t CountUnreadable(DocParser& reader);

  // ---- Called by DocParser ----

  // The cross-reference data could not be read (`failure`): finds the
  // section near startxref, or rebuilds the table by scanning. 0 when the
  // table and trailer are usable; else `failure`, or kOutOfMemory.
  DResult Rebuild(DocParser& reader, DResult failure);
  // Before the catalog is fetched, once decryption is set up: indexes the
  // object streams of a rebuilt table and finds the catalog when /Root does
  // not lead to one.
  DResult Complete(DocParser& reader);
  // obj (not loaded) failed to load with `failure`: looks for its header
  // near its offset, then in a scan of the file, and loads it from there.
  DResult RetryObject(DocParser& reader, DPDFObject* obj, DResult failure);

 private:
  DResult Scan(DocParser& reader);
  DResult IndexObjectStreams(DocParser& reader);
  DResult FindSection(DocParser& reader);
  DResult FindCatalog(DocParser& reader);
  DResult Note(int32_t kind, int64_t offset, uint32_t object);

  XRefScan* scan_;           // owned; made by the first scan
  DVector<uint32_t> busy_;   // objects being retried (their loads may nest)
  int rebuilt_;              // the table came from the scan
  uint32_t nearbySearches_;  // objects looked for near their offsets so far
};

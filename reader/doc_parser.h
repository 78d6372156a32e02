// DocParser: the document reader. It binds a source DSIO to a DPDFDocument,
// reads the cross-reference data (classic tables, cross-reference streams,
// hybrid files, /Prev chains), sets up the standard security handler,
// fetches the catalog, and from then on loads objects on demand
// (DPDFObject::PreParse comes back here). By default a file whose
// cross-reference data cannot be read as it stands is rejected; a host
// that sets `repair` has it rebuilt instead (reader/xref_repair.h).
//
// Ownership and lifetime: the host owns the reader, the document and the
// source stream. The reader must live as long as the document's objects are
// used (they load through it and keep pointers into the source); destroying
// it destroys every object of the document's table, so it goes before the
// document. One thread at a time.
//
// Reading an encrypted file: ParseDocument answers kDocumentEncrypted when
// the empty password is refused; then CheckPassword with the password and
// ParseDoc again.
//
// The data members and their order are part of the binary interface; hosts
// read them directly. Do not reorder them; the switches beyond the
// specified reader, decryptAES, repair and prefetch, come last.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/runtime/d_vector.h"
#include "platform/runtime/dsio.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"
#include "reader/trailer.h"
#include "streams/decode_params.h"

class DPDFArray;
class DPDFDictionary;
class DPDFDocument;
class DPDFObject;
class DPDFStream;
class DPDFString;
class DPDFVariant;
class Encrypt;
struct DetachedRead;
class SyntaxParser;
class ObjectPrefetch;
class XRefRepair;

class OSTREL_API DocParser {
 public:
  OSTREL_ALLOC_OPERATORS

  // readState values.
  enum : int32_t {
    rsStart = 0,         // set by ParseDocument; a completed read stays here unless markRead
    rsRead = 1,          // read completed with markRead set
    rsNeedPassword = 2,  // the empty password was refused
    rsAlreadyRead = 4,   // refused by ParseDoc and CheckPassword; never set by the library
  };

  DSIO* io;              // the source; not owned (ReleaseIO forgets it)
  Trailer trailer;       // values collected from the trailers
  SyntaxParser* syntax;  // owned; made by the first ParseDocument, then reused
  Encrypt* encrypt;      // owned; the security handler of an encrypted file
  int32_t readState;
  int markRead;       // non-zero: a completed read sets readState to rsRead
  DPDFDocument* doc;  // the document being filled; not owned
  // Non-zero: AES-encrypted strings and streams are decrypted. Off by
  // default, when they stay encrypted and their data fails to decode with
  // kNoPasswordSet. Set before ParseDocument (the password check).
  int32_t decryptAES;
  // Null (the default): damaged cross-reference data is rejected with the
  // codes below. Set by the host before ParseDocument: damaged data is
  // repaired instead, and each repair is entered in it. Not owned; it must
  // outlive every load through this reader.
  XRefRepair* repair;
  // Null (the default): every object is read when it is loaded. While set,
  // loads take what it read ahead on other threads (reader/object_prefetch.h;
  // it sets and clears this itself).
  ObjectPrefetch* prefetch;

  DocParser();
  DocParser(const DocParser&) = delete;
  DocParser& operator=(const DocParser&) = delete;
  // Destroys every object of the document's table (one progress tick per
  // slot, not cancellable; the slots become null), the lexer and the
  // handler. The document survives and no longer refers to this reader.
  // The document and its progress callback must still be alive here.
  ~DocParser();

  // ---- The whole read ----

  // Binds io and doc (doc->parser := this) and reads: cross-reference data,
  // security handler and empty password, trailer references, catalog.
  // flags has no effect. kBadArgument for a null io or doc; otherwise as
  // ParseDoc.
  // Neither is owned: io must stay open while the reader lives (objects not
  // loaded yet and undecoded stream data are read from it).
  DResult ParseDocument(DSIO* io, DPDFDocument* doc, uint32_t flags);
  // Continues the read from readState: the full read, or (rsNeedPassword)
  // the end of it once a password has been accepted. kIONotInitialized
  // without io; kDocumentEncrypted while no password is accepted;
  // kNoRoot when the trailer names no catalog.
  DResult ParseDoc();
  // Checks a password with the handler; does not continue the read.
  // kDocNotRead2 before a read, kDocAlreadyRead in rsAlreadyRead,
  // kDocumentNotEncrypted without a handler; else the handler's verdict
  // (1 user, 2 owner, 3 both; kWrongPassword).
  DResult CheckPassword(const uint8_t* password, uint32_t length);
  // Makes the handler from the encryption dictionary named by the trailer.
  DResult ParseEncryptDictionary();
  // The minor digit of the PDF version: the catalog's /Version, else the
  // %PDF-x.y header in the first 1024 bytes, else 0.
  DResult RetriveSpecVersion(uint32_t& minor);

  DPDFDocument* GetRoot() const { return doc; }
  DSIO* GetIO() const { return io; }
  // Forgets io (the host takes it back); objects not loaded yet can then no
  // longer be read.
  void ReleaseIO() { io = nullptr; }

  // ---- Cross-reference data ----

  // The value after the last "startxref" in the last `window` bytes (below
  // 10 or above 8192: 8192) that is followed by an integer.
  // kXrefNotFound when there is none.
  DResult FindXrefOffset(int64_t& offset, uint32_t window);
  // Reads the section at offset and every older one through /Prev (an
  // offset already read ends the chain), growing the object table (the
  // newest definition of an object wins) and merging the trailers into the
  // document's (the newest value of a key wins).
  DResult ParseXRef(int64_t offset);
  // Applies a decoded cross-reference stream to the table: /Index pairs
  // (default 0 and the stream's own /Size, else the trailer's), /W widths.
  // Entries defined by a section read earlier are kept; data shorter than
  // the entries gives the entries it holds. kInvalidXref for malformed
  // /Index or /W.
  DResult ParseXRef15Chunk(DPDFDictionary* dict, DPDFStream* stream);
  // Applies the cross-reference stream named by the trailer's /XRefStm, if
  // any, and removes /XRefStm from this dictionary. Its failure is the
  // read's: the objects it places in object streams would be lost.
  DResult ParseHybridDoc(DPDFDictionary* trailerDict);

  // ---- Objects ----

  // Loads one object of the table from its offset or from its object
  // stream. Loaded: 0. An entry that leads to no object (no header of this
  // object at its offset, an object stream that does not hold it) is taken
  // as free: the object loads as null. On failure the object stays not
  // loaded, so a later access tries again.
  DResult ParseObject(DPDFObject* obj);
  // Reads one object's value (and stream) from [offset, offset + length) of
  // io (null: the source; a negative length: to the end) into obj, making
  // a new object when obj is null (destroyed again on failure). withHeader:
  // the range starts with "n g obj".
  DResult ParseToDPDFObject(DPDFObject*& obj, DSIO* io, int64_t offset, int32_t length,
                            int withHeader);
  // Gives obj (whose value is the stream dictionary) its DPDFStream with
  // the data at dataOffset: its length, the filter chain, and for an
  // encrypted file the object key. The length is /Length (followed through
  // references) when "endstream" follows it; otherwise the data ends at the
  // first "endstream" within ostrel_limit::kMaxStreamEndSearch bytes (then
  // /Length is replaced by what was found). kInvalidObjectStructure when
  // neither gives a length. checkedLength: a /Length already found to be
  // followed by "endstream" in these bytes (ObjectPrefetch), not read again.
  DResult ParseToStreamObject(DPDFObject* obj, DSIO* io, int64_t dataOffset, int64_t number,
                              int64_t generation, int64_t checkedLength = -1);
  // Loads every object that the object stream `number` holds and that the
  // table places in it, unless already loaded.
  DResult ParseObjStream(uint32_t number);

  // ---- Filter chains (the logic lives with the streams) ----

  FilterType FTfromString(const DPDFString* name);
  DResult ParseDecodeParams(DVector<DecodeParams>& chain, DPDFVariant* value);
  DResult ParseOneDecodeParm(DecodeParams& entry, DPDFDictionary* dict);

 private:
  friend class XRefRepair;      // rebuilds the table and trailer through these
  friend class ObjectPrefetch;  // reads objects detached through ReadObjectAt

  DResult ParseXRefChunk();
  DResult LoadDataToTrailer(DPDFDictionary* dict);
  DResult ResLinksInDictionary(DPDFDictionary* dict);
  DResult ResLinksInArray(DPDFArray* array);

  DResult FinishRead();
  DResult ReadXRefSection(int64_t offset);
  DResult ReadXRefStream(int64_t offset, int loadTrailer);
  DResult GrowTable(uint64_t size);
  DResult ReadStandardEntries(uint32_t first, uint32_t count, uint32_t& done);
  void SetClassicEntry(uint32_t number, int64_t location, uint16_t generation);
  DResult ApplyXRefEntries(const uint8_t* data, uint32_t entries, uint32_t first,
                           const uint32_t* widths);
  // An entry of an object stream: the object and its bytes after /First.
  struct ObjStmEntry {
    uint32_t number;
    uint32_t offset;
    uint32_t end;
  };
  DResult ParseObjStreamFor(uint32_t number, DPDFObject* requester, bool* filled);
  static DResult ObjStreamShape(DPDFDictionary* dict, uint32_t& n, uint32_t& first);
  static DResult ReadObjStreamEntries(DSIO* data, int64_t dataOffset, int64_t dataLength,
                                      uint32_t n, uint32_t first, DVector<ObjStmEntry>& entries);
  // Loads the objects the table places in stream number from its entries,
  // each value by read(entry index, object) as ParseToDPDFObject would.
  DResult LoadObjStreamMembers(uint32_t number, const DVector<ObjStmEntry>& entries,
                               DPDFObject* requester, bool& requesterFilled, bool& complete,
                               const std::function<DResult(uint32_t, DPDFObject*&)>& read);
  DResult ReadObjectAt(DPDFObject*& obj, DSIO* io, int64_t offset, int32_t length, int withHeader,
                       bool* noObject, DetachedRead* detached = nullptr);
  DResult ResolveLink(DPDFVariant* v);
  DResult SetStreamCrypt(DPDFStream* s, uint32_t number, uint32_t generation, int32_t lastCrypt);
  int64_t SourceEnd() const;
  // Drops what the search for "endstream" remembers of a source.
  static void ForgetStreamEnds();
};

// PDFWriter: the abstract base of the two document writers. It keeps the
// output stream, the new object numbers with the offset of each written
// object, the queue of numbered objects still to write and the encryption
// switches, and turns values of the object model into PDF syntax. The
// derived classes choose the layout: PDFWriter14 writes every object at top
// level and a classic cross-reference table, PDFWriter15 packs objects into
// object streams and ends with a cross-reference stream.
//
// Numbers live in the objects: while a writer runs, DPDFObject::mark holds
// the object's number in the file being written (0: none yet). Objects are
// numbered in the order they are met, so the file is a breadth-first walk
// from the first object written.
//
// Ownership: the writer owns pending's and offsets' storage, privateBuf and
// nameBuf; never doc, encrypt or the output DSIO. One thread at a time, one
// document at a time; writing changes the marks of the document's objects.
//
// Members and virtual slots are in the order of the binary interface. Do
// not reorder or add members.
#pragma once

#include <cstdint>

#include "objects/dpdf_object.h"
#include "platform/runtime/d_string.h"
#include "platform/runtime/d_vector.h"
#include "platform/runtime/dsio.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"
#include "security/encrypt.h"

class DPDFArray;
class DPDFDictionary;
class DPDFDocument;
class DPDFString;
class DPDFVariant;

class OSTREL_API PDFWriter {
 public:
  OSTREL_ALLOC_OPERATORS

  // Values of state; kept for the client, never read by the library.
  enum : int32_t {
    wsInObject = 1,
    wsInStream = 2,
    wsObjectDone = 4,
  };

  DVector<DPDFObject*> pending;  // numbered, not written yet, in the order met
  int32_t curObjNum;             // the object being written
  int32_t state;
  uint8_t* privateBuf;  // scratch for UTF-16 layout and encryption
  uint32_t privateBufSize;
  DString nameBuf;    // scratch text: escaped names, formatted numbers
  DPDFDocument* doc;  // the document being written
  Encrypt* encrypt;   // set by the client; null: not encrypted
  // Not owned; alive until WriteDocument returns. Not the reader's own
  // handler (objects loading during the write decrypt with it): a copy.
  int32_t cryptOn;             // 1 when encrypt is set (fixed by WriteDocument)
  uint32_t cryptFlags;         // bit 0: encrypt strings now; bit 1: stream data
  pdfEncryptMethod strMethod;  // emNone without a handler
  pdfEncryptMethod stmMethod;
  int32_t inlineDict;    // non-zero while a dictionary goes on one line
  DSIO* io;              // where bytes go now
  int32_t maxObjNum;     // highest number given out
  uint32_t curIsStream;  // flags of the last BeginObject (bit 0: stream data)
  // By new number: 0xFFFFFFFF until the object is begun, then its offset
  // (PDFWriter15: the number of the object stream holding a packed object).
  DVector<uint32_t> offsets;
  uint8_t fileID[16];  // written twice as the ID; the client's
  // Zeros unless set. To keep a file's /ID copy DocParser::trailer.id0.
  int32_t version;  // 0x14 for 1.4: major in bits 4-7, minor in 0-3

  PDFWriter();
  PDFWriter(const PDFWriter&) = delete;
  PDFWriter& operator=(const PDFWriter&) = delete;
  virtual ~PDFWriter();

  // Gives number its value when it is 0; keeps a number already given.
  virtual DResult AllocID(int32_t& number) = 0;  // 1
  // kAlreadyWritten for a number whose object was begun already.
  virtual DResult BeginObject(int32_t number, uint32_t flags) = 0;  // 2
  virtual DResult EndObject() = 0;                                  // 3
  virtual DResult BeginStream() = 0;                                // 4
  // Writes object (DPDFObject::Write), then every object queued meanwhile,
  // with one progress tick each. kCancelled when the callback says stop.
  virtual DResult WriteObject(DPDFObject* object);  // 5
  // Numbers and queues an object met through a reference, unless it has a
  // number already.
  virtual DResult PostWriteObject(DPDFObject* object);                      // 6
  virtual DResult WriteDocument(DPDFDocument* document, DSIO* output) = 0;  // 7

  // ---- Scratch buffer ----

  void ClearPrivateBuf();
  // Makes privateBuf at least n bytes (contents not kept). kOutOfMemory
  // leaves it empty.
  DResult EnsureSize(uint32_t n);

  // ---- Raw output (to io) ----

  // count copies of c.
  DResult Write(char c, uint32_t count);
  // len < 1: text is NUL-terminated (null or empty: nothing written).
  DResult Write(const char* text, int32_t len);
  // kMissingItem when the format produces nothing.
  DResult Writef(const char* format, ...) OSTREL_PRINTF(2, 3);
  // Fixed-point with precision decimals, trailing zeros and a bare point
  // removed; never an exponent.
  DResult WriteDouble(double value, uint32_t precision);
  // The precision the writers give a real: the fewest decimals with which
  // WriteDouble's text reads back as the same double (0 for whole numbers;
  // NaN is taken as 0 and an infinity as the largest double, as
  // WriteDouble does). So 0.5 is written "0.5" and 0.001845 "0.001845".
  static uint32_t RealPrecision(double value);
  // Upper-case hexadecimal digits, no brackets.
  DResult WriteHex(const unsigned char* bytes, uint32_t n);

  // ---- Tokens ----

  // A literal string; len <= 0 writes "()". Never encrypted.
  DResult QuoteString(const char* bytes, int32_t len);
  // A literal string, encrypted under the current object's key while
  // strings are being encrypted. len < 0: NUL-terminated.
  DResult WriteEncStr(const char* bytes, int32_t len);
  // UTF-16 text, written as FF FE and UTF-16LE (a leading FEFF or FFFE
  // unit is taken as the mark). len < 0: NUL-terminated.
  DResult WriteEncStr(const unsigned short* text, int32_t len);
  DResult WriteEncStr(const DPDFString& s);
  // "/" and the bytes with #xx escapes; a UTF-8 mark before pure ASCII is
  // dropped. len < 0: NUL-terminated.
  DResult WriteName(const char* bytes, int32_t len);
  // UTF-16 text as a UTF-8 name (with the mark unless pure ASCII).
  DResult WriteName(const unsigned short* text, int32_t len);
  DResult WriteName(const DPDFString& s);

  // ---- Values ----

  // Elements separated by one space; brackets non-zero adds "[" and "]".
  DResult WriteArray(DPDFArray* array, int brackets);
  // One entry per line, or on one line while inlineDict is set; values that
  // are dictionaries go on one line. brackets non-zero adds "<<" and ">>".
  // Entries whose value writes nothing (vtEmpty) are left out.
  DResult WriteDict(DPDFDictionary* dict, int brackets);
  // Any value; references number and queue their target, and a reference
  // to a free slot or to no object is written as null. kBadArgument for
  // null; kInvalidObjectStructure past the nesting limit.
  DResult WriteVariant(DPDFVariant* value);

  // Copies length bytes of source from start to io, encrypted under the
  // current object's key while stream data is being encrypted.
  DResult WriteStream(DSIO* source, int64_t start, int64_t length);

 protected:
  // Objects the writer reads for itself are let go once written, so that
  // rewriting a large file holds the objects in flight, not all of them.
  // Which objects were loaded before is noted when a document starts.
  void NoteLoadedObjects();
  void LetGo(DPDFObject* object);
  // The output position, or kNotSupported where a 32-bit offset cannot
  // hold it.
  DResult CurrentOffset(uint32_t& offset);
  // Writes the objects queued in pending, breadth-first, one tick each.
  DResult DrainPending();
  // One progress tick; false when the document's callback says stop.
  bool TickProgress();
  // Writes a reference's target number: "%d 0 R".
  DResult WriteReference(int32_t number);
  // "number 0 obj" and its line end.
  DResult WriteObjectHeader(int32_t number);
  // The integer with "%d" after saturating to 32 bits.
  DResult WriteInteger(int64_t value);
  // A real value as the writers write it: WriteDouble(value,
  // RealPrecision(value)).
  DResult WriteReal(double value);
  // Writes a dictionary whose references must not number anything new (the
  // trailer, after every object is written): a reference to an object that
  // is not in the file is written as null, which is what it reads as.
  DResult WriteSealedDict(DPDFDictionary* dict);
  // Numbers and queues what value refers to as WriteVariant would, writing
  // nothing: the numbers, in the order writing meets the references (0 for
  // one written as null), are appended to numbers. With
  // WriteNumberedValue the text of an object can be made apart from its
  // numbering, on another thread.
  DResult NumberReferences(DPDFVariant* value, DVector<int32_t>& numbers);
  // The same for the objects a value's references lead to, given in the
  // order writing meets them (ObjectPrefetch::ReferencesOf).
  DResult NumberObjects(DPDFObject* const* targets, uint32_t count, DVector<int32_t>& numbers);
  // An object's value as WriteIndirectObject writes it ("null" for one that
  // writes nothing), its references taking their numbers from next on.
  // Reads value and nothing else of the document, so that it may run while
  // the writer's thread goes on. kInvalidObjectStructure when the numbers
  // run out.
  DResult WriteNumberedValue(DPDFVariant* value, const int32_t*& next, const int32_t* end);

 private:
  DVector<uint8_t> loadedAtStart;  // by object number: 1 when loaded before writing
  struct References;               // how the value writers write a reference
  // The shortest fixed text of value (NaN and infinities replaced first)
  // into text (DBL_MAX_10_EXP + 64 bytes); returns its decimals.
  static uint32_t ShortestReal(double& value, char* text, uint32_t& len);
  DResult WriteValueAt(DPDFVariant* value, uint32_t depth, References& refs);
  DResult WriteArrayAt(DPDFArray* array, int brackets, uint32_t depth, References& refs);
  DResult WriteDictAt(DPDFDictionary* dict, int brackets, uint32_t depth, References& refs);
  DResult WriteReferenceValue(DPDFVariant* value, References& refs);
  DResult NumberAt(DPDFVariant* value, uint32_t depth, DVector<int32_t>& numbers);
  DResult NumberReference(DPDFVariant* value, int32_t& number);
  DResult NumberObject(DPDFObject* object, int32_t& number);
};

// The per-object protocol behind DPDFObject::Write: number the object,
// begin it (an object written already is skipped with 0), bring a stream's
// dictionary in step with its data, write the value, the stream data, and
// end the object.
OSTREL_API DResult WriteIndirectObject(DPDFObject& object, PDFWriter& writer);

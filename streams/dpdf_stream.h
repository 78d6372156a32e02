// DPDFStream: the data of one PDF stream object. Right after reading, the
// data is a range of the source (srcIO, srcOffset, srcLength) under the
// source chain; every operation that makes new bytes puts them into a
// storage block from the document and releases the block it replaces.
// The working chain lists the filters still between the current data and
// the plain bytes, first to undo first.
//
// Ownership: the stream owns its storage block, its key and both chains
// (with their Crypt names); dict is the owning object's value, srcIO the
// reader's source and doc the document, none of them owned. Blocks are
// released through doc.
//
// Members are in the order of the binary interface; hosts read them
// directly. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "objects/dpdf_document.h"
#include "platform/runtime/d_vector.h"
#include "platform/runtime/dsio.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"
#include "security/encrypt.h"
#include "streams/decode_params.h"
#include "streams/tag_ostp_filter_param.h"

class DPDFDictionary;
class DPDFObject;
class SpillingBlock;

class OSTREL_API DPDFStream {
 public:
  OSTREL_ALLOC_OPERATORS

  // States of the current data (state) and of the source (srcState).
  enum : uint32_t {
    dsPlain = 0,      // plain data; the working chain is empty
    dsEncoded = 1,    // encoded by the working chain
    dsEncrypted = 2,  // still encrypted: decrypted with key before anything else
  };
  // Bits of flags.
  enum : uint32_t {
    dfSource = 1,   // source range and chain still describe the stream (revertible)
    dfChanged = 2,  // the library changed the data since it was loaded
  };

  DPDFDictionary* dict;                       // the owning object's dictionary
  DPDFDocument::pdfStorage storage;           // the current data when the library holds it
  int64_t srcOffset;                          // data offset in srcIO
  int64_t srcLength;                          // data length from /Length
  DSIO* srcIO;                                // the source the document was read from
  DPDFDocument::AllocStrategy allocStrategy;  // for every block of this stream
  uint32_t state;
  DVector<DecodeParams> workingChain;  // filters still to undo on the current data
  DVector<DecodeParams> srcChain;      // the chain as read, after the crypt set-up
  uint32_t srcState;
  uint32_t flags;
  uint32_t keyLength;
  uint8_t* key;                  // the object key; null for none
  DPDFDocument* doc;             // serves the storage blocks
  pdfEncryptMethod cryptMethod;  // the method key is for

  // Empty, state and srcState dsEncrypted, flags dfSource, cryptMethod
  // emNone; the reader then fills the source fields and the chain.
  DPDFStream();
  // A member-wise copy would share the block, the key and the chains.
  DPDFStream(const DPDFStream&) = delete;
  DPDFStream& operator=(const DPDFStream&) = delete;
  ~DPDFStream();

  void SetRootDoc(DPDFDocument* d) { doc = d; }

  // ---- Data (lifecycle) ----

  // Where the current data is: the block (st = &storage) or the source
  // range (st = null). io is null when there is neither.
  void GetCurIO(DSIO*& io, int64_t& offset, int64_t& length, DPDFDocument::pdfStorage*& st);
  // The block's length when there is a block, else srcLength.
  int64_t GetCurLength() const;

  // Writes size bytes at position (counted from the start of the data),
  // at or beyond its end: the result is plain data, both chains empty.
  // Data still in the source is not carried over. kInvalidStreamOffset for
  // a position before the end of the current data.
  DResult WriteUncompressed(const void* data, uint32_t size, int64_t position);
  // Appends length bytes of source from offset to the stored data (plain
  // from then on); data still in the source is not part of the result.
  DResult AppendDataFrom(DSIO* source, int64_t offset, int64_t length);
  // Installs block (which the stream owns from then on) as plain data,
  // without decrypting. kMissingItem without doc.
  DResult SetUncompressedIO(DPDFDocument::pdfStorage block);

  // Working chain := copies of the source chain, state := srcState, flags
  // := dfSource; the block is left alone. kOutOfMemory when the copy cannot
  // be made: the stream is then left as it was, and its data must not be
  // read as if it had no filters.
  DResult LoadOriginalFiltersData();
  // Drops the block and reloads the source chain and state, so the data is
  // the source range again. kMissingItem when the data was replaced (no
  // dfSource).
  DResult RevertToOriginal();
  // Gives target a new stream (replacing its stream) with a copy of the
  // current data and working chain; JBIG2 globals are cloned into the
  // target's document. The copy cannot be reverted. kMissingItem for a
  // null target, one without document, or no current data.
  DResult MakeCopyTo(DPDFObject* target);
  // As MakeCopyTo, but the bytes go to the end of spool and the copy reads
  // them from there as a stream just read reads its source range (no block
  // per copy; the copy may be reverted to them). spool must outlive the
  // copy. When spool cannot take the bytes, the copy gets a block as above;
  // a null spool is MakeCopyTo.
  DResult MakeCopyTo(DPDFObject* target, DSIO* spool);

  // ---- Filter chain ----

  DResult GetFiltersCount(uint32_t& count) const;
  // The type and parameters of working entry index; kInvalidFilterIndex
  // beyond the chain.
  DResult GetFilterParameters(uint32_t index, FilterType& type, _tag_Ostp_FilterParam* out) const;
  // Copies an entry's parameters into their group of out, leaving the other
  // fields. kBadArgument for null out; kDocNotRead (0x820F2710) for a type
  // outside 1..9.
  static DResult _LoadFromDecodePAramToFilterParam(const DecodeParams& e,
                                                   _tag_Ostp_FilterParam* in);
  // The reverse: e's type := t first, then t's group of in is copied.
  static DResult ConvertFltParamToDecodeParam(FilterType t, const _tag_Ostp_FilterParam* in,
                                              DecodeParams& e);
  // 1 when an entry of the working chain has type t.
  int32_t IsFilterUsed(FilterType t) const;
  // Frees the Crypt names and empties the chain.
  static void ClearDecodeParams(DVector<DecodeParams>& chain);

  // ---- Encryption ----

  // Keeps a copy of the key for method m; a null key or length 0 clears it.
  void SetKey(const uint8_t* k, uint32_t length, pdfEncryptMethod m);
  // In state dsEncrypted: decrypts the data into a block (RC4 with key).
  // Otherwise 0. kNoPasswordSet without a key; kIONotInitialized without
  // data or doc.
  DResult Decrypt();

  // ---- Dictionary ----

  // Rewrites /Length, /Filter and /DecodeParms of target (normally dict)
  // from the current data and working chain; DecodeParms holds only values
  // that differ from the defaults. kMissingItem for an entry that cannot be
  // written (a named Crypt filter, a bad type): /Length is then rewritten
  // and the other keys are not.
  DResult SynhronizeToDict(DPDFDictionary* target);
  // Drops the first count filters from dict's /Filter and /DecodeParms
  // arrays (a negative count: both keys), then refreshes /Length.
  void RemoveFromDict(int32_t count);

  // ---- Decoding ----
  //
  // Each returns 0, a failure, or codec_code::kInflateIncomplete (an
  // informational success) when a Flate step met data without its end:
  // the bytes decoded are the stream's data, but they may be partial.

  // Undoes the first filter of the working chain.
  DResult DecodeOne();
  // DecodeOne n times, 1 <= n <= the chain's count (else
  // kInvalidFilterIndex), stopping at the first failure.
  DResult Decode_N(uint32_t n);
  // Undoes every filter. A DCT or JPX step reports its component count,
  // colour space (as the codestream declares it) and bits per component;
  // otherwise the outputs are left untouched. On a failure the steps done
  // stay done and the chain resumes at the failing filter.
  DResult DecodeImage(uint32_t& components, uint32_t& colorSpace, uint32_t& bitsPerComponent);
  DResult Decode();
  // Undoes every filter (decrypting first) and appends the plain bytes to
  // sink from its position, leaving the stream's data and chain as they
  // are. No step may write more than limit bytes (a negative limit: the
  // codecs' own bound): past it kOutputTooLarge, with what was written
  // before kept in sink. Intermediate steps of a chain use the document's
  // blocks; the last writes straight into sink, so a sink that keeps
  // nothing decodes in constant memory.
  DResult DecodeInto(DSIO* sink, int64_t limit);
  // DecodeInto in two halves, for decoding away from the document's
  // thread. CopyEncodedData (the document's thread) decrypts and copies
  // the data the filters undo into in, a stream the caller owns, and sets
  // decodable; it stays false for data with nothing to undo and for a
  // JBIG2 step (its globals are read through the document): DecodeInto
  // those. DecodeCopyInto then undoes the chain on that copy. It reads
  // only the chain and in and writes only sink and blocks of its own, so
  // it may run on any thread while the document's thread leaves this
  // stream alone; results and limits are DecodeInto's.
  DResult CopyEncodedData(DSIO* in, bool& decodable);
  DResult DecodeCopyInto(DSIO* in, DSIO* sink, int64_t limit);

  // ---- Encoding ----
  // Each encoder takes the current data as it is (decrypted first) and puts
  // its filter in front of the working chain; on any failure the stream is
  // unchanged.

  // Flate at level 9, or DCT with p (required). Other filters: kNotSupported
  // for those CompressBy offers, kBadArgument for the rest.
  DResult Compress(FilterType t, JPGEncoderData* p);
  // Any filter the codec library encodes. p is needed by Flate, CCITT, DCT
  // and JPX (kBadArgument without it); JBIG2 and Crypt: kBadArgument. A CCITT
  // entry records the image's Columns and Rows from p's sizes.
  DResult CompressBy(FilterType t, _tag_Ostp_CompressParam* p);
  // Peels ASCII, LZW, RunLength and Crypt layers off the front until Flate
  // or an image filter is outermost; data that ends up plain is
  // Flate-compressed. x is handed down and has no other effect.
  DResult OptimizeCompression(uint32_t x);
  // Installs length bytes of source from offset as the data, encoded by
  // chain (copied, Crypt names included): the data can no longer be
  // reverted. kBadArgument for a null source or a negative range.
  DResult WriteEncodedData(DSIO* source, int64_t offset, int64_t length,
                           DVector<DecodeParams>& chain);
  DResult WriteEncodedDataFromBuffer(const uint8_t* bytes, int64_t length,
                                     DVector<DecodeParams>& chain);

 private:
  DResult CryptIO(DSIO* out, DSIO* in, int64_t inOffset, int64_t length);
  // The decoding core; depth > 0 while JBIG2 globals are decoded.
  DResult DecodeSteps(uint32_t steps, uint32_t* info, uint32_t depth);
  DResult DecodeStep(const DecodeParams& e, DSIO* in, int64_t offset, int64_t length,
                     DPDFDocument::pdfStorage& out, uint32_t* info, uint32_t depth);
  DResult FilterStep(const DecodeParams& e, DSIO* in, int64_t offset, int64_t length, DSIO* out,
                     uint32_t* info, uint32_t depth);
  DResult ReadyToDecode();
  DResult DecodeChainInto(DSIO* io, int64_t offset, int64_t length, DSIO* sink, int64_t limit,
                          bool detached);
  DResult NewBlock(DPDFDocument::pdfStorage& out, int64_t hint);
  void FreeBlock(DPDFDocument::pdfStorage& st);
  void InstallBlock(const DPDFDocument::pdfStorage& st);
  DResult BeginPlainWrite(DPDFDocument::pdfStorage& block, bool& fresh);
  void EndPlainWrite(const DPDFDocument::pdfStorage& block);
  // Takes the written block back from io (written: the write's status)
  // and makes it the stream's plain data, or drops a fresh one on failure.
  DResult FinishPlainWrite(SpillingBlock& io, int64_t written, bool fresh);
  int64_t SourceLength() const;
  // Encoding: the decision rule of OptimizeCompression, the common frame of
  // Compress and CompressBy, and the end of the two WriteEncoded calls.
  DResult _OptimizeCompression(uint32_t x);
  DResult EncodeFront(FilterType t, const _tag_Ostp_CompressParam& p);
  DResult InstallEncoded(DPDFDocument::pdfStorage& block, int64_t length,
                         const DVector<DecodeParams>& chain);
};

// DPDFStream: encoding the current data with one filter into a new block,
// the compression optimiser, and installing data a host encoded itself.
#include <new>

#include "platform/codec/ascii85_codec.h"
#include "platform/codec/ascii_hex_codec.h"
#include "platform/codec/ccitt_encoder.h"
#include "platform/codec/dct_codec.h"
#include "platform/codec/flate_codec.h"
#include "platform/codec/j2k_codec.h"
#include "platform/codec/lzw_codec.h"
#include "platform/codec/run_length_codec.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "streams/dpdf_stream.h"
#include "streams/spilling_block_internal.h"

namespace {

using Storage = DPDFDocument::pdfStorage;

constexpr int64_t kGrowingHint = -4096;
// The setting Compress passes to the Flate encoder: its compression level.
constexpr int32_t kCompressFlateLevel = 9;

DResult StatusOf(int64_t st) {
  DResult s = DSIOStatus(st);
  return s < 0 ? s : ostrel_code::kRtIOError;
}

// The image encoders read from the input's position and size the image
// from where its data ends; these take a length argument instead.
bool ReadsToDataEnd(FilterType t) { return t == ftCCITTFax || t == ftDCT || t == ftJPX; }

// The largest input each encoder's length argument can state. Clamping a
// longer input would encode only its front and report success.
int64_t MaxInput(FilterType t) {
  switch (t) {
    case ftASCIIHex:
    case ftASCII85:
    case ftLZW:
      return INT32_MAX;
    case ftFlate:
    case ftRunLength:
      return UINT32_MAX;
    default:
      return INT64_MAX;
  }
}

DResult RunEncoder(FilterType t, const _tag_Ostp_CompressParam& p, DSIO* out, DSIO* in,
                   int64_t offset, int64_t length) {
  switch (t) {
    case ftASCIIHex:
      return asciihex_encode(out, in, (int32_t)length, offset);
    case ftASCII85:
      return ascii85_encode(out, in, (int32_t)length, offset);
    case ftLZW:
      return LZWEncode(out, in, (int32_t)length, offset);
    case ftFlate:
      return DeflateBuff(out, in, p.FlateSetting, (uint32_t)length, offset);
    case ftRunLength:
      return rle_encode(out, in, (uint32_t)length, offset);
    case ftCCITTFax:
      return Compress_CCITT(out, in, p.ImageSize1, p.ImageSize2, p.K, p.EndOfLine,
                            p.EncodedByteAlign, p.EndOfBlock);
    case ftDCT:
      return DCT_Encode(out, in, p.ImageSize1, p.ImageSize2, p.EncoderByte1, p.EncoderByte2);
    case ftJPX:
      return J2K_Encode(out, in, p.ImageSize1, p.ImageSize2, p.EncoderByte1, p.EncoderByte2);
    default:
      return ostrel_code::kBadArgument;
  }
}

// The chain entry an encoder's output gets.
DecodeParams EntryFor(FilterType t, const _tag_Ostp_CompressParam& p) {
  DecodeParams e;
  SetDefaultDecodeParams(e, t);
  if (t == ftCCITTFax) {
    e.ccitt.K = p.K;
    e.ccitt.EndOfLine = p.EndOfLine;
    e.ccitt.EncodedByteAlign = p.EncodedByteAlign;
    e.ccitt.EndOfBlock = p.EndOfBlock;
    // The decoder needs the true width; the default 1728 would garble any
    // other image. Rows 0 (all rows) stays unstated.
    e.ccitt.Columns = p.ImageSize1;
    e.ccitt.Rows = p.ImageSize2;
  }
  return e;
}

}  // namespace

DResult DPDFStream::EncodeFront(FilterType t, const _tag_Ostp_CompressParam& p) {
  if (state == dsEncrypted) {
    if (DResult r = Decrypt(); r < 0) return r;
  }
  DSIO* io;
  int64_t offset, length;
  Storage* st;
  GetCurIO(io, offset, length, st);
  if (!io) return ostrel_code::kBadArgument;
  if (!st) length = SourceLength();
  if (length > MaxInput(t)) return ostrel_code::kNotSupported;
  int64_t s = io->Seek(dsioFromStart, offset);
  if (s < 0) return StatusOf(s);

  // An image encoder must not see bytes after the data (the rest of the
  // source file): it then reads from a copy of just the data.
  DSizedMemoryBlock* bounded = nullptr;
  if (ReadsToDataEnd(t) && offset + length != io->dataEnd) {
    bounded = new (std::nothrow) DSizedMemoryBlock();
    if (!bounded) return ostrel_code::kOutOfMemory;
    s = bounded->CopyFrom(io, dsioFromStart, offset, length);
    if (s >= 0) s = bounded->Seek(dsioFromStart, 0);
    if (s < 0) {
      delete bounded;
      return StatusOf(s);
    }
    io = bounded;
    offset = 0;
  }

  Storage out;
  DResult r = doc->AllocStorage(out, kGrowingHint, st, DPDFDocument::asDocDefault);
  if (r >= 0) {
    s = out.io->Seek(dsioFromStart, out.offset);
    if (s < 0) {
      FreeBlock(out);
      r = StatusOf(s);
    }
  }
  if (r >= 0) {
    SpillingBlock sink(doc, DPDFDocument::asDocDefault, out);
    r = RunEncoder(t, p, &sink, io, offset, length);
    // A block not released is freed with the sink.
    if (r >= 0) out = sink.Release();
  }
  delete bounded;
  if (r < 0) return r;
  out.length = out.io->position - out.offset;
  if ((r = workingChain.InsertAt(0, EntryFor(t, p))) < 0) {
    FreeBlock(out);
    return r;
  }
  InstallBlock(out);
  flags |= dfChanged;
  state = dsEncoded;
  return 0;
}

DResult DPDFStream::Compress(FilterType t, JPGEncoderData* p) {
  if (!doc) return ostrel_code::kBadArgument;
  _tag_Ostp_CompressParam param{};
  switch (t) {
    case ftFlate:
      param.FlateSetting = kCompressFlateLevel;
      break;
    case ftDCT:
      if (!p) return ostrel_code::kBadArgument;
      param.ImageSize1 = p->ImageSize1;
      param.ImageSize2 = p->ImageSize2;
      param.EncoderByte1 = p->EncoderByte1;
      param.EncoderByte2 = p->EncoderByte2;
      break;
    case ftASCIIHex:
    case ftASCII85:
    case ftLZW:
    case ftRunLength:
    case ftCCITTFax:
    case ftJPX:
      return ostrel_code::kNotSupported;
    default:
      return ostrel_code::kBadArgument;
  }
  return EncodeFront(t, param);
}

DResult DPDFStream::CompressBy(FilterType t, _tag_Ostp_CompressParam* p) {
  if (!doc) return ostrel_code::kBadArgument;
  switch (t) {
    case ftASCIIHex:
    case ftASCII85:
    case ftLZW:
    case ftRunLength:
      return EncodeFront(t, _tag_Ostp_CompressParam{});
    case ftFlate:
    case ftCCITTFax:
    case ftDCT:
    case ftJPX:
      if (!p) return ostrel_code::kBadArgument;
      return EncodeFront(t, *p);
    default:
      return ostrel_code::kBadArgument;
  }
}

DResult DPDFStream::_OptimizeCompression(uint32_t /*x*/) {
  if (state == dsEncrypted) {
    if (DResult r = Decrypt(); r < 0) return r;
  }
  // A loop where the rule restarts itself: a host's chain may be long.
  for (;;) {
    if (!doc || (!storage.io && !srcIO)) return ostrel_code::kIONotInitialized;
    if (GetCurLength() == 0) return 0;
    if (state == dsPlain || workingChain.count == 0) return Compress(ftFlate, nullptr);
    switch (workingChain[0].type) {
      case ftFlate:
      case ftCCITTFax:
      case ftJBIG2:
      case ftDCT:
      case ftJPX:
        return 0;
      default:
        break;
    }
    if (DResult r = DecodeOne(); r < 0) return r;
    flags = dfChanged;
  }
}

DResult DPDFStream::OptimizeCompression(uint32_t x) {
  DResult r = _OptimizeCompression(x);
  if (r < 0) return r;
  if (storage.io) {
    doc->OptimizeStorage(storage, allocStrategy == DPDFDocument::asPreferMemory ? -1 : 0);
  }
  flags |= dfChanged;
  return r;
}

DResult DPDFStream::InstallEncoded(Storage& block, int64_t length,
                                   const DVector<DecodeParams>& chain) {
  DVector<DecodeParams> copy;
  DResult r = AppendDecodeParams(copy, chain);
  if (r >= 0) r = workingChain.Reserve(chain.count);
  if (r < 0) {
    FreeDecodeParams(copy);
    FreeBlock(block);
    return r;
  }
  FreeDecodeParams(workingChain);
  FreeDecodeParams(srcChain);
  for (const DecodeParams& e : copy) workingChain.Append(e);  // reserved: cannot fail
  copy.Clear();  // the names belong to the working chain now
  block.length = length;
  InstallBlock(block);
  state = chain.count ? dsEncoded : dsPlain;
  flags = dfChanged;
  return 0;
}

DResult DPDFStream::WriteEncodedData(DSIO* source, int64_t offset, int64_t length,
                                     DVector<DecodeParams>& chain) {
  if (!source || offset < 0 || length < 0) return ostrel_code::kBadArgument;
  if (!doc) return ostrel_code::kMissingItem;
  Storage block;
  if (DResult r = doc->AllocStorage(block, length, nullptr, allocStrategy); r < 0) return r;
  int64_t s = block.io->Seek(dsioFromStart, block.offset);
  if (s >= 0) s = block.io->CopyFrom(source, dsioFromStart, offset, length);
  if (s < 0) {
    FreeBlock(block);
    return StatusOf(s);
  }
  return InstallEncoded(block, length, chain);
}

DResult DPDFStream::WriteEncodedDataFromBuffer(const uint8_t* bytes, int64_t length,
                                               DVector<DecodeParams>& chain) {
  if ((!bytes && length) || length < 0) return ostrel_code::kBadArgument;
  if (!doc) return ostrel_code::kMissingItem;
  Storage block;
  if (DResult r = doc->AllocStorage(block, length, nullptr, allocStrategy); r < 0) return r;
  int64_t s = block.io->Seek(dsioFromStart, block.offset);
  // One write states at most 4 GiB; longer data goes in pieces.
  for (int64_t done = 0; s >= 0 && done < length;) {
    uint32_t n = length - done > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)(length - done);
    s = block.io->Write(bytes + done, n);
    done += n;
  }
  if (s < 0) {
    FreeBlock(block);
    return StatusOf(s);
  }
  return InstallEncoded(block, length, chain);
}

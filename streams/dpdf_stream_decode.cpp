// DPDFStream: undoing the filters of the working chain, one storage block
// per step.
#include "objects/dpdf_object.h"
#include "objects/dpdf_string.h"
#include "platform/codec/ascii85_codec.h"
#include "platform/codec/ascii_hex_codec.h"
#include "platform/codec/ccitt_decoder.h"
#include "platform/codec/dct_codec.h"
#include "platform/codec/flate_codec.h"
#include "platform/codec/j2k_codec.h"
#include "platform/codec/jbig2_codec.h"
#include "platform/codec/lzw_codec.h"
#include "platform/codec/run_length_codec.h"
#include "streams/dpdf_stream.h"
#include "streams/predictor.h"
#include "streams/spilling_block_internal.h"

namespace {

using Storage = DPDFDocument::pdfStorage;

constexpr int64_t kGrowingHint = -4096;

DResult StatusOf(int64_t st) {
  DResult s = DSIOStatus(st);
  return s < 0 ? s : ostrel_code::kRtIOError;
}

uint32_t Clamp32(int64_t n) {
  if (n < 0) return 0;
  return n > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

// The colour space the DCT decoder is asked for: YCCK always as CMYK; a
// ColorTransform given and not 0 makes three components RGB and four
// CMYK; without one, three components are RGB.
JPEG_COLOR_SPACE DctOutputSpace(JPEG_COLOR_SPACE cs, uint32_t components, int32_t transform) {
  JPEG_COLOR_SPACE want = cs == jcsYCCK ? jcsCMYK : cs;
  if (transform == 0) return want;
  if (components == 3) return jcsRGB;
  if (components == 4 && transform != -1) return jcsCMYK;
  return want;
}

bool IsIdentityCrypt(const DPDFString* name) {
  return !name || name->length == 0 || name->IsEqual("Identity", -1);
}

}  // namespace

// Preamble of every decode: decrypted, data and document present. Returns
// 1 when there is nothing to decode.
DResult DPDFStream::ReadyToDecode() {
  if (state == dsEncrypted) {
    if (DResult r = Decrypt(); r < 0) return r;
  }
  if ((!storage.io && !srcIO) || !doc) return ostrel_code::kIONotInitialized;
  if ((flags & dfSource) && srcLength == 0) return 1;
  if (storage.io && storage.length == 0) return 1;
  if (workingChain.count == 0) {
    state = dsPlain;
    return 1;
  }
  return 0;
}

DResult DPDFStream::FilterStep(const DecodeParams& e, DSIO* in, int64_t offset, int64_t length,
                               DSIO* out, uint32_t* info, uint32_t depth) {
  uint32_t width = 0, height = 0, components = 0, bits = 0;
  JPEG_COLOR_SPACE cs = jcsUnknown;
  switch (e.type) {
    case ftASCIIHex:
      return ASCIIHEXDecode(out, in, Clamp32(length), offset);
    case ftASCII85:
      return ASCII85Decode(out, in, Clamp32(length), offset);
    case ftRunLength:
      return rle_decode(out, in, Clamp32(length), offset);
    case ftLZW:
      return LZWDecode(out, in, offset, length, e.flate.EarlyChange);
    case ftFlate:
      return InflateBuff(out, in, Clamp32(length), offset);
    case ftCCITTFax:
      return Decompress_CCITT_2(out, in, offset, length, e.ccitt.K, e.ccitt.EndOfLine,
                                e.ccitt.EncodedByteAlign, e.ccitt.Columns, e.ccitt.Rows,
                                e.ccitt.EndOfBlock, e.ccitt.BlackIs1);
    case ftJBIG2: {
      DSIO* globals = nullptr;
      int64_t gOffset = 0, gLength = 0;
      DPDFObject* g = e.jbig2.JBIG2Globals;
      // Globals are decoded one level deep only, and never from this very
      // stream, whose data is the input of this step.
      if (g && depth == 0 && g->PreParse() >= 0 && g->stream && g->stream != this) {
        DPDFStream* gs = g->stream;
        uint32_t ignored[3] = {0, 0, 0};
        if (gs->DecodeSteps(UINT32_MAX, ignored, depth + 1) >= 0) {
          DSIO* io;
          int64_t o, l;
          Storage* st;
          gs->GetCurIO(io, o, l, st);
          if (io && l > 0 && io->Seek(dsioFromStart, o) >= 0) {
            globals = io;
            gOffset = o;
            gLength = l;
          }
        }
      }
      return JBIG2Decode(out, in, offset, length, globals, gOffset, gLength, &width, &height, 0);
    }
    case ftDCT: {
      if (DResult r = DCT_GetStreamInfo(in, offset, &width, &height, &components, &bits, &cs);
          r < 0) {
        return r;
      }
      if (info) {
        info[0] = components;
        info[1] = (uint32_t)cs;
        info[2] = bits;
      }
      return DCT_DecodeImage(out, in, offset, DctOutputSpace(cs, components, e.dct.ColorTransform));
    }
    case ftJPX: {
      if (info) {
        if (DResult r = J2K_GetStreamInfo(in, offset, &width, &height, &components, &bits, &cs);
            r < 0) {
          return r;
        }
        info[0] = components;
        info[1] = (uint32_t)cs;
        info[2] = bits;
      }
      uint8_t c8 = 0;
      return J2K_Decode(out, in, &width, &height, &c8, offset);
    }
    case ftCrypt: {
      if (!IsIdentityCrypt(e.crypt.Name)) return ostrel_code::kUnknownCryptFilter;
      // Like the codecs, the copy ends where the input's data ends.
      int64_t avail = in->dataEnd - offset;
      if (avail < 0) avail = 0;
      int64_t st = out->CopyFrom(in, dsioFromStart, offset, length < avail ? length : avail);
      return st < 0 ? StatusOf(st) : 0;
    }
    default:
      return ostrel_code::kDocNotRead;
  }
}

DResult DPDFStream::DecodeStep(const DecodeParams& e, DSIO* in, int64_t offset, int64_t length,
                               Storage& out, uint32_t* info, uint32_t depth) {
  if (DResult r = NewBlock(out, kGrowingHint); r < 0) return r;
  // Informational: the data is partial (a Flate stream without its end).
  DResult partial = 0;
  {
    SpillingBlock sink(doc, allocStrategy, out);
    DResult r = FilterStep(e, in, offset, length, &sink, info, depth);
    if (r < 0) return r;
    partial = r;
    out = sink.Release();
  }
  out.length = out.io->position - out.offset;
  bool predicted = (e.type == ftLZW || e.type == ftFlate) && e.flate.Predictor != 1;
  if (!predicted) return partial;
  Storage second;
  DResult r = NewBlock(second, kGrowingHint);
  if (r >= 0) {
    SpillingBlock sink(doc, allocStrategy, second);
    // Partial data may end inside a row; that row is kept as far as it goes.
    r = partial ? PredictorDecodePartial(out.io, &sink, out.length, out.offset, &e)
                : PredictorDecode(out.io, &sink, out.length, out.offset, &e);
    if (r >= 0) second = sink.Release();
  }
  FreeBlock(out);
  if (r < 0) return r;
  second.length = second.io->position - second.offset;
  out = second;
  return partial;
}

DResult DPDFStream::DecodeSteps(uint32_t steps, uint32_t* info, uint32_t depth) {
  DResult r = ReadyToDecode();
  if (r != 0) return r < 0 ? r : 0;
  DSIO* io;
  int64_t offset, length;
  Storage* st;
  GetCurIO(io, offset, length, st);
  int64_t s = io->Seek(dsioFromStart, offset);
  if (s < 0) return StatusOf(s);
  uint32_t done = 0;
  DResult partial = 0;  // the information of a step whose output is partial
  while (done < steps && workingChain.count) {
    Storage out;
    r = DecodeStep(workingChain[0], io, offset, length, out, info, depth);
    if (r < 0) break;
    if (r > 0) partial = r;
    InstallBlock(out);
    if (workingChain[0].type == ftCrypt) delete workingChain[0].crypt.Name;
    workingChain.RemoveAt(0);
    flags |= dfChanged;
    ++done;
    io = storage.io;
    offset = storage.offset;
    length = storage.length;
  }
  if (workingChain.count == 0) state = dsPlain;
  // A stream that prefers memory keeps its data there; otherwise large
  // data leaves memory and small data returns to it.
  if (done) doc->OptimizeStorage(storage, allocStrategy == DPDFDocument::asPreferMemory ? -1 : 0);
  return r < 0 ? r : partial;
}

DResult DPDFStream::DecodeOne() { return DecodeSteps(1, nullptr, 0); }

DResult DPDFStream::Decode_N(uint32_t n) {
  if (n == 0 || n > workingChain.count) return ostrel_code::kInvalidFilterIndex;
  DResult partial = 0;
  for (uint32_t i = 0; i < n; ++i) {
    DResult r = DecodeOne();
    if (r < 0) return r;
    if (r > 0) partial = r;
  }
  return partial;
}

DResult DPDFStream::DecodeImage(uint32_t& components, uint32_t& colorSpace,
                                uint32_t& bitsPerComponent) {
  uint32_t info[3] = {components, colorSpace, bitsPerComponent};
  DResult r = DecodeSteps(UINT32_MAX, info, 0);
  components = info[0];
  colorSpace = info[1];
  bitsPerComponent = info[2];
  return r;
}

DResult DPDFStream::Decode() {
  uint32_t ignored[3] = {0, 0, 0};
  return DecodeSteps(UINT32_MAX, ignored, 0);
}

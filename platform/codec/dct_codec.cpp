#include "dct_codec.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "codec_io_internal.h"

using codec_internal::InputWindows;
using codec_internal::OutputSink;
using codec_internal::RowReader;

// libjpeg reports fatal errors by calling error_exit, which must not
// return. It longjmps back to the setjmp of the function that drives
// libjpeg; those functions keep all their state in one plain structure that
// the caller owns, so the jump skips no destructor, and the caller then
// destroys the libjpeg object.

namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  DResult code;
  bool hitMarker;  // entropy data broke off for good
};

DResult MapError(int msg) {
  switch (msg) {
    case JERR_OUT_OF_MEMORY:
      return ostrel_code::kOutOfMemory;
    case JERR_NO_BACKING_STORE:  // working memory above max_memory_to_use
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      return codec_code::kOutputTooLarge;
    case JERR_BAD_PRECISION:
    case JERR_NOT_COMPILED:
    case JERR_ARITH_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
      return ostrel_code::kNotSupported;
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
      return ostrel_code::kNotEnoughDataInStream;
    default:
      return codec_code::kCorruptData;
  }
}

struct SourceMgr {
  jpeg_source_mgr pub;
  InputWindows* input;
  bool ended;  // the data ran out; libjpeg now sees an inserted EOI
};

void ErrorExit(j_common_ptr c) {
  ErrorMgr* e = reinterpret_cast<ErrorMgr*>(c->err);
  if (e->code >= 0) {
    e->code = MapError(c->err->msg_code);
    // Most errors after the data ran out only say that it did.
    if (e->code == codec_code::kCorruptData && c->is_decompressor) {
      const SourceMgr* s =
          reinterpret_cast<const SourceMgr*>(reinterpret_cast<j_decompress_ptr>(c)->src);
      if (s && s->ended) e->code = ostrel_code::kNotEnoughDataInStream;
    }
  }
  longjmp(e->jump, 1);
}

// The codec library writes nothing to stderr; warnings only count.
void EmitMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  ErrorMgr* e = reinterpret_cast<ErrorMgr*>(c->err);
  // With restart markers libjpeg picks up again at the next one after the
  // damage, unless what it hit is the end of the image.
  if (c->err->msg_code == JWRN_HIT_MARKER && c->is_decompressor) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(c);
    int m = d->unread_marker;
    if (m == JPEG_EOI || (d->restart_interval == 0 && (m < JPEG_RST0 || m > JPEG_RST0 + 7)))
      e->hitMarker = true;
  }
  c->err->num_warnings++;
}

void OutputMessage(j_common_ptr) {}

void InitError(ErrorMgr* e) {
  jpeg_std_error(&e->pub);
  e->pub.error_exit = ErrorExit;
  e->pub.emit_message = EmitMessage;
  e->pub.output_message = OutputMessage;
  e->code = 0;
  e->hitMarker = false;
}

// Fails the libjpeg call in progress with our own code.
[[noreturn]] void Fail(j_common_ptr c, DResult code) {
  ErrorMgr* e = reinterpret_cast<ErrorMgr*>(c->err);
  e->code = code;
  longjmp(e->jump, 1);
}

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr c) {
  SourceMgr* s = reinterpret_cast<SourceMgr*>(c->src);
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  if (!s->ended) {
    DResult r = s->input->Next(&p, &n);
    if (r < 0) Fail(reinterpret_cast<j_common_ptr>(c), r);
  }
  if (n == 0) {
    s->ended = true;
    WARNMS(c, JWRN_JPEG_EOF);
    p = kFakeEoi;
    n = 2;
  }
  s->pub.next_input_byte = p;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInput(j_decompress_ptr c, long count) {
  SourceMgr* s = reinterpret_cast<SourceMgr*>(c->src);
  while (count > 0 && (size_t)count > s->pub.bytes_in_buffer) {
    count -= (long)s->pub.bytes_in_buffer;
    FillInput(c);
    if (s->ended) return;  // leave the inserted EOI in place
  }
  if (count > 0) {
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= (size_t)count;
  }
}

struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  SourceMgr src;
};

void InitDecoder(Decoder* d, InputWindows* input) {
  InitError(&d->err);
  d->cinfo.err = &d->err.pub;
  d->src.pub.init_source = InitSource;
  d->src.pub.fill_input_buffer = FillInput;
  d->src.pub.skip_input_data = SkipInput;
  d->src.pub.resync_to_restart = jpeg_resync_to_restart;
  d->src.pub.term_source = TermSource;
  d->src.input = input;
  d->src.ended = false;
}

// jpeg_create_decompress and jpeg_read_header under the caller's setjmp.
void ReadHeader(Decoder* d) {
  jpeg_create_decompress(&d->cinfo);
  d->cinfo.src = &d->src.pub;
  d->cinfo.mem->max_memory_to_use = (long)codec_limit::kMaxImageWorkBytes;
  jpeg_read_header(&d->cinfo, TRUE);
}

DResult RunInfo(Decoder* d) {
  if (setjmp(d->err.jump)) return d->err.code;
  ReadHeader(d);
  return 0;
}

// Whether libjpeg can deliver `want` from data stored as `have`.
bool CanConvert(J_COLOR_SPACE have, J_COLOR_SPACE want) {
  if (have == want) return true;
  switch (want) {
    case JCS_RGB:
      return have == JCS_YCbCr || have == JCS_GRAYSCALE;
    case JCS_GRAYSCALE:
      return have == JCS_YCbCr || have == JCS_RGB;
    case JCS_CMYK:
      return have == JCS_YCCK;
    default:
      return false;
  }
}

// Rows that may be decoded into one output window at a time.
constexpr int kRowsPerCall = 16;

DResult RunDecode(Decoder* d, OutputSink* sink, JPEG_COLOR_SPACE want) {
  if (setjmp(d->err.jump)) return d->err.code;
  ReadHeader(d);
  jpeg_decompress_struct* c = &d->cinfo;
  J_COLOR_SPACE out = want == jcsUnknown ? c->jpeg_color_space : (J_COLOR_SPACE)want;
  if (!CanConvert(c->jpeg_color_space, out)) return ostrel_code::kNotSupported;
  c->out_color_space = out;
  jpeg_calc_output_dimensions(c);
  uint64_t stride = (uint64_t)c->output_width * (uint64_t)c->output_components;
  if (stride * c->output_height > (uint64_t)codec_limit::kMaxDecodedBytes ||
      stride > UINT32_MAX / 2)
    return codec_code::kOutputTooLarge;
  jpeg_start_decompress(c);
  bool progressive = jpeg_has_multiple_scans(c);
  while (c->output_scanline < c->output_height) {
    uint32_t left = c->output_height - c->output_scanline;
    uint32_t rows = left < kRowsPerCall ? left : kRowsPerCall;
    if ((uint64_t)(sink->lim - sink->cur) < stride) {
      DResult r = sink->More((uint32_t)stride, 0);
      if (r < 0) return r;
    }
    uint64_t fit = (uint64_t)(sink->lim - sink->cur) / stride;
    if (fit < rows) rows = (uint32_t)fit;
    JSAMPROW ptrs[kRowsPerCall];
    for (uint32_t i = 0; i < rows; ++i) ptrs[i] = sink->cur + i * stride;
    JDIMENSION got = jpeg_read_scanlines(c, ptrs, rows);
    sink->cur += got * stride;
    // A single scan is decoded as it arrives: once its data has broken
    // off (libjpeg needed bits where a marker or the end came), the
    // remaining rows would only be filler.
    if (d->err.hitMarker && !progressive && c->output_scanline < c->output_height)
      return ostrel_code::kNotEnoughDataInStream;
  }
  // Progressive data is read whole before the first row: rows are kept, but
  // a scan that broke off or data without its end is still reported.
  if (progressive && (d->err.hitMarker || d->src.ended)) return ostrel_code::kNotEnoughDataInStream;
  return 0;
}

JPEG_COLOR_SPACE FromLibjpeg(J_COLOR_SPACE cs) {
  switch (cs) {
    case JCS_GRAYSCALE:
      return jcsGrayscale;
    case JCS_RGB:
      return jcsRGB;
    case JCS_YCbCr:
      return jcsYCbCr;
    case JCS_CMYK:
      return jcsCMYK;
    case JCS_YCCK:
      return jcsYCCK;
    default:
      return jcsUnknown;
  }
}

}  // namespace

extern "C" DResult DCT_GetStreamInfo(DSIO* in, int64_t offset, uint32_t* width, uint32_t* height,
                                     uint32_t* components, uint32_t* bitsPerComponent,
                                     JPEG_COLOR_SPACE* colorSpace) {
  if (!in || offset < 0) return ostrel_code::kBadArgument;
  Decoder* d = codec_internal::NewObject<Decoder>();
  if (!d) return ostrel_code::kOutOfMemory;
  InputWindows input(in, offset, in->dataEnd - offset);
  InitDecoder(d, &input);
  DResult r = RunInfo(d);
  if (r >= 0) {
    if (width) *width = d->cinfo.image_width;
    if (height) *height = d->cinfo.image_height;
    if (components) *components = (uint32_t)d->cinfo.num_components;
    if (bitsPerComponent) *bitsPerComponent = (uint32_t)d->cinfo.data_precision;
    if (colorSpace) *colorSpace = FromLibjpeg(d->cinfo.jpeg_color_space);
  }
  jpeg_destroy_decompress(&d->cinfo);
  codec_internal::DeleteObject(d);
  return r;
}

extern "C" DResult DCT_DecodeImage(DSIO* out, DSIO* in, int64_t offset,
                                   JPEG_COLOR_SPACE colorSpace) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  if (colorSpace < jcsUnknown || colorSpace > jcsYCCK) return ostrel_code::kBadArgument;
  Decoder* d = codec_internal::NewObject<Decoder>();
  if (!d) return ostrel_code::kOutOfMemory;
  InputWindows input(in, offset, in->dataEnd - offset);
  InitDecoder(d, &input);
  OutputSink sink(out);
  r = RunDecode(d, &sink, colorSpace);
  jpeg_destroy_decompress(&d->cinfo);
  codec_internal::DeleteObject(d);
  return codec_internal::FinishWith(sink, r);
}

namespace {

struct DestMgr {
  jpeg_destination_mgr pub;
  OutputSink* sink;
};

void InitDest(j_compress_ptr c) {
  DestMgr* m = reinterpret_cast<DestMgr*>(c->dest);
  DResult r = m->sink->More(1);
  if (r < 0) Fail(reinterpret_cast<j_common_ptr>(c), r);
  m->pub.next_output_byte = m->sink->cur;
  m->pub.free_in_buffer = (size_t)(m->sink->lim - m->sink->cur);
}

// libjpeg calls this when the whole window is full.
boolean EmptyDest(j_compress_ptr c) {
  DestMgr* m = reinterpret_cast<DestMgr*>(c->dest);
  m->sink->cur = m->sink->lim;
  InitDest(c);
  return TRUE;
}

void TermDest(j_compress_ptr c) {
  DestMgr* m = reinterpret_cast<DestMgr*>(c->dest);
  m->sink->cur = m->pub.next_output_byte;
}

struct Encoder {
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  DestMgr dest;
  RowReader* rows;
};

DResult RunEncode(Encoder* e, uint32_t width, uint32_t height, int components, int quality) {
  if (setjmp(e->err.jump)) return e->err.code;
  jpeg_create_compress(&e->cinfo);
  jpeg_compress_struct* c = &e->cinfo;
  c->dest = &e->dest.pub;
  c->image_width = width;
  c->image_height = height;
  c->input_components = components;
  c->in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < c->image_height) {
    const uint8_t* row;
    DResult r = e->rows->Next(&row);
    if (r < 0) return r;
    JSAMPROW p = const_cast<JSAMPROW>(row);
    jpeg_write_scanlines(c, &p, 1);
  }
  jpeg_finish_compress(c);
  return 0;
}

}  // namespace

extern "C" DResult DCT_Encode(DSIO* out, DSIO* in, uint32_t width, uint32_t height,
                              uint8_t components, uint8_t quality) {
  DResult r = codec_internal::CheckStreams(out, in, 0);
  if (r < 0) return r;
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return ostrel_code::kBadArgument;
  uint64_t pixels = (uint64_t)width * height;
  int64_t start = in->position;
  if (components == 0) {
    int64_t have = in->dataEnd - start;
    for (uint8_t n : {1, 3, 4})
      if (have >= 0 && (uint64_t)have == pixels * n) components = n;
  }
  if (components != 1 && components != 3 && components != 4) return ostrel_code::kBadArgument;
  int q = quality == 0 ? 75 : quality > 100 ? 100 : quality;
  Encoder* e = codec_internal::NewObject<Encoder>();
  if (!e) return ostrel_code::kOutOfMemory;
  InputWindows input(in, start, (int64_t)(pixels * components));
  RowReader rows(input, width * components);
  OutputSink sink(out);
  InitError(&e->err);
  e->cinfo.err = &e->err.pub;
  e->dest.pub.init_destination = InitDest;
  e->dest.pub.empty_output_buffer = EmptyDest;
  e->dest.pub.term_destination = TermDest;
  e->dest.sink = &sink;
  e->rows = &rows;
  r = RunEncode(e, width, height, components, q);
  jpeg_destroy_compress(&e->cinfo);
  codec_internal::DeleteObject(e);
  return codec_internal::FinishWith(sink, r);
}

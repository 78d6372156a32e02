/*
 * Decodes JPEG 2000 data into interleaved rows of 8-bit or 16-bit samples, and encodes 8-bit rows
 * as JP2 files, with OpenJPEG doing the coding. For decoding, Open finds the format, checks the
 * declared sizes against the limits and reads the header; Decode fills the components; Describe
 * chooses which of them to keep; and WriteRows converts them into the sink. Each step needs the
 * one before it to have succeeded. OpenJPEG reads through callbacks on a Source, whose notes on
 * read errors and missing bytes later decide the result code. Encoding goes the other way: rows
 * are split into components, compressed into a memory block and copied to the output once the file
 * is complete.
 */
#include "j2k_codec.h"

#include <cstring>

#include <openjpeg.h>

#include "codec_io_internal.h"
#include "platform/runtime/d_sized_memory_block.h"

using codec_internal::InputWindows;
using codec_internal::OutputSink;
using codec_internal::RowReader;

namespace {

// More colour components than any PDF colour space has (DeviceN stops at 32).
constexpr uint32_t kMaxComponents = 32;

// A JP2 file starts with this box of twelve bytes: its own length in big-endian order, its type
// and four fixed bytes. All twelve must match.
const uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// The first byte is cast before the shift, because as an int a value of 0x80 or more would be
// moved into the sign bit.
uint32_t Be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t Be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }

// Offset of the codestream: the data itself, or a JP2 file's jp2c box.
// -1 when no box says where it is.
int64_t CodestreamStart(DSIO* in, int64_t offset, int64_t length, bool jp2) {
  if (!jp2) return offset;
  int64_t at = offset;
  // At most 64 boxes are walked, so a file made of countless tiny boxes cannot hold this loop up.
  for (int boxes = 0; boxes < 64 && at + 8 <= offset + length; ++boxes) {
    uint8_t h[16];
    if (in->RandomRead(at, h, 8) < 0) return -1;
    uint64_t len = Be32(h);
    int64_t header = 8;
    // Length 1 means that the real length follows the type as a 64-bit number, which makes the box
    // header 16 bytes long.
    if (len == 1) {
      if (in->RandomRead(at + 8, h + 8, 8) < 0) return -1;
      len = (uint64_t)Be32(h + 8) << 32 | Be32(h + 12);
      header = 16;
    }
    // The type is looked at before the length is judged, so a jp2c box is found even when its
    // length is 0, which means it runs to the end of the file.
    if (std::memcmp(h + 4, "jp2c", 4) == 0) return at + header;
    // A length shorter than the box header would make the walk stall or step into the same box
    // again, and one beyond the data leads nowhere. The upper bound also keeps the cast below from
    // turning negative.
    if (len < (uint64_t)header || len > (uint64_t)(offset + length - at)) return -1;
    at += (int64_t)len;
  }
  return -1;
}

// Reads the image and tile sizes from the SIZ marker before OpenJPEG sees
// them. A header this cannot read is left to OpenJPEG to reject.
DResult CheckSizes(DSIO* in, int64_t offset, int64_t length, bool jp2) {
  int64_t cs = CodestreamStart(in, offset, length, jp2);
  // Two markers, a length and a capability field take 8 bytes, eight 32-bit sizes take 32, and the
  // component count takes 2: together 42.
  uint8_t siz[42];
  if (cs < 0 || cs + (int64_t)sizeof(siz) > offset + length ||
      in->RandomRead(cs, siz, sizeof(siz)) < 0 || Be16(siz) != 0xFF4F || Be16(siz + 2) != 0xFF51)
    return 0;
  uint32_t x1 = Be32(siz + 8), y1 = Be32(siz + 12), x0 = Be32(siz + 16), y0 = Be32(siz + 20);
  uint32_t tw = Be32(siz + 24), th = Be32(siz + 28), tx0 = Be32(siz + 32), ty0 = Be32(siz + 36);
  uint32_t comps = Be16(siz + 40);
  // These checks come before the arithmetic: the subtractions below are unsigned and would wrap,
  // and a tile size of 0 would divide by zero.
  if (x1 <= x0 || y1 <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0 || comps == 0)
    return codec_code::kCorruptData;
  // Partly covered tiles count in full. With both origins at 0, 1000 x 600 pixels and 256 x 256
  // tiles give 1255 / 256 = 4 across and 855 / 256 = 3 down, so 12 tiles, or 36 tile components
  // for three components.
  uint64_t tiles = ((uint64_t)x1 - tx0 + tw - 1) / tw * (((uint64_t)y1 - ty0 + th - 1) / th);
  uint64_t pixels = (uint64_t)(x1 - x0) * (y1 - y0);
  // Loose for the image (components may be subsampled, up to 4 x 4 here);
  // the exact bound follows once OpenJPEG has read the header.
  if (tiles * comps > codec_limit::kMaxJ2kTileComponents ||
      pixels * comps * 4 > (uint64_t)codec_limit::kMaxImageWorkBytes * 16)
    return codec_code::kOutputTooLarge;
  return 0;
}

// The range of the input that OpenJPEG sees as a whole file. It has a position of its own, from 0
// to length, and reads by absolute offset. endHit and ioError are notes for Decoder::Failure and
// are not cleared once set.
struct Source {
  DSIO* io;
  int64_t start;
  int64_t length;
  int64_t pos;
  bool endHit;  // the decoder wanted bytes beyond the data
  DResult ioError;
};

// Gives what is left when more is asked for: with length 100 and pos 90, a request for 64 bytes
// returns 10. Only a read that starts at the end sets endHit and returns -1, OpenJPEG's sign for
// no more data.
OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T n, void* user) {
  Source* s = static_cast<Source*>(user);
  int64_t left = s->length - s->pos;
  if (left <= 0) {
    s->endHit = true;
    return (OPJ_SIZE_T)-1;
  }
  if ((int64_t)n > left) n = (OPJ_SIZE_T)left;
  if (n > UINT32_MAX) n = UINT32_MAX;
  int64_t r = s->io->RandomRead(s->start + s->pos, buffer, (uint32_t)n);
  if (r < 0) {
    s->ioError = DSIOStatus(r);
    return (OPJ_SIZE_T)-1;
  }
  s->pos += (int64_t)n;
  return n;
}

// Returns the distance really moved. With length 100 and pos 90, a skip of 30 stops at 100,
// returns 10 and records that the data was too short.
OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
  Source* s = static_cast<Source*>(user);
  int64_t to = s->pos + n;
  if (to < 0) return -1;
  if (to > s->length) {
    s->endHit = true;
    to = s->length;
  }
  OPJ_OFF_T done = to - s->pos;
  s->pos = to;
  return done;
}

OPJ_BOOL SeekFn(OPJ_OFF_T to, void* user) {
  Source* s = static_cast<Source*>(user);
  // The end itself is a valid target. A target beyond it is refused without setting endHit, and
  // the position stays where it was.
  if (to < 0 || to > s->length) return OPJ_FALSE;
  s->pos = to;
  return OPJ_TRUE;
}

// OpenJPEG's messages go nowhere: the result code says what happened.
void Quiet(const char*, void*) {}

void SilenceCodec(opj_codec_t* codec) {
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_info_handler(codec, Quiet, nullptr);
}

// Strict decoding refuses a tile part longer than the data that is left
// without reading past the end; only its message tells truncation apart
// from damage.
void NoteError(const char* msg, void* user) {
  // The result code depends on OpenJPEG's wording here. If neither phrase matches and no read or
  // skip met the end, Failure reports the data as damaged instead of cut short.
  if (std::strstr(msg, "inconsistent with stream length") || std::strstr(msg, "too short"))
    static_cast<Source*>(user)->endHit = true;
}

// Owns what OpenJPEG creates for one decode, so a caller may give up after a failure at any step
// and just delete it. The stream holds a pointer to src, so the object must stay at the same
// address once Open has run.
struct Decoder {
  Source src{};
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;

  ~Decoder() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }

  // A failure of OpenJPEG, told apart by what the source saw.
  DResult Failure() const {
    // A read error comes first, because it explains the failure better than anything the decoder
    // concluded from the missing bytes.
    if (src.ioError < 0) return src.ioError;
    return src.endHit ? ostrel_code::kNotEnoughDataInStream : codec_code::kCorruptData;
  }

  DResult Open(DSIO* in, int64_t offset) {
    src.io = in;
    src.start = offset;
    // There is no length parameter: the image may run to the end of the input. An offset at or
    // past that end gives length 0, which fails below as not enough data.
    src.length = in->dataEnd > offset ? in->dataEnd - offset : 0;
    uint8_t head[12] = {};
    uint32_t got = src.length < 12 ? (uint32_t)src.length : 12;
    if (got) {
      int64_t r = in->RandomRead(offset, head, got);
      if (r < 0) return DSIOStatus(r);
    }
    OPJ_CODEC_FORMAT format;
    if (got == 12 && std::memcmp(head, kJp2Signature, 12) == 0) {
      format = OPJ_CODEC_JP2;
    } else if (got >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF &&
               head[3] == 0x51) {
      format = OPJ_CODEC_J2K;
    } else {
      // Fewer than four bytes cannot even show the two markers of a bare codestream, so they count
      // as cut short; longer data without a known start is something else.
      return got < 4 ? ostrel_code::kNotEnoughDataInStream : codec_code::kCorruptData;
    }
    DResult r = CheckSizes(in, offset, src.length, format == OPJ_CODEC_JP2);
    if (r < 0) return r;
    stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    codec = opj_create_decompress(format);
    if (!stream || !codec) return ostrel_code::kOutOfMemory;
    opj_stream_set_read_function(stream, ReadFn);
    opj_stream_set_skip_function(stream, SkipFn);
    opj_stream_set_seek_function(stream, SeekFn);
    opj_stream_set_user_data(stream, &src, nullptr);
    // OpenJPEG compares a tile part's declared length with the bytes left, which it can work out
    // only from this total.
    opj_stream_set_user_data_length(stream, (OPJ_UINT64)src.length);
    SilenceCodec(codec);
    // Must come after SilenceCodec, which would otherwise put Quiet back as the error handler and
    // lose the signs of truncation.
    opj_set_error_handler(codec, NoteError, &src);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec, &params)) return ostrel_code::kOutOfMemory;
    // Strict: the lenient mode would make an image of partial data, but it
    // also allocates a tile part's declared length (up to 4 GB) before
    // finding that the data is shorter.
    opj_decoder_set_strict_mode(codec, OPJ_TRUE);
    // This creates the image, with sizes and components but no samples yet.
    if (!opj_read_header(stream, codec, &image)) return Failure();
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps == 0)
      return codec_code::kCorruptData;
    width = image->x1 - image->x0;
    height = image->y1 - image->y0;
    // Decoding holds every component as 32-bit samples.
    uint64_t work = 0;
    for (uint32_t i = 0; i < image->numcomps; ++i) {
      const opj_image_comp_t& c = image->comps[i];
      if (c.dx == 0 || c.dy == 0) return codec_code::kCorruptData;
      // Subsampled sides are rounded up. For 1000 x 600 with one full component and two at half
      // size both ways, that is 600000 + 2 x 150000 samples, or 3600000 bytes.
      work += ((uint64_t)(width + c.dx - 1) / c.dx) * ((height + c.dy - 1) / c.dy) * 4;
    }
    if (work > (uint64_t)codec_limit::kMaxImageWorkBytes) return codec_code::kOutputTooLarge;
    return 0;
  }

  // Needs a successful Open. It decodes the whole image unless the caller has set a smaller area
  // in between.
  DResult Decode() {
    if (!opj_decode(codec, stream, image)) return Failure();
    return 0;
  }
};

// How the decoded components become output samples.
struct Layout {
  uint32_t index[kMaxComponents];  // kept components, in order
  uint32_t count = 0;
  uint32_t bits = 8;  // per output sample: 8 or 16
  JPEG_COLOR_SPACE space = jcsUnknown;
  bool sycc = false;  // three components to turn from sYCC into RGB
};

// Has to run after Decode: it rejects components without samples, and palettes and channel
// definitions have been applied only by then. Alpha components are dropped, so four components
// with the last marked as alpha give count 3 and indexes 0, 1, 2.
DResult Describe(const opj_image_t* image, Layout* l) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < image->numcomps; ++i) kept += image->comps[i].alpha == 0;
  bool all = kept == 0;  // only alpha channels: keep them
  l->count = 0;
  uint32_t prec = 0;
  for (uint32_t i = 0; i < image->numcomps; ++i) {
    const opj_image_comp_t& c = image->comps[i];
    if (!all && c.alpha) continue;
    if (l->count == kMaxComponents) return ostrel_code::kNotSupported;
    // A precision of at most 31 bits keeps the sample range within the int32_t that Sample
    // returns.
    if (c.prec == 0 || c.prec > 31 || !c.data || c.w == 0 || c.h == 0)
      return codec_code::kCorruptData;
    l->index[l->count++] = i;
    if (c.prec > prec) prec = c.prec;
  }
  // The deepest kept component decides for the rest: 8, 8 and 12 bits give 16-bit output
  // throughout.
  l->bits = prec <= 8 ? 8 : 16;
  l->sycc = image->color_space == OPJ_CLRSPC_SYCC && l->count == 3;
  switch (image->color_space) {
    case OPJ_CLRSPC_SRGB:
      l->space = jcsRGB;
      break;
    case OPJ_CLRSPC_GRAY:
      l->space = jcsGrayscale;
      break;
    case OPJ_CLRSPC_SYCC:
      // Data with another number of components cannot be converted, so it keeps its samples and is
      // reported as YCbCr.
      l->space = l->sycc ? jcsRGB : jcsYCbCr;
      break;
    case OPJ_CLRSPC_EYCC:
      l->space = jcsYCbCr;
      break;
    case OPJ_CLRSPC_CMYK:
      l->space = jcsCMYK;
      break;
    default:
      // Without a usable colour space in the data, the number of components decides; two, or more
      // than four, remain unknown.
      l->space = l->count == 1   ? jcsGrayscale
                 : l->count == 3 ? jcsRGB
                 : l->count == 4 ? jcsCMYK
                                 : jcsUnknown;
  }
  return 0;
}

// One component's sample at image pixel (x, y), unsigned, in 0..2^prec - 1.
inline int32_t Sample(const opj_image_t* image, const opj_image_comp_t& c, uint32_t x, uint32_t y) {
  // Goes from the image grid to the component's own. With dx 2 and both origins at 0, pixels 4 and
  // 5 share column 2. With image x0 = 1, dx = 2 and c.x0 = 1, pixel 0 gives 0 - 1 = -1, which is
  // why the position is clamped at both ends.
  int64_t cx = (int64_t)(image->x0 + x) / c.dx - c.x0;
  int64_t cy = (int64_t)(image->y0 + y) / c.dy - c.y0;
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  if (cx >= c.w) cx = c.w - 1;
  if (cy >= c.h) cy = c.h - 1;
  int64_t v = c.data[(size_t)cy * c.w + (size_t)cx];
  // Signed samples are moved up by half the range: at 8 bits, -128..127 becomes 0..255.
  if (c.sgnd) v += int64_t(1) << (c.prec - 1);
  int64_t top = (int64_t(1) << c.prec) - 1;
  return (int32_t)(v < 0 ? 0 : v > top ? top : v);
}

// Stretches the full range of prec bits onto that of bits, rounding to the nearest value. From 4
// to 8 bits, 9 becomes (9 * 255 + 7) / 15 = 153 and 15 becomes 255. The product needs 64 bits,
// since v may have up to 31 bits of its own.
inline uint32_t Scale(int64_t v, uint32_t prec, uint32_t bits) {
  if (prec == bits) return (uint32_t)v;
  int64_t from = (int64_t(1) << prec) - 1;
  int64_t to = (int64_t(1) << bits) - 1;
  return (uint32_t)((v * to + from / 2) / from);
}

// sYCC to RGB for one pixel, at the precision of the luma component.
void SyccToRgb(int64_t y, int64_t cb, int64_t cr, uint32_t prec, int64_t rgb[3]) {
  // Chroma is stored with its neutral value at half the range, 128 at 8 bits. With y = 100, cb =
  // 128 and cr = 228 the result is 240, 29, 100.
  int64_t half = int64_t(1) << (prec - 1);
  int64_t top = (int64_t(1) << prec) - 1;
  double b = (double)(cb - half), r = (double)(cr - half);
  double v[3] = {y + 1.402 * r, y - 0.344136 * b - 0.714136 * r, y + 1.772 * b};
  for (int i = 0; i < 3; ++i) {
    // Adding a half and truncating rounds correctly for positive values; negative ones end up as 0
    // either way.
    int64_t k = (int64_t)(v[i] + 0.5);
    rgb[i] = k < 0 ? 0 : k > top ? top : k;
  }
}

DResult WriteRows(const opj_image_t* image, uint32_t width, uint32_t height, const Layout& l,
                  OutputSink& sink) {
  uint32_t bytes = l.bits / 8;
  uint64_t stride = (uint64_t)width * l.count * bytes;
  // The limit on the stride also makes the cast to 32 bits for the sink below exact.
  if (stride * height > (uint64_t)codec_limit::kMaxDecodedBytes || stride > UINT32_MAX / 2)
    return codec_code::kOutputTooLarge;
  const opj_image_comp_t* comps[kMaxComponents];
  // Samples may be copied without conversion only if every kept component has full size, 8
  // unsigned bits and the image's origin. One that differs sends the whole image through the
  // slower path.
  bool direct = l.bits == 8 && !l.sycc;
  for (uint32_t k = 0; k < l.count; ++k) {
    comps[k] = &image->comps[l.index[k]];
    const opj_image_comp_t& c = *comps[k];
    direct = direct && c.dx == 1 && c.dy == 1 && c.w == width && c.h == height && c.prec == 8 &&
             !c.sgnd && c.x0 == image->x0 && c.y0 == image->y0;
  }
  for (uint32_t y = 0; y < height; ++y) {
    // A row is written into one window in a single piece, so a new window is taken when the rest
    // of the current one is too short.
    if ((uint64_t)(sink.lim - sink.cur) < stride) {
      DResult r = sink.More((uint32_t)stride);
      if (r < 0) return r;
    }
    uint8_t* o = sink.cur;
    if (direct) {
      // The common case: full-size 8-bit components.
      for (uint32_t k = 0; k < l.count; ++k) {
        // Each component fills its own place in the pixels: component k starts at byte k and steps
        // over the others.
        const int32_t* s = comps[k]->data + (size_t)y * width;
        uint8_t* d = o + k;
        for (uint32_t x = 0; x < width; ++x, d += l.count) {
          int32_t v = s[x];
          *d = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        int64_t v[kMaxComponents];
        // The pixel's samples are gathered before any is written, because converting sYCC needs
        // all three at once.
        for (uint32_t k = 0; k < l.count; ++k) v[k] = Sample(image, *comps[k], x, y);
        uint32_t prec0 = comps[0]->prec;
        if (l.sycc) {
          int64_t rgb[3];
          // SyccToRgb works at a single precision, so both chroma values are first brought to that
          // of the luma.
          SyccToRgb(v[0], Scale(v[1], comps[1]->prec, prec0), Scale(v[2], comps[2]->prec, prec0),
                    prec0, rgb);
          v[0] = rgb[0], v[1] = rgb[1], v[2] = rgb[2];
        }
        for (uint32_t k = 0; k < l.count; ++k) {
          uint32_t prec = l.sycc ? prec0 : comps[k]->prec;
          uint32_t s = Scale(v[k], prec, l.bits);
          // 16-bit samples go out with the high byte first.
          if (bytes == 2) *o++ = (uint8_t)(s >> 8);
          *o++ = (uint8_t)s;
        }
      }
    }
    // The sink moves on only after a full row, so a failure to get more room leaves no partial row
    // behind.
    sink.cur += stride;
  }
  return 0;
}

}  // namespace

// Reports what J2K_Decode would produce, using the same Open and Describe. The result pointers may
// be null, and they are written only on success.
extern "C" DResult J2K_GetStreamInfo(DSIO* in, int64_t offset, uint32_t* width, uint32_t* height,
                                     uint32_t* components, uint32_t* bitsPerComponent,
                                     JPEG_COLOR_SPACE* colorSpace) {
  if (!in || offset < 0) return ostrel_code::kBadArgument;
  Decoder* d = codec_internal::NewObject<Decoder>();
  if (!d) return ostrel_code::kOutOfMemory;
  DResult r = d->Open(in, offset);
  // Palettes and channel definitions apply only when decoding: decoding one
  // pixel tells what the whole image will be.
  if (r >= 0 &&
      !opj_set_decode_area(d->codec, d->image, (OPJ_INT32)d->image->x0, (OPJ_INT32)d->image->y0,
                           (OPJ_INT32)d->image->x0 + 1, (OPJ_INT32)d->image->y0 + 1))
    r = codec_code::kCorruptData;
  if (r >= 0) r = d->Decode();
  Layout l;
  if (r >= 0) r = Describe(d->image, &l);
  if (r >= 0) {
    // These were saved by Open. The image's own bounds have since been narrowed to the one pixel
    // decoded.
    if (width) *width = d->width;
    if (height) *height = d->height;
    if (components) *components = l.count;
    if (bitsPerComponent) *bitsPerComponent = l.bits;
    if (colorSpace) *colorSpace = l.space;
  }
  codec_internal::DeleteObject(d);
  return r;
}

// Appends the whole image, without row padding, to the output. The sample depth is not among the
// results: J2K_GetStreamInfo tells whether it is 8 or 16 bits.
extern "C" DResult J2K_Decode(DSIO* out, DSIO* in, uint32_t* width, uint32_t* height,
                              uint8_t* components, int64_t offset) {
  DResult r = codec_internal::CheckStreams(out, in, offset);
  if (r < 0) return r;
  Decoder* d = codec_internal::NewObject<Decoder>();
  if (!d) return ostrel_code::kOutOfMemory;
  OutputSink sink(out);
  r = d->Open(in, offset);
  if (r >= 0) r = d->Decode();
  Layout l;
  if (r >= 0) r = Describe(d->image, &l);
  if (r >= 0) {
    if (width) *width = d->width;
    if (height) *height = d->height;
    // Describe keeps at most 32 components, so the count fits in a byte.
    if (components) *components = (uint8_t)l.count;
    r = WriteRows(d->image, d->width, d->height, l, sink);
  }
  // The samples are already in the sink, so the decoder's memory can go before the output is
  // finished.
  codec_internal::DeleteObject(d);
  return codec_internal::FinishWith(sink, r);
}

namespace {

// The encoder writes to a memory block first: JP2 boxes get their lengths
// by seeking back.
OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T n, void* user) {
  DSizedMemoryBlock* m = static_cast<DSizedMemoryBlock*>(user);
  // The block takes a 32-bit count, so a larger piece is refused, not split.
  if (n > UINT32_MAX) return (OPJ_SIZE_T)-1;
  return m->Write(buffer, (uint32_t)n) < 0 ? (OPJ_SIZE_T)-1 : n;
}

OPJ_OFF_T WriteSkipFn(OPJ_OFF_T n, void* user) {
  DSizedMemoryBlock* m = static_cast<DSizedMemoryBlock*>(user);
  return m->Seek(dsioFromCurrent, n) < 0 ? -1 : n;
}

OPJ_BOOL WriteSeekFn(OPJ_OFF_T to, void* user) {
  DSizedMemoryBlock* m = static_cast<DSizedMemoryBlock*>(user);
  return m->Seek(dsioFromStart, to) < 0 ? OPJ_FALSE : OPJ_TRUE;
}

struct Encoder {
  opj_image_t* image = nullptr;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  DSizedMemoryBlock* buffer = nullptr;

  ~Encoder() {
    // The stream points to the buffer, so it is destroyed first and the buffer last.
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    if (image) opj_image_destroy(image);
    delete buffer;
  }
};

// n must be 1, 3 or 4, as J2K_Encode ensures: parms has four entries, and anything but 1 and 3 is
// labelled CMYK. The caller deletes e after success and failure alike.
DResult Encode(Encoder* e, RowReader& rows, uint32_t width, uint32_t height, uint32_t n,
               uint8_t ratio, OutputSink& sink) {
  opj_image_cmptparm_t parms[4];
  std::memset(parms, 0, sizeof(parms));
  for (uint32_t k = 0; k < n; ++k) {
    parms[k].dx = parms[k].dy = 1;
    parms[k].w = width;
    parms[k].h = height;
    parms[k].prec = 8;
  }
  OPJ_COLOR_SPACE cs = n == 1 ? OPJ_CLRSPC_GRAY : n == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_CMYK;
  e->image = opj_image_create(n, parms, cs);
  if (!e->image) return ostrel_code::kOutOfMemory;
  // opj_image_create sizes the components but leaves the image's own area empty, so its far corner
  // is set here.
  e->image->x1 = width;
  e->image->y1 = height;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row;
    DResult r = rows.Next(&row);
    if (r < 0) return r;
    for (uint32_t k = 0; k < n; ++k) {
      // Splits the interleaved row: with three components, sample 1 of pixel 2 is read from
      // row[7].
      OPJ_INT32* d = e->image->comps[k].data + (size_t)y * width;
      for (uint32_t x = 0; x < width; ++x) d[x] = row[x * n + k];
    }
  }
  opj_cparameters_t p;
  // The default of six resolution levels is lowered below for small images: with a shorter side of
  // 10, 32 and 16 are too large and 8 fits, which leaves four.
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  // A ratio of 0 means lossless: no rate limit and the reversible transform. Any other value, such
  // as 20 for 20 to 1, takes the irreversible one.
  p.tcp_rates[0] = ratio ? (float)ratio : 0.0f;
  p.irreversible = ratio ? 1 : 0;
  // The transform that mixes colours is defined for three components, so grey and CMYK go without
  // it.
  p.tcp_mct = n == 3 ? 1 : 0;
  // The smallest resolution level must still hold a pixel.
  uint32_t side = width < height ? width : height;
  while (p.numresolution > 1 && (1u << (p.numresolution - 1)) > side) --p.numresolution;
  e->codec = opj_create_compress(OPJ_CODEC_JP2);
  if (!e->codec) return ostrel_code::kOutOfMemory;
  SilenceCodec(e->codec);
  if (!opj_setup_encoder(e->codec, &p, e->image)) return ostrel_code::kBadArgument;
  e->buffer = new (std::nothrow) DSizedMemoryBlock;
  e->stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  if (!e->buffer || !e->stream) return ostrel_code::kOutOfMemory;
  opj_stream_set_write_function(e->stream, WriteFn);
  opj_stream_set_skip_function(e->stream, WriteSkipFn);
  opj_stream_set_seek_function(e->stream, WriteSeekFn);
  opj_stream_set_user_data(e->stream, e->buffer, nullptr);
  if (!opj_start_compress(e->codec, e->image, e->stream) || !opj_encode(e->codec, e->stream) ||
      !opj_end_compress(e->codec, e->stream))
    return ostrel_code::kOutOfMemory;  // with valid parameters only memory can run out
  const uint8_t* data = e->buffer->data;
  // Nothing reaches the sink before this point, so a failed encoding adds no partial file to it.
  return sink.Write(data, (size_t)e->buffer->totalSize);
}

}  // namespace

// Reads tightly packed 8-bit rows from the input's current position. A component count of 0 asks
// for it to be worked out from the amount of data.
extern "C" DResult J2K_Encode(DSIO* out, DSIO* in, uint32_t width, uint32_t height,
                              uint8_t components, uint8_t ratio) {
  DResult r = codec_internal::CheckStreams(out, in, 0);
  if (r < 0) return r;
  if (width == 0 || height == 0) return ostrel_code::kBadArgument;
  uint64_t pixels = (uint64_t)width * height;
  int64_t start = in->position;
  if (components == 0) {
    int64_t have = in->dataEnd - start;
    // Only an exact fit counts: 100 x 50 pixels and 15000 bytes give 3. Since pixels is not 0, no
    // more than one of the three can match, and without a match the count stays 0 and is refused
    // below.
    for (uint8_t n : {1, 3, 4})
      if (have >= 0 && (uint64_t)have == pixels * n) components = n;
  }
  if (components != 1 && components != 3 && components != 4) return ostrel_code::kBadArgument;
  // The encoder holds samples as 32-bit values, hence the 4. The second condition keeps the row
  // length passed to RowReader within 32 bits.
  if (pixels * components * 4 > (uint64_t)codec_limit::kMaxImageWorkBytes ||
      (uint64_t)width * components > UINT32_MAX)
    return codec_code::kOutputTooLarge;
  Encoder* e = codec_internal::NewObject<Encoder>();
  if (!e) return ostrel_code::kOutOfMemory;
  InputWindows input(in, start, (int64_t)(pixels * components));
  OutputSink sink(out);
  {
    RowReader rows(input, width * components);
    r = Encode(e, rows, width, height, components, ratio, sink);
  }
  codec_internal::DeleteObject(e);
  return codec_internal::FinishWith(sink, r);
}

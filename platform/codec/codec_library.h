// libostrel-codec.so: what the library supports, its own result codes and
// the limits every codec applies to untrusted data.
#pragma once

#include <cstdint>

#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

extern "C" {
// "ostrel-codec <version>"; static text.
OSTREL_API const char* CodecLibraryVersion(void);
// 1 when JBIG2 decoding was built in (CMake option OSTREL_WITH_JBIG2).
OSTREL_API int CodecHasJBIG2(void);
}

// Codes of the codec library (facility 3, "Ostrel codec"; its messages are
// registered with the runtime when the library is loaded). The codecs also
// return these library codes where their meaning fits:
//   0x820F0001 an argument is missing or unusable (null stream, input and
//              output the same stream, bad image sizes for an encoder)
//   0x820F03E8 out of memory
//   0x820F04B0 a feature of the data or a request the codec does not support
//   0x820F271D the encoded data ends before the codec's end of data
//   0x820F27B2 a decode parameter out of range (LZW EarlyChange above 1)
// and pass DSIO failures up unchanged.
namespace codec_code {

constexpr uint32_t kFacility = 3;
// The encoded data breaks the format. What was decoded before the damage
// stays in the output.
constexpr DResult kCorruptData = (DResult)0x82030001;
// Decoding would write more than kMaxDecodedBytes (or an image declares
// more); nothing beyond the limit is written.
constexpr DResult kOutputTooLarge = (DResult)0x82030002;

}  // namespace codec_code

// Limits on untrusted data. Fuzzing builds of the library (OSTREL_FUZZ)
// lower them to stay inside the fuzzer's memory limit.
namespace codec_limit {

#if defined(OSTREL_FUZZ_LIMITS)
constexpr int64_t kMaxDecodedBytes = int64_t(1) << 28;
constexpr int64_t kMaxImageWorkBytes = int64_t(1) << 22;
constexpr uint64_t kMaxJ2kTileComponents = 1u << 12;
constexpr uint32_t kMaxJbig2TextInstances = 1u << 14;
#else
// No decoder writes more than this for one call: larger than any real page
// image or content stream, yet a 1 KB zip bomb is refused before it fills
// memory that the system may have overcommitted.
constexpr int64_t kMaxDecodedBytes = int64_t(1) << 32;
// Working memory of the JPEG, JPEG 2000 and JBIG2 decoders for one image
// (coefficients, tiles of 32-bit samples, page bitmaps): a 13000 x 13000
// RGB JPEG 2000 page fits, a few hostile bytes cannot ask for more.
constexpr int64_t kMaxImageWorkBytes = int64_t(1) << 31;
// OpenJPEG keeps a few kilobytes of coding parameters for every tile and
// component from the header on, before any check of ours could run: a
// header may not ask for more than this many (a 13000 x 13000 RGB page in
// 256 x 256 tiles needs 8000).
constexpr uint64_t kMaxJ2kTileComponents = 1u << 16;
// Glyphs placed by one JBIG2 text region. jbig2dec's loop over them is
// bounded by nothing but this count, which costs no memory and comes from
// the file; a dense page holds some 20,000.
constexpr uint32_t kMaxJbig2TextInstances = 1u << 20;
#endif
// Largest output window the whole-buffer inflater sizes from its guess
// before it hands over to streaming: the window is memory the output
// stream holds until the inflater gives back what it did not use.
constexpr int64_t kMaxInflateGuessBytes = int64_t(1) << 30;

}  // namespace codec_limit

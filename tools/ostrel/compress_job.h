// The compression pass of `ostrel rewrite --compress-streams` and
// `--recompress-flate`: streams of a document are Flate-encoded in place,
// before a writer writes it. The codecs run on several threads; the
// library is called from the calling thread only, and each stream's
// result is installed in object order, so the output does not depend on
// the number of threads.
#pragma once

#include <cstdint>

#include "ostrel.h"

namespace ostrel_tool {

struct CompressOptions {
  // Streams without a filter get Flate, unless the encoded data with its
  // /Filter entry would not be smaller; XMP /Metadata stays plain.
  bool compressStreams = false;
  // Streams whose only filter is Flate are inflated and deflated again
  // (their predictor stays), kept only when smaller.
  bool recompressFlate = false;
  int level = 9;         // zlib's levels 1-9
  unsigned threads = 0;  // 0: one per core, at most kMaxCompressThreads
};

// Threads beyond this gain little: the main thread's reading and
// installing becomes the bound, and other work shares the machine.
constexpr unsigned kMaxCompressThreads = 8;

struct CompressCounts {
  uint32_t compressed = 0;    // plain streams that now carry Flate
  uint32_t recompressed = 0;  // Flate streams replaced by smaller Flate
  uint32_t kept = 0;          // candidates left as they were
};

// Runs the pass over every object of doc's table. A stream whose data
// cannot be read or inflated is left as it is (the writer then copies it);
// only a failure to install new data (out of memory, a temporary file) is
// returned. counts, when given, receives what was done.
DResult CompressDocumentStreams(DPDFDocument& doc, const CompressOptions& o,
                                CompressCounts* counts = nullptr);

}  // namespace ostrel_tool

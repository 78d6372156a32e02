// Limits of the document reader. Every count, offset and chain it takes
// from a file is checked against one of these (or against the bytes that
// are actually there) before it sizes a table or an allocation.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Bytes at the end of a file searched for "startxref": producers put it in
// the last few hundred bytes, junk after %%EOF rarely passes a few KiB.
constexpr uint32_t kXrefSearchWindow = 8192;

// Cross-reference sections followed through /Prev. Real files carry a few
// dozen incremental updates at most; each section may cost a decode of its
// stream, so a long chain of overlapping sections must not multiply that.
constexpr uint32_t kMaxXrefSections = 1024;

// Highest object number accepted, the implementation limit that producers
// respect: a table slot costs an object, so a number near 2^32 in a small
// file must not allocate gigabytes.
constexpr uint32_t kMaxObjectNumber = 8388607;

// The object table may also not grow beyond kTableSlotsPerByte slots per
// byte of the file plus kTableSlack: an object in use costs at least a byte
// of the file even when compressed, but updates of a file that was larger
// leave its numbering sparse (real files reach 1.5 numbers per byte), so a
// larger table is made of a hostile numbering.
constexpr uint32_t kTableSlotsPerByte = 2;
constexpr uint32_t kTableSlack = 4096;

// Shortest classic cross-reference entry read as tokens ("0 0 n" and one
// separator): a subsection count is checked against the bytes left.
constexpr uint32_t kMinClassicEntryBytes = 6;

// Widest field of a cross-reference stream entry: values are read into 64
// bits, so a wider field can only be hostile.
constexpr uint32_t kMaxXrefFieldWidth = 8;

// Objects loaded inside the loading of another (an indirect /Length, an
// object stream, the stream of the stream that holds it...). Real files nest
// two or three deep; the cap keeps hostile chains off the stack.
constexpr uint32_t kMaxLoadNesting = 64;

// Elements skipped after an object's value while looking for "stream" or
// "endobj": real objects have none, a missing "endobj" must not make every
// object read to the end of the file.
constexpr uint32_t kMaxTrailingElements = 64;

// Spaces and tabs accepted between "stream" and its end of line, and white
// space between the data /Length counts and "endstream": producers pad with
// a byte or two; more is data, not padding.
constexpr uint32_t kStreamEolSlack = 32;

// Bytes after the start of a stream's data searched for "endstream" when
// /Length does not end there (missing, too short, too long, past the end).
// Above the largest images with a wrong /Length seen in real files, and
// small enough that a file of broken streams cannot make every stream
// read the rest of the file.
constexpr uint32_t kMaxStreamEndSearch = 64u << 20;

// Bytes of the file searched for the %PDF-x.y header.
constexpr uint32_t kHeaderSearchBytes = 1024;

// Bytes either side of a startxref value or an object's offset searched for
// the section or header it missed: producers that miscount are off by a
// line ending or a few edited bytes, junk before the header by a few KiB.
constexpr uint32_t kRepairNearBytes = 4096;

// Objects looked for near their offsets before the repair scans the whole
// file instead: a few wrong offsets are a producer's slip, many a shifted
// file that one scan serves better than a search per object.
constexpr uint32_t kMaxNearbySearches = 16;

// Bytes the repair scan searches ahead in one step: enough for a run of
// small objects, little against stream data that the step after skips.
constexpr uint32_t kScanStepBytes = 1u << 10;

// Bytes of a trailer dictionary the scan reads, and how many times the
// file's length it may read for trailers in all: a hostile file of
// "trailer <<(" must not make the scan quadratic.
constexpr uint32_t kScanTrailerBytes = 1u << 16;
constexpr uint32_t kScanTrailerBudget = 2;

// Sections tried near a startxref value before the file is scanned.
constexpr uint32_t kSectionCandidates = 4;

// Objects read ahead on other threads and not yet loaded: enough tasks
// ahead of the writer to keep every thread of a large machine busy; the
// objects asked for past them wait in line.
constexpr uint32_t kPrefetchObjectsInFlight = 8192;

// Objects one prefetch task reads: enough to outweigh handing it over,
// few enough that the first ones asked for come soon.
constexpr uint32_t kPrefetchObjectsPerTask = 128;

// Values a writer has let go of, freed on the pool in batches of this
// many, at most kPrefetchFreeBatches batches waiting.
constexpr uint32_t kPrefetchValuesPerFree = 1024;
constexpr uint32_t kPrefetchFreeBatches = 8;

}  // namespace ostrel_limit

// `ostrel merge` and `ostrel split`: documents assembled from the pages of
// others (DHlpPageAssembly), written through a temporary file beside each
// output as rewrite does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ostrel/tool_jobs.h"

namespace ostrel_tool {

// Pages chosen by a range text, as zero-based indices in order: items
// separated by commas, each N, N-M (descending when M < N) or N- (to the
// last page), where N and M are page numbers from 1, or z or -1 for the
// last page. False with `why` for a malformed text or a page outside
// 1..pageCount.
bool ParsePageRange(const std::string& text, uint32_t pageCount, std::vector<uint32_t>& pages,
                    std::string& why);

// "IN:PAGES" split at its last colon when what follows looks like a range
// (digits, z, commas and dashes) and the whole text is not an existing
// file; otherwise the whole text is the file and every page is chosen
// (range empty).
void SplitInputSpec(const std::string& spec, std::string& file, std::string& range);

struct MergeOptions {
  std::string out;
  std::vector<std::string> inputs;  // IN or IN:PAGES
  std::string password;             // for every input that needs one
  bool objectStreams = false;
};
// The chosen pages of every input in order, into one unencrypted output;
// forms merged (later inputs' fields under Merged-N); the first input's
// Info, outline, metadata and document JavaScript. Status 2 for a bad
// range, 1 for a file that failed, 3 for a password needed or refused.
int RunMerge(const MergeOptions& o, Streams s);

struct SplitOptions {
  std::string in;
  std::string pattern;  // one %d (printf widths like %03d allowed), %% for a percent sign
  uint32_t pagesPerFile = 1;
  std::string password;
};
// Parts of pagesPerFile pages (the last may be shorter), numbered from 1.
int RunSplit(const SplitOptions& o, Streams s);

// The file name of part n: false with `why` unless the pattern holds
// exactly one %d conversion (flags 0 or -, a width) and no other.
bool FormatPartName(const std::string& pattern, uint32_t n, std::string& name, std::string& why);

}  // namespace ostrel_tool

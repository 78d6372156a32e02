// The tool's commands as functions the tests can drive directly. Each
// writes its report to `out`, its errors to `err` (one line each,
// "ostrel: FILE: 0x... message (reason)") and returns the process exit
// status (ExitStatus in pdf_session.h): 0 success, 1 a file failed, 2
// usage, 3 a password is needed or was refused, 4 (check only) a file was
// read with repairs, 5 the file's security handler or crypt filter is not
// supported. Damaged cross-reference data is repaired, with a warning on
// `err`, unless noRepair.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/ostrel/tool_limits.h"

namespace ostrel_tool {

struct Streams {
  std::ostream& out;
  std::ostream& err;
};

struct InfoOptions {
  std::string file;
  std::string password;
  bool json = false;
  bool noRepair = false;
};
int RunInfo(const InfoOptions& o, Streams s);

// Bounds on decoded data: past either, a stream fails with
// 0x82030002 (decoded data exceeds the size limit) instead of being
// decoded on.
struct DecodeLimits {
  int64_t perStream = ostrel_tool_limit::kDefaultMaxDecodedStream;
  int64_t perFile = ostrel_tool_limit::kDefaultMaxDecodedFile;
};

struct CheckOptions {
  std::vector<std::string> files;
  std::string password;
  unsigned jobs = 1;
  unsigned threads = 0;  // decoding one file's streams; 0: one per core
  bool json = false;
  DecodeLimits limits;
  bool noRepair = false;
};
// Loads every object the cross-reference data declares in use and decodes
// every stream into a sink that keeps nothing. A failing object that
// nothing reaches from the trailer is a warning; one that is reached (or an
// object or cross-reference stream) fails the file.
int RunCheck(const CheckOptions& o, Streams s);

struct ShowOptions {
  std::string file;
  std::string password;
  std::string object;    // an object number or "trailer"
  bool raw = false;      // the stream's data as stored
  bool decoded = false;  // the stream's data with its filters undone
  DecodeLimits limits;
  bool noRepair = false;
};
int RunShow(const ShowOptions& o, Streams s);

struct RewriteOptions {
  std::string in;
  std::string out;  // "-": standard output
  std::string password;
  bool objectStreams = false;
  bool decrypt = false;
  int encryptRc4Bits = 0;   // 0, 40 or 128
  int encryptAesBits = 0;   // 0, 128 or 256
  std::string permissions;  // --permissions: words allowed, "none", or empty for all
  std::string userPassword;
  std::string ownerPassword;
  bool decodeStreams = false;
  bool compressStreams = false;
  bool recompressFlate = false;
  int compressionLevel = 9;  // 1-9, for the two above
  bool noRepair = false;
  unsigned threads = 0;  // compressing streams and object streams; 0: one per core
};
int RunRewrite(const RewriteOptions& o, Streams s);

// Parses a positive whole number of at most `max`; false (with a short
// message naming what, never the whole argument) otherwise.
bool ParseNumberArgument(const std::string& text, const char* what, uint64_t max, uint64_t& value,
                         std::string& why);

}  // namespace ostrel_tool

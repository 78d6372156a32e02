// The tool's commands as functions the tests can drive directly. Each
// writes its report to `out`, its errors to `err` ("ostrel: FILE: 0x...
// message") and returns the process exit status: 0 success, 1 a file
// failed, 2 usage, 3 a password is needed or was refused, 4 (check only) a
// file was read with repairs. Damaged cross-reference data is repaired,
// with a warning on `err`, unless noRepair.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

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

struct CheckOptions {
  std::vector<std::string> files;
  std::string password;
  unsigned jobs = 1;
  bool json = false;
  bool noRepair = false;
};
int RunCheck(const CheckOptions& o, Streams s);

struct ShowOptions {
  std::string file;
  std::string password;
  uint32_t object = 0;
  bool raw = false;      // the stream's data as stored
  bool decoded = false;  // the stream's data with its filters undone
  bool noRepair = false;
};
int RunShow(const ShowOptions& o, Streams s);

struct RewriteOptions {
  std::string in;
  std::string out;
  std::string password;
  bool objectStreams = false;
  bool decrypt = false;
  int encryptRc4Bits = 0;  // 0, 40 or 128
  std::string userPassword;
  std::string ownerPassword;
  bool decodeStreams = false;
  bool compressStreams = false;
  bool noRepair = false;
};
int RunRewrite(const RewriteOptions& o, Streams s);

}  // namespace ostrel_tool

// Registry of error facilities: each library registers a table of result
// codes and messages once, and anyone can turn a code into its text.
// Registration replaces an earlier table of the same facility. The registry
// keeps pointers to the caller's table and name, which must stay valid until
// the facility is unregistered.
#pragma once

#include <cstdint>

#include "ostrel_api.h"
#include "result_codes.h"

struct DFacilityErrorInfo {
  DResult code;
  const char* message;
};

extern "C" {
// Returns 0, or kRtInvalidArg for a null table with a non-zero count.
OSTREL_API DResult RegisterFacilityErrorInfo(uint32_t facility, const DFacilityErrorInfo* table,
                                             uint32_t count, const char* name);
OSTREL_API DResult UnRegisterFacilityErrorInfo(uint32_t facility);

// The message of code (first row that matches), or null when no registered
// facility knows it. The facility of a code is bits 16..23 (0x820F27AD: 15).
OSTREL_API const char* GetFacilityErrorMessage(DResult code);
// The registered name of a facility, or null.
OSTREL_API const char* GetFacilityName(uint32_t facility);
}

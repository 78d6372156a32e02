// os_ver: the version of the system the process runs on, read once from
// uname. The writers read it; hosts may show it.
#pragma once

#include <cstdint>

#include "ostrel_api.h"

struct os_ver {
  uint32_t major;  // leading numbers of the release ("6.1.0-13-amd64": 6, 1, 0)
  uint32_t minor;
  uint32_t patch;
  char sysname[32];  // "Linux"; texts are cut to fit and always terminated
  char release[64];
  char machine[32];  // "x86_64"
};

// The record, filled on first use (zeros and empty texts when the system
// does not answer); valid for the life of the process.
OSTREL_API const os_ver& GetOsVersion();

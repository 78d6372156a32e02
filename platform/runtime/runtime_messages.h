// The runtime's own error facilities, registered when libostrel-runtime.so
// is loaded and removed when it is unloaded: facility 2 (streams, memory,
// arguments) and facility 0xF4 (string buffers; the low 16 bits of those
// codes are the system error, so only out of memory has a row).
#pragma once

#include <cstdint>

#include "facility_registry.h"

constexpr uint32_t kRuntimeFacility = 2;
constexpr uint32_t kStringFacility = 0xF4;

OSTREL_API extern const DFacilityErrorInfo kRuntimeMessages[];
OSTREL_API extern const uint32_t kRuntimeMessageCount;

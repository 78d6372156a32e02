// The library's error facility: the message table that libostrel.so
// registers with the runtime when it is loaded (facility 15, "Ostrel") and
// unregisters when it is unloaded.
#pragma once

#include <cstdint>

#include "platform/runtime/facility_registry.h"

constexpr uint32_t kOstrelFacility = 15;
constexpr uint32_t kOstrelMessageCount = 40;

// The 40 rows, in registration order.
OSTREL_API extern const DFacilityErrorInfo kOstrelMessages[kOstrelMessageCount];

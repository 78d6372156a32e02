/*
 * Turns result codes into text by using the facility bits to pick a slot and then scanning that
 * slot's rows for the whole code. Registering and unregistering overwrite a slot under the mutex
 * that lookups also take, so a lookup never pairs one table with another's count.
 */
#include "facility_registry.h"

#include <mutex>

namespace {

struct Facility {
  const DFacilityErrorInfo* table = nullptr;
  uint32_t count = 0;
  const char* name = nullptr;
};

// One slot per 8-bit facility number: lookups stay O(rows of one table).
Facility g_facilities[256];
// Constant-initialized, as are the slots, so static constructors in other files may register
// before any here run.
std::mutex g_mutex;

// The mask bounds the result to 0..255, so it can index the slots unchecked.
uint32_t FacilityOf(DResult code) { return ((uint32_t)code >> 16) & 0xFFu; }

}  // namespace

extern "C" {

DResult RegisterFacilityErrorInfo(uint32_t facility, const DFacilityErrorInfo* table,
                                  uint32_t count, const char* name) {
  if (facility > 255 || (!table && count)) return ostrel_code::kRtInvalidArg;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_facilities[facility] = Facility{table, count, name};
  return 0;
}

DResult UnRegisterFacilityErrorInfo(uint32_t facility) {
  if (facility > 255) return ostrel_code::kRtInvalidArg;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_facilities[facility] = Facility{};
  return 0;
}

const char* GetFacilityErrorMessage(DResult code) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Facility& f = g_facilities[FacilityOf(code)];
  for (uint32_t i = 0; i < f.count; ++i)
    if (f.table[i].code == code) return f.table[i].message;
  return nullptr;
}

const char* GetFacilityName(uint32_t facility) {
  if (facility > 255) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_facilities[facility].name;
}

}  // extern "C"

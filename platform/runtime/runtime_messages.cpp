/*
 * Holds the runtime's message rows and a static object whose constructor registers them and whose
 * destructor clears the slots again.
 */
#include "runtime_messages.h"

#include <cerrno>

const DFacilityErrorInfo kRuntimeMessages[] = {
    {ostrel_code::kNotEnoughData, "Not enough data available"},
    {ostrel_code::kRtOutOfMemory, "Not enough memory"},
    {ostrel_code::kRtInvalidArg, "Invalid argument"},
    {ostrel_code::kRtIOError, "Input-output error"},
    {ostrel_code::kRtNotOpen, "Stream is not open"},
    {ostrel_code::kRtAccessDenied, "Operation not allowed on this stream"},
    {ostrel_code::kRtDiskFull, "Not enough space on the disk"},
};
const uint32_t kRuntimeMessageCount = sizeof kRuntimeMessages / sizeof kRuntimeMessages[0];

namespace {

// With ENOMEM 12, as on Linux, this row's code is 0x83F4000C, whose facility bits give 0xF4.
const DFacilityErrorInfo kStringMessages[] = {
    {(DResult)((uint32_t)ostrel_code::kStringAllocBase | ENOMEM), "Not enough memory for a string"},
};

struct Registration {
  Registration() {
    RegisterFacilityErrorInfo(kRuntimeFacility, kRuntimeMessages, kRuntimeMessageCount,
                              "Ostrel runtime");
    RegisterFacilityErrorInfo(kStringFacility, kStringMessages, 1, "Ostrel strings");
  }
  // The registry stores bare pointers to these tables, so the slots must be emptied before the
  // library's memory goes away.
  ~Registration() {
    UnRegisterFacilityErrorInfo(kRuntimeFacility);
    UnRegisterFacilityErrorInfo(kStringFacility);
  }
};

Registration g_registration;

}  // namespace

#include "codec_library.h"

#include "ostrel_version.h"

#include "platform/runtime/facility_registry.h"

extern "C" {

const char* CodecLibraryVersion(void) { return "ostrel-codec " OSTREL_VERSION_STRING; }

int CodecHasJBIG2(void) {
#if defined(OSTREL_WITH_JBIG2)
  return 1;
#else
  return 0;
#endif
}

}  // extern "C"

namespace {

const DFacilityErrorInfo kCodecMessages[] = {
    {codec_code::kCorruptData, "Corrupt encoded data"},
    {codec_code::kOutputTooLarge, "Decoded data exceeds the size limit"},
};

// Registered for as long as the library is loaded, like libostrel's table,
// so that hosts and the tool can show the codec's own codes.
struct Registration {
  Registration() {
    RegisterFacilityErrorInfo(codec_code::kFacility, kCodecMessages,
                              sizeof(kCodecMessages) / sizeof(kCodecMessages[0]), "Ostrel codec");
  }
  ~Registration() { UnRegisterFacilityErrorInfo(codec_code::kFacility); }
};

Registration g_registration;

}  // namespace

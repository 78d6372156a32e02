// libostrel-codec.so: what the library supports, for hosts and the tool.
#pragma once

#include "platform/runtime/ostrel_api.h"

extern "C" {
// "ostrel-codec <version>"; static text.
OSTREL_API const char* CodecLibraryVersion(void);
// 1 when JBIG2 decoding was built in (CMake option OSTREL_WITH_JBIG2).
OSTREL_API int CodecHasJBIG2(void);
}

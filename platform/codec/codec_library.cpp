#include "codec_library.h"

extern "C" {

const char* CodecLibraryVersion(void) { return "ostrel-codec 0.1.0"; }

int CodecHasJBIG2(void) {
#if defined(OSTREL_WITH_JBIG2)
  return 1;
#else
  return 0;
#endif
}

}  // extern "C"

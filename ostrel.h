// Ostrel: the umbrella header. Include <ostrel/ostrel.h> and link
// Ostrel::ostrel (or `pkg-config --cflags --libs ostrel`).
#pragma once

#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/dsio.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/d_temp_file.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/d_vector.h"
#include "platform/runtime/facility_registry.h"

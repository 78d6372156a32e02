// The runtime services: every public header of libostrel-runtime.so.
#pragma once

#include "ostrel_api.h"
#include "result_codes.h"
#include "runtime_limits.h"
#include "mk_memory.h"
#include "dsio.h"
#include "d_sized_memory_block.h"
#include "d_temp_file.h"
#include "d_file_stream.h"
#include "d_vector.h"
#include "d_ass_array.h"
#include "d_string.h"
#include "d_callback.h"
#include "utf8.h"
#include "os_ver.h"
#include "facility_registry.h"
#include "runtime_messages.h"

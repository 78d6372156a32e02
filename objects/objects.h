// The object model and the device colour spaces: values, containers,
// indirect objects, the document with its caches and stream storage, and
// the value helpers.
#pragma once

#include "objects/ostrel_messages.h"
#include "objects/object_limits.h"
#include "objects/dpdf_string.h"
#include "objects/dpdf_variant.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_object.h"
#include "objects/dpdf_document.h"
#include "objects/value_helpers.h"
#include "objects/chain_guard.h"
#include "colour/pix_format.h"
#include "colour/dpdf_color_space.h"
#include "colour/dpdf_color_manager.h"

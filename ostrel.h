// Ostrel: the umbrella header. Include <ostrel/ostrel.h> and link
// Ostrel::ostrel (or `pkg-config --cflags --libs ostrel`).
#pragma once

#include "platform/runtime/runtime.h"
#include "objects/objects.h"
#include "helpers/helpers.h"
#include "content/content.h"
#include "functions/functions.h"
#include "helpers/dhlp_font.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"
#include "writer/obj_walker.h"
#include "security/encrypt.h"
#include "reader/syntax_parser.h"
#include "reader/doc_parser.h"
#include "reader/xref_repair.h"
#include "platform/codec/codec.h"
#include "colour/colour.h"
#include "streams/dpdf_image_decoder.h"
#include "streams/dpdf_stream.h"
#include "streams/filter_parsing.h"
#include "streams/predictor.h"

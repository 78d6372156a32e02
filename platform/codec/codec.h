// Everything libostrel-codec.so offers, in one include.
#pragma once

#include "ascii85_codec.h"
#include "aac.h"
#include "ascii_hex_codec.h"
#include "ccitt_decoder.h"
#include "ccitt_encoder.h"
#include "codec_library.h"
#include "dct_codec.h"
#include "flate_codec.h"
#include "j2k_codec.h"
#include "jbig2_codec.h"
#include "jpeg_color_space.h"
#include "lzw_codec.h"
#include "pdf_security.h"
#include "run_length_codec.h"

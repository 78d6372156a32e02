// Colour spaces, their RGB conversions and the colour-manager hook.
#pragma once

#include "colour/colour_limits.h"
#include "colour/pix_format.h"
#include "colour/dpdf_color_manager.h"
#include "colour/dpdf_color_space.h"
#include "colour/dpdf_color_space_cal_gray.h"
#include "colour/dpdf_color_space_cal_rgb.h"
#include "colour/dpdf_color_space_icc_based.h"
#include "colour/dpdf_color_space_indexed.h"
#include "colour/dpdf_color_space_lab.h"
#include "colour/dpdf_color_space_separation.h"

// PDF functions (sampled, exponential, stitching, calculator) and the
// calculator's lexer and compiled programs.
#pragma once

#include "functions/function_limits.h"
#include "functions/type4func_parser.h"
#include "functions/dpdf_ps_program.h"
#include "functions/dpdf_function_base.h"

// Content streams and the graphics state: operator codes and lookup, the
// operand stack, and the state family the content parser keeps across q/Q.
#pragma once

#include "content/content_limits.h"
#include "content/pdf_content_operators.h"
#include "content/dpdf_parser_stack.h"
#include "content/dpdf_matrix.h"
#include "content/dpdf_dash.h"
#include "content/dpdf_color.h"
#include "content/dpdf_color_state.h"
#include "content/dpdf_graphic_state.h"
#include "content/dpdf_text_state.h"
#include "content/dpdf_state.h"
#include "content/dpdf_content_parser.h"

// The document helpers: views of pages, widget annotations and form fields,
// and the interactive-form model.
#pragma once

#include "helpers/helpers_limits.h"
#include "helpers/dobj_helper.h"
#include "helpers/dobj_helper_page.h"
#include "helpers/dobj_helper_annot.h"
#include "helpers/dobj_helper_form_field.h"
#include "helpers/dobj_helper_acro_form.h"
#include "helpers/dhlp_page_assembly.h"

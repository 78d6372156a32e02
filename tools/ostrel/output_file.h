// Writing a whole document to a file the way rewrite does: through a
// temporary file beside OUT, renamed into place only when the write
// succeeded, so a failure never leaves a half-written OUT.
#pragma once

#include <string>

#include "objects/dpdf_document.h"
#include "tools/ostrel/tool_jobs.h"
#include "writer/pdf_writer.h"

namespace ostrel_tool {

// Writes doc with w (a fresh file ID when w has none) to out, with a
// progress bar labelled "writing OUT". Reports a failure on s.err; returns
// the exit status (0 or 1).
int WriteDocumentFile(PDFWriter& w, DPDFDocument& doc, const std::string& out, Streams s);

}  // namespace ostrel_tool

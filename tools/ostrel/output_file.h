// The output-file policy of the commands that write a file (rewrite).
//
// OUT is written completely before it appears:
//  - a regular file, or a name that does not exist yet: written to a
//    private temporary file beside it and renamed over it on Commit; an
//    existing file keeps its mode (and its owner and group, where the
//    system allows);
//  - a symbolic link: the same for the file it points to (followed through
//    a bounded chain); the link itself stays;
//  - "-": standard output, copied there on Commit;
//  - anything else (a device, a FIFO, a socket, a directory): refused, and
//    nothing is changed.
// SIGINT, SIGTERM, SIGHUP and SIGPIPE during the write remove the
// temporary file.
#pragma once

#include <string>

#include "platform/runtime/d_file_stream.h"
#include "tools/ostrel/tool_jobs.h"

class DPDFDocument;
class PDFWriter;

namespace ostrel_tool {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();

  // Decides where out goes and opens the temporary file. False with the
  // reason in why; `refused` tells an OUT the policy refuses (a usage
  // error) from a failure of the system.
  bool Open(const std::string& out, std::string& why, bool& refused);
  // The stream the writer fills.
  DFileStream& stream() { return stream_; }
  // Closes the stream and puts the file in place. False with why.
  bool Commit(std::string& why);

 private:
  DFileStream stream_;
  std::string target_;  // the file replaced; empty for standard output
  std::string tmp_;
  bool keepMode_ = false;
  unsigned mode_ = 0;
  long uid_ = -1, gid_ = -1;
};

// Writes doc with w (a fresh file ID when w has none) to out under the
// policy above. A failure is reported on s.err, about out when OUT is at
// fault and about `source` (what was read) otherwise. Returns the exit
// status: 0, 1, or 2 for an OUT the policy refuses.
int WriteDocumentFile(PDFWriter& w, DPDFDocument& doc, const std::string& out,
                      const std::string& source, Streams s);

}  // namespace ostrel_tool

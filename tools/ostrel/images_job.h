// `ostrel images`: every image XObject of every page written as a PNG file
// into a directory, named by page and object number (p3-obj12.png). Each
// object is written once, for the first page that shows it, directly or
// through form XObjects, soft masks and stencil masks. Palette and 1-bit
// images become palette PNGs (a colour key as their transparency), colour
// keys on other images an alpha channel. Images the decoder refuses are
// listed with their code and not written.
#pragma once

#include <string>

#include "tools/ostrel/tool_jobs.h"

namespace ostrel_tool {

struct ImagesOptions {
  std::string file;
  std::string dir;  // created when missing; nothing is written outside it
  std::string password;
  bool noRepair = false;
};

// Lists one line per image on out and a summary. Exit status: 0 when every
// image was written or refused by the decoder (0x820F271E); 1 when the
// directory cannot be used or an image failed otherwise (its data, its
// dictionary, writing its file); 3 for a missing or refused password.
int RunImages(const ImagesOptions& o, Streams s);

}  // namespace ostrel_tool

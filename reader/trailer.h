// Trailer: the values the reader collects from the trailers (and the
// dictionaries of cross-reference streams) while it walks the sections,
// newest first. One lives inside each DocParser.
//
// The data members and their order are part of the binary interface; hosts
// read them directly. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "objects/dpdf_string.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"

class OSTREL_API Trailer {
 public:
  OSTREL_ALLOC_OPERATORS

  // An indirect reference as the trailer gives it; number 0: not given.
  struct Ref {
    uint32_t number;
    uint32_t generation;
  };

  uint32_t size;   // /Size: the oldest section that has one wins
  int64_t prev;    // /Prev of the section just read; 0 when absent
  Ref rootRef;     // /Root: the newest wins
  Ref infoRef;     // /Info: the newest wins
  Ref encryptRef;  // /Encrypt: a number other than 0 means encrypted
  DPDFString id0;  // first string of /ID
  DPDFString id1;  // second string of /ID
  Ref idRef;       // /ID given as a reference

  Trailer();
  Trailer(const Trailer&) = delete;
  Trailer& operator=(const Trailer&) = delete;
  ~Trailer();

  // Clears the numbers, the references and both ID strings (their buffers
  // are kept).
  void Init();
};

// PDFWriter14: writes a whole document as a new PDF file with every object
// at top level, one cross-reference table and a trailer. Objects are
// renumbered 1, 2, 3, ... breadth-first from the encryption dictionary (when
// encrypting), the catalog and the information dictionary; nothing else
// is written, and every generation is 0.
//
// Before WriteDocument the client sets encrypt (an RC4 handler, or an AES
// one with aesEnabled, whose password was accepted, or null), fileID (the identifier the handler's
// keys were made with) and may change version. A second WriteDocument of
// the same document works: the marks are cleared first.
//
// Members and virtual slots are in the order of the binary interface. Do
// not reorder or add members.
#pragma once

#include <cstdint>

#include "writer/pdf_writer.h"

class OSTREL_API PDFWriter14 : public PDFWriter {
 public:
  int32_t keySet;  // 1 while BeginStream's stream key is in force

  PDFWriter14();
  ~PDFWriter14() override;

  // -1: kMissingItem; a number already given is kept (kMissingItem when it
  // was not given by this write: a stale mark); 0 gets maxObjNum + 1.
  DResult AllocID(int32_t& number) override;
  // kMissingItem outside 1..maxObjNum, kAlreadyWritten when begun already;
  // kNotSupported once the file passes 4 GiB. Writes "n 0 obj".
  DResult BeginObject(int32_t number, uint32_t isStream) override;
  DResult EndObject() override;
  // kMissingItem outside an object begun with stream data.
  DResult BeginStream() override;
  // Failures: kBadArgument (null arguments), kDocNotRead2 (no trailer or
  // no catalog), kNotSupported (an AES handler without aesEnabled),
  // kInvalidPropertyValue (a V 4 RC4 handler: this layout writes crypt
  // filters for AES only), kCancelled, and those
  // of the output, the handler and the objects. The output then ends
  // where the failure happened.
  DResult WriteDocument(DPDFDocument* document, DSIO* output) override;

 private:
  void Init(DPDFDocument* document, DSIO* output);
  void ClearMarks(DPDFDictionary* trailer);
  DResult WriteBody(DPDFDictionary* trailer);
  DResult WriteXrefAndTrailer(DPDFDictionary* trailer);
};

// DPDF_ContentParser: reads a content stream operator by operator for a
// host-derived class. It gathers operands on `operands`, enforces the
// object nesting rules (page level, path, text object, clipping path),
// keeps the graphics-state stack of "q"/"Q", applies "cm" itself and hands
// every other operator to one of the fourteen handlers, whose defaults do
// nothing and succeed. While a handler runs its operands are still on the
// stack; they are discarded when it returns.
//
// Fields and the order of the virtual operations are part of the binary
// interface; hosts read the fields directly. Do not reorder or add any.
#pragma once

#include <cstdint>

#include "content/dpdf_parser_stack.h"
#include "content/dpdf_state.h"
#include "objects/dpdf_string.h"
#include "platform/runtime/d_vector.h"
#include "platform/runtime/dsio.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class DPDFDictionary;
class DPDFDocument;

class OSTREL_API DPDF_ContentParser {
 public:
  OSTREL_ALLOC_OPERATORS

  // Values of objectState.
  enum : uint32_t {
    osNone = 0,      // Init not called yet
    osPage = 1,      // page level
    osPath = 2,      // inside a path object
    osText = 3,      // inside BT ... ET
    osClipping = 4,  // after W or W*, before the painting operator
  };

  DSIO* io;                     // not owned
  int64_t start;                // first content byte; after Parse, where it stopped
  int64_t length;               // content bytes from the start given to SetIO
  DVector<DPDF_State*> states;  // owned; bottom from Init, top is current
  uint32_t objectState;
  DPDF_Parser_Stack* operands;  // owned
  DPDFDictionary* resources;    // not owned; for the handlers
  DPDFDocument* document;       // not owned; for the handlers

  DPDF_ContentParser();
  // A copy would share the operand stack and the states.
  DPDF_ContentParser(const DPDF_ContentParser&) = delete;
  DPDF_ContentParser& operator=(const DPDF_ContentParser&) = delete;
  virtual ~DPDF_ContentParser();

  // The handlers, in slot order. `op` is the pdf_ContentOperators code; a
  // negative result stops parsing.
  virtual DResult Handle_PathPainting(uint32_t op);
  virtual DResult Handle_ClippingPath(uint32_t op);
  virtual DResult Handle_PathConstruction(uint32_t op);
  virtual DResult Handle_GeneralGraphicState(uint32_t op);
  virtual DResult Handle_BeginEndText(uint32_t op);
  virtual DResult Handle_TextState(uint32_t op);
  virtual DResult Handle_TextPositioning(uint32_t op);
  virtual DResult Handle_TextShowing(uint32_t op);
  virtual DResult Handle_Type3Font(uint32_t op);
  // values: `count` numbers in stack order, valid only during the call
  // (null when there are none); name: the colour space or pattern name,
  // or empty.
  virtual DResult Handle_Color(uint32_t op, double* values, uint32_t count, DPDFString& name);
  virtual DResult Handle_Shading(uint32_t op, DPDFString& name);
  virtual DResult Handle_Do(uint32_t op, DPDFString& name);
  virtual DResult Handle_MarkedContent(uint32_t op);
  virtual DResult Handle_Compatibility(uint32_t op);

  // Stores doc and res, pushes a default state and enters page level.
  // Call once, before the first Parse. kOutOfMemory when the state cannot
  // be made.
  DResult Init(DPDFDocument* doc, DPDFDictionary* res);
  // The content range for the next Parse; a length of 0 or less means up
  // to the end of io's data.
  void SetIO(DSIO* io, int64_t start, int64_t length);
  // Parses the range until its end or the first failure, then sets start to
  // the offset reached. Returns 0 however parsing ended (operator errors
  // are not reported here: a host records its handlers' failures itself);
  // only a failure to seat the lexer is returned.
  DResult Parse(uint32_t reserved);

  // Pushes a copy of the current state. kOutOfMemory; kNoSavedState before
  // Init.
  DResult PushState();
  // Drops the current state; kNoSavedState (-1) when only the bottom one is
  // left.
  DResult PopState();
  // The number of "q" not matched by "Q".
  uint32_t GetStateLevel() const { return states.GetCount() ? states.GetCount() - 1 : 0; }

 private:
  DResult HandleOperator(const DPDFString& text);
  DResult HandleColor(uint32_t op);
  DResult HandleNamed(uint32_t op);
  DResult ConcatMatrix();
};

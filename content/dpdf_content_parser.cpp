/*
 * Turns content bytes into handler calls. Parse takes elements from a lexer, pushes values on the
 * operand stack and gives each keyword to HandleOperator, which maps it to a code, the code to a
 * group through kGroup, and the group to a nesting check and an action. objectState carries the
 * nesting from one operator to the next, and the top of states is the current graphics state. Init
 * comes first, then SetIO before Parse.
 */
#include "content/dpdf_content_parser.h"

#include <new>

#include "content/content_limits.h"
#include "content/pdf_content_operators.h"
#include "reader/syntax_parser.h"

namespace {

// The dispatch group of each operator code.
enum Group : uint8_t {
  gUnknown,
  gPaint,
  gClip,
  // Path operators are split because m and re may open a path, while the others need one that is
  // already open.
  gPathStart,  // m re
  gPathMore,   // c h l v y
  gGeneral,
  // BT and ET share a handler but need opposite states, hence two groups.
  gBeginText,
  gEndText,
  gTextState,
  gTextPosition,
  gTextShow,
  gType3,
  // The colour operators are grouped by operand form: a name, one to four numbers, or numbers with
  // an optional name on top.
  gColorSpace,  // CS cs
  gColor,       // G g K k RG rg SC sc
  gColorN,      // SCN scn
  gShading,
  gDo,
  gMarked,
  gCompat,
  gInline,  // BI ID EI
  gSave,
  gRestore,
  gConcat,
};

// Indexed by operator code, so the entries must follow the code order exactly: index 0 is the
// unknown operator, 1 to 4 are b B b* B*, and 5 is BDC. An entry added or dropped in the middle
// would shift each later operator into a wrong group.
constexpr uint8_t kGroup[kPdfContentOperatorCount] = {
    gUnknown,                                              // 0
    gPaint,        gPaint,        gPaint,     gPaint,      // b B b* B*
    gMarked,                                               // BDC
    gInline,                                               // BI
    gMarked,                                               // BMC
    gBeginText,                                            // BT
    gCompat,                                               // BX
    gPathMore,                                             // c
    gConcat,                                               // cm
    gColorSpace,   gColorSpace,                            // CS cs
    gGeneral,                                              // d
    gType3,        gType3,                                 // d0 d1
    gDo,                                                   // Do
    gMarked,                                               // DP
    gInline,                                               // EI
    gMarked,                                               // EMC
    gEndText,                                              // ET
    gCompat,                                               // EX
    gPaint,        gPaint,        gPaint,                  // f F f*
    gColor,        gColor,                                 // G g
    gGeneral,                                              // gs
    gPathMore,                                             // h
    gGeneral,                                              // i
    gInline,                                               // ID
    gGeneral,      gGeneral,                               // j J
    gColor,        gColor,                                 // K k
    gPathMore,                                             // l
    gPathStart,                                            // m
    gGeneral,                                              // M
    gMarked,                                               // MP
    gPaint,                                                // n
    gSave,         gRestore,                               // q Q
    gPathStart,                                            // re
    gColor,        gColor,                                 // RG rg
    gGeneral,                                              // ri
    gPaint,        gPaint,                                 // s S
    gColor,        gColor,                                 // SC sc
    gColorN,       gColorN,                                // SCN scn
    gShading,                                              // sh
    gTextPosition,                                         // T*
    gTextState,                                            // Tc
    gTextPosition, gTextPosition,                          // Td TD
    gTextState,                                            // Tf
    gTextShow,     gTextShow,                              // Tj TJ
    gTextState,                                            // TL
    gTextPosition,                                         // Tm
    gTextState,    gTextState,    gTextState, gTextState,  // Tr Ts Tw Tz
    gPathMore,                                             // v
    gGeneral,                                              // w
    gClip,         gClip,                                  // W W*
    gPathMore,                                             // y
    gTextShow,     gTextShow,                              // ' "
};
static_assert(sizeof(kGroup) == kPdfContentOperatorCount, "one group per operator code");

constexpr uint32_t kMaxDeviceComponents = 4;

}  // namespace

// A constructor cannot return a result, so a failed allocation leaves operands null, and Init and
// Parse report it as kOutOfMemory.
DPDF_ContentParser::DPDF_ContentParser()
    : io(nullptr),
      start(0),
      length(0),
      objectState(osNone),
      operands(new (std::nothrow) DPDF_Parser_Stack()),
      resources(nullptr),
      document(nullptr) {}

DPDF_ContentParser::~DPDF_ContentParser() {
  delete operands;
  // The vector holds plain pointers, so the states are deleted one by one before its storage goes.
  for (DPDF_State* s : states) delete s;
  states.Free();
}

DResult DPDF_ContentParser::Handle_PathPainting(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_ClippingPath(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_PathConstruction(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_GeneralGraphicState(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_BeginEndText(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_TextState(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_TextPositioning(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_TextShowing(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_Type3Font(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_Color(uint32_t, double*, uint32_t, DPDFString&) { return 0; }
DResult DPDF_ContentParser::Handle_Shading(uint32_t, DPDFString&) { return 0; }
DResult DPDF_ContentParser::Handle_Do(uint32_t, DPDFString&) { return 0; }
DResult DPDF_ContentParser::Handle_MarkedContent(uint32_t) { return 0; }
DResult DPDF_ContentParser::Handle_Compatibility(uint32_t) { return 0; }

DResult DPDF_ContentParser::Init(DPDFDocument* doc, DPDFDictionary* res) {
  document = doc;
  resources = res;
  if (!operands) return ostrel_code::kOutOfMemory;
  auto* s = new (std::nothrow) DPDF_State();
  if (!s) return ostrel_code::kOutOfMemory;
  // Until Append succeeds the new state belongs to this method, which must delete it on failure.
  if (DResult r = states.Append(s); r < 0) {
    delete s;
    return r;
  }
  objectState = osPage;
  return 0;
}

// Only records the range; Parse resolves a negative start or a length of 0 or less when it seats
// the lexer.
void DPDF_ContentParser::SetIO(DSIO* stream, int64_t from, int64_t count) {
  io = stream;
  start = from;
  length = count;
}

DResult DPDF_ContentParser::PushState() {
  uint32_t n = states.GetCount();
  if (n == 0) return ostrel_code::kNoSavedState;
  // n counts the bottom state, so n - 1 are saved. At n = 65536 one more is allowed, giving 65536
  // saved states; at n = 65537 the push fails.
  if (n > ostrel_content_limit::kMaxSavedStates) return ostrel_code::kInvalidContentState;
  auto* s = new (std::nothrow) DPDF_State();
  if (!s) return ostrel_code::kOutOfMemory;
  DResult r = s->CopyFrom(*states[n - 1]);
  if (r >= 0) r = states.Append(s);
  if (r < 0) {
    delete s;
    return r;
  }
  return 0;
}

DResult DPDF_ContentParser::PopState() {
  uint32_t n = states.GetCount();
  // The bottom state belongs to no "q" and stays, so that an unmatched "Q" cannot leave the parser
  // without a current state.
  if (n <= 1) return ostrel_code::kNoSavedState;
  delete states[n - 1];
  states.RemoveAt(n - 1);
  return 0;
}

DResult DPDF_ContentParser::Parse(uint32_t) {
  if (!operands) return ostrel_code::kOutOfMemory;
  SyntaxParser lex;
  lex.contentMode = 1;
  if (DResult r = lex.SetIO(io, start, length); r < 0) return r;
  // The lexer resolved a negative start and a length of 0 or less; the
  // content ends where its first seating says.
  const int64_t end = lex.bufStart + lex.remaining;
  for (;;) {
    // The end of the content and a lexer failure both arrive as a negative result and end the loop
    // in the same way.
    if (lex.GetNextElement() < 0) break;
    const int32_t kind = lex.tokenKind;
    if (kind == SyntaxParser::tkKeyword) {
      DResult r = HandleOperator(lex.tokenText);
      const int64_t p = lex.GetCurOffset();
      if (r < 0) break;
      // A handler may have used io: seat the lexer again. Nothing left
      // ends here, since a length of 0 would mean the rest of io.
      if (p >= end) break;
      // With content from 100 to 150 and an operator ending at 120, the next seating is offset 120
      // with 30 bytes left.
      lex.SetIO(io, p, end - p);
    } else if (kind == SyntaxParser::tkInteger) {
      operands->PushNumber(lex.intValue);
    } else if (kind == SyntaxParser::tkReal) {
      operands->PushNumber(lex.realValue);
    } else if (kind == SyntaxParser::tkName) {
      operands->PushName(lex.tokenText);
    } else if (kind == SyntaxParser::tkString) {
      operands->PushString(lex.tokenText);
    } else if (kind == SyntaxParser::tkValue) {
      // Clearing lex.element detaches the value from the lexer before the operand stack receives
      // it.
      DPDFVariant* v = lex.element;
      lex.element = nullptr;
      operands->PushArray(v);
    } else if (kind == SyntaxParser::tkInlineImage) {
      // The image's dictionary entries were pushed as operands; they are
      // not the next operator's.
      operands->Clear();
    } else {
      // Any other kind, such as a reference or a stray closing bracket, has no place between
      // operators and ends parsing.
      break;
    }
  }
  // After a failed operator this is the offset just past its keyword, not its beginning.
  start = lex.GetCurOffset();
  return 0;
}

DResult DPDF_ContentParser::HandleOperator(const DPDFString& text) {
  const uint32_t op = PdfContentOperator2OpCode(text.data, text.length);
  // Returns before the operands are cleared; the negative result makes Parse stop, so no later
  // operator in that run sees them.
  if (op == pdfop_Unknown) return ostrel_code::kUnknownOperator;
  // An operand that could not be stored leaves the operator short of it.
  DResult r = operands->status;
  if (r < 0) return r;
  const uint32_t os = objectState;
  switch (kGroup[op]) {
    case gPaint:
      // A painting operator with no open path is ignored without an error, and its operands are
      // still dropped. With a path, painting always ends it, whatever the handler returns: "re W
      // n" goes from osPage to osPath, osClipping and back to osPage.
      if (os == osPath || os == osClipping) {
        r = Handle_PathPainting(op);
        objectState = osPage;
      }
      break;
    case gClip:
      // W needs an open path, so a second W right after the first fails, as the state is
      // osClipping by then.
      if (os != osPath) {
        r = ostrel_code::kInvalidContentState;
        break;
      }
      r = Handle_ClippingPath(op);
      if (r >= 0) objectState = osClipping;
      break;
    case gPathStart:
      // Allowed at page level, within a path and after W, where it returns the state to osPath.
      // Inside a text object it is an error.
      if (os == osText) {
        r = ostrel_code::kInvalidContentState;
        break;
      }
      r = Handle_PathConstruction(op);
      if (r >= 0) objectState = osPath;
      break;
    case gPathMore:
      r = os == osPath ? Handle_PathConstruction(op) : ostrel_code::kInvalidContentState;
      break;
    case gGeneral:
      r = Handle_GeneralGraphicState(op);
      break;
    case gBeginText:
      // BT is refused inside another text object and while a path is open or waiting to be
      // painted.
      if (os != osPage) {
        r = ostrel_code::kInvalidContentState;
        break;
      }
      r = Handle_BeginEndText(op);
      objectState = osText;
      break;
    case gEndText:
      if (os != osText) {
        r = ostrel_code::kInvalidContentState;
        break;
      }
      r = Handle_BeginEndText(op);
      objectState = osPage;
      break;
    case gTextState:
      r = Handle_TextState(op);
      break;
    case gTextPosition:
      r = os == osText ? Handle_TextPositioning(op) : ostrel_code::kInvalidContentState;
      break;
    case gTextShow:
      r = os == osText ? Handle_TextShowing(op) : ostrel_code::kInvalidContentState;
      break;
    case gType3:
      r = Handle_Type3Font(op);
      break;
    case gColorSpace:
    case gShading:
    case gDo:
      r = HandleNamed(op);
      break;
    case gColor:
    case gColorN:
      r = HandleColor(op);
      break;
    case gMarked:
      r = Handle_MarkedContent(op);
      break;
    case gCompat:
      r = Handle_Compatibility(op);
      break;
    case gInline:
      // The keywords need no action of their own, but falling through to Clear at BI removes
      // operands left from before the image.
      break;
    case gSave:
      r = PushState();
      break;
    case gRestore:
      r = PopState();
      break;
    case gConcat:
      r = os == osPage ? ConcatMatrix() : ostrel_code::kInvalidContentState;
      break;
  }
  // Runs after the handler, which may still read the operands, and also when the handler or a
  // nesting check failed.
  operands->Clear();
  return r;
}

// CS cs sh Do: the top operand is a name of at least one byte.
DResult DPDF_ContentParser::HandleNamed(uint32_t op) {
  const DPDF_Parser_Stack& st = *operands;
  if (st.count == 0) return ostrel_code::kInvalidContentState;
  DPDF_Parser_Stack::Item& top = st.items[st.count - 1];
  if (top.kind != DPDF_Parser_Stack::ikName || top.text.length == 0)
    return ostrel_code::kInvalidContentState;
  switch (op) {
    case pdfop_sh:
      // The handler gets the text of the stack item itself, so the name lasts only until the
      // operands are cleared.
      return Handle_Shading(op, top.text);
    case pdfop_Do:
      return Handle_Do(op, top.text);
    default:
      return Handle_Color(op, nullptr, 0, top.text);
  }
}

DResult DPDF_ContentParser::HandleColor(uint32_t op) {
  DPDF_Parser_Stack& st = *operands;
  DPDFString name;
  if (op == pdfop_SCN || op == pdfop_scn) {
    if (st.count && st.items[st.count - 1].kind == DPDF_Parser_Stack::ikName &&
        st.items[st.count - 1].text.length) {
      // Moves the name out before its item is popped, leaving only numbers: "0.2 0.5 /P1 scn"
      // passes P1 with two values, and "/P1 scn" passes P1 with a null array and count 0.
      name.SwapWith(st.items[st.count - 1].text);
      st.PopItems(1);
    }
    const uint32_t n = st.count;
    // Checked before allocating, so the array is made only when all remaining operands can be read
    // as numbers.
    if (!st.HasDoubles(n)) return ostrel_code::kInvalidContentState;
    double* values = nullptr;
    if (n) {
      values = (double*)MKallocI((size_t)n * sizeof(double), 255);
      if (!values) return ostrel_code::kOutOfMemory;
      st.GetDoubles(n, values);
    }
    DResult r = Handle_Color(op, values, n, name);
    // The array is freed as soon as the handler returns, so a host that needs the values later
    // must copy them.
    if (values) MKfree(values);
    return r;
  }
  const uint32_t n = st.count;
  double values[kMaxDeviceComponents];
  // The bound protects the fixed array. For "1 0 0 rg" n is 3; no operands or five of them fail
  // without reaching the handler.
  if (n < 1 || n > kMaxDeviceComponents || !st.GetDoubles(n, values))
    return ostrel_code::kInvalidContentState;
  return Handle_Color(op, values, n, name);
}

DResult DPDF_ContentParser::ConcatMatrix() {
  double m[6];
  // "2 0 0 2 10 20 cm" fills m in that order. If six numbers cannot be read, the current matrix is
  // left untouched.
  if (!operands->GetDoubles(6, m)) return ostrel_code::kInvalidContentState;
  DPDF_GraphicState& g = states[states.GetCount() - 1]->graphicState;
  g.ctm.MultiplyR(DPDF_Matrix(m));
  g.SetFlag(0);
  return 0;
}

// DPDF_PSProgram: a calculator program compiled into a tree of nodes, and
// the evaluator that runs it on a 128-entry operand stack. The program is
// compiled once (by the type 4 function's Init) and run without lexing.
//
// What the evaluator does where PostScript would raise an error (chosen
// here; nothing outside the stack is ever read or written):
//  - an operator that finds fewer operands than it takes, or a count for
//    copy, index or roll that reaches below the bottom, stops the program
//    with the stack as it was before that operator (psUnderflow);
//  - an operator or push that would make more than 128 entries stops it
//    the same way (psOverflow);
//  - idiv and mod by 0 drop the divisor and leave the dividend, as idiv
//    does for operands that are not both integers; the one quotient that
//    does not fit, -2147483648 idiv -1, wraps like add and mul;
//  - bitshift by 32 or more bits to the left gives 0, to the right 0 or
//    -1 by the sign;
//  - and, like or and xor, drops b and keeps a unless both are integers or
//    both are booleans;
//  - the integer conversion of a real saturates to the 32-bit range (NaN
//    gives 0); sin and cos reduce the angle to [0, 360) first, so whole
//    multiples of 90 degrees give exact results;
//  - div, exp, ln, log and sqrt follow IEEE arithmetic (infinities, NaN).
#pragma once

#include <cstdint>

#include "functions/type4func_parser.h"

constexpr uint32_t kPSStackEntries = 128;

enum PSValueKind : int32_t {
  psvReal = 0,
  psvInteger = 1,
  psvBoolean = 2,
};

struct DPDF_PSValue {
  int32_t kind;  // a PSValueKind
  union {
    double real;
    int32_t integer;
    uint8_t boolean;  // 0 or 1
  };
};

struct DPDF_PSNode;

// An ordered list of nodes, owned.
struct DPDF_PSBlock {
  DPDF_PSNode* nodes;
  uint32_t count;
};

enum PSNodeKind : int32_t {
  psnPush = 0,      // value
  psnOperator = 1,  // op: 5 to 38 or 41 to 46
  psnIf = 2,        // blocks[0]
  psnIfElse = 3,    // blocks[0] on true, blocks[1] on false
};

struct DPDF_PSNode {
  int32_t kind;  // a PSNodeKind
  uint32_t op;   // a PSOperatorCode for operator nodes
  union {
    DPDF_PSValue value;
    DPDF_PSBlock blocks[2];
  };
};

class OSTREL_API DPDF_PSProgram {
 public:
  OSTREL_ALLOC_OPERATORS

  enum RunStatus : int32_t {
    psCompleted = 0,
    psUnderflow = 1,
    psOverflow = 2,
  };

  DPDF_PSBlock body;  // empty until Compile succeeds

  DPDF_PSProgram();
  DPDF_PSProgram(const DPDF_PSProgram&) = delete;
  DPDF_PSProgram& operator=(const DPDF_PSProgram&) = delete;
  ~DPDF_PSProgram();

  // Compiles the program the lexer stands before: an opening brace, then
  // elements up to its closing brace; nothing after it is read. Blocks are
  // operands of the "if" or "ifelse" that follows them; blocks no operator
  // takes are dropped. kInvalidPSOperator for an unknown word, a program
  // that does not start with a brace and an "if" or "ifelse" without
  // enough blocks; kInvalidObjectStructure past the nesting or node limits
  // of function_limits.h; lexer failures pass through (the end of the data
  // before the closing brace is kTokenError). On failure the program is
  // left empty.
  DResult Compile(Type4funcParser& lexer);

  // Destroys the nodes.
  void Clear();

  // Runs the program on stack[0 .. depth) (bottom first), which must have
  // room for kPSStackEntries values, and returns the depth it leaves.
  // `status` (optional) says whether the program ran to its end.
  uint32_t Execute(DPDF_PSValue* stack, uint32_t depth, RunStatus* status = nullptr) const;
};

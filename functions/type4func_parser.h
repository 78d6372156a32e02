// Type4funcParser: the lexer of calculator programs (the stream data of
// type 4 functions). It reads a window of a DSIO in pieces of the size the
// stream prefers and delivers one element per GetNextElement: a number, a
// brace, or one of the 42 operators.
//
// Members are in the order of the binary interface. Do not reorder or add
// members.
#pragma once

#include <cstdint>

#include "platform/runtime/d_string.h"
#include "platform/runtime/dsio.h"

// Element kinds; 5 to 46 are operators (PSOperatorCode).
enum PSElementKind : uint32_t {
  pseUnknown = 0,  // a word that names no operator
  pseInteger = 1,  // intValue
  pseReal = 2,     // realValue
  pseOpenBrace = 3,
  pseCloseBrace = 4,
};

enum PSOperatorCode : uint32_t {
  psAbs = 5,
  psAdd,
  psAtan,
  psCeiling,
  psCos,
  psCvi,
  psCvr,
  psDiv,
  psExp,
  psFloor,
  psIdiv,
  psLn,
  psLog,
  psMod,
  psMul,
  psNeg,
  psRound,
  psSin,
  psSqrt,
  psSub,
  psTruncate,  // 25
  psAnd = 26,
  psBitshift,
  psEq,
  psFalse,
  psGe,
  psGt,
  psLe,
  psLt,
  psNe,
  psNot,
  psOr,
  psTrue,
  psXor,  // 38
  psIf = 39,
  psIfelse,
  psCopy = 41,
  psDup,
  psExch,
  psIndex,
  psPop,
  psRoll,  // 46
};

class OSTREL_API Type4funcParser {
 public:
  OSTREL_ALLOC_OPERATORS

  uint32_t element;  // a PSElementKind or a PSOperatorCode
  DString token;     // the characters of the current operator word
  int64_t intValue;  // integers: the digits, wrapping in 64 bits
  double realValue;
  DSIO* io;               // not owned
  const uint8_t* buffer;  // the current window of io, or null
  uint32_t bufferLength;
  uint32_t bufferPos;    // next unread byte of the window
  int64_t bufferOffset;  // stream offset of buffer[0]
  int64_t remaining;     // bytes of the window still to be fetched after this one

  Type4funcParser();
  Type4funcParser(const Type4funcParser& other);  // shares io and its window
  Type4funcParser& operator=(const Type4funcParser& other);
  ~Type4funcParser();

  // Reads io from offset (negative: its current position) for at most
  // length bytes (zero, negative or past the end of its data: up to that
  // end). Always 0.
  DResult SetIO(DSIO* s, int64_t offset, int64_t length);

  // The next element into the fields. 0 when the element ended normally;
  // kInfoTokenEndOfData (a success) when the data ended inside it;
  // kTokenError when the data ended before any element; kIONotInitialized
  // without a stream; a refusal of the stream is passed up.
  //
  // Numbers have no exponent and no radix: a sign or digit starts one, a
  // point makes it real, and any character that cannot continue it (a sign
  // after the first character, a second point) ends it without being
  // consumed. Any other character starts a word, which runs to white space
  // or a brace; words longer than every operator name keep only their
  // first kMaxTokenText characters in `token`.
  DResult GetNextElement();

  // Stream offset of the next unread byte.
  int64_t GetCurOffset() const { return bufferOffset + bufferPos; }

  static constexpr uint32_t kMaxTokenText = 64;

 private:
  // Moves to the next window; on success bufferLength 0 means the end.
  DResult Refill();
  DResult ReadNumber();
  DResult ReadWord();
};

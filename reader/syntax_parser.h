// SyntaxParser: the lexer and value parser. It turns a byte range of a DSIO
// into PDF tokens and values, reading the stream's windows in place, and
// builds arrays and dictionaries of the object model directly. With a
// document it turns "n g R" into references to the document's objects,
// without one into temporary references; with an Encrypt it decrypts every
// string token (using the handler's current object key).
//
// The data members and their order are part of the binary interface; hosts
// read them directly. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "objects/dpdf_string.h"
#include "objects/dpdf_variant.h"
#include "platform/runtime/dsio.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class DPDFArray;
class DPDFDictionary;
class DPDFDocument;
class Encrypt;

class OSTREL_API SyntaxParser {
 public:
  OSTREL_ALLOC_OPERATORS

  // Kinds of the current element (tokenKind).
  enum : int32_t {
    tkNone = 0,         // nothing (a lone > or only white space)
    tkString = 1,       // literal or hexadecimal string in tokenText
    tkKeyword = 2,      // any other word in tokenText
    tkName = 3,         // name in tokenText, without the solidus
    tkInteger = 4,      // intValue
    tkReal = 5,         // realValue
    tkStream = 6,       // the keyword stream
    tkEndObj = 7,       // the keyword endobj
    tkValue = 8,        // a whole value in element: array, dictionary, true, false, null
    tkInlineImage = 9,  // inline-image data in tokenText (content mode)
    tkArrayEnd = 11,    // ]
    tkDictEnd = 13,     // >>
    tkRef = 14,         // the keyword R
  };

  int32_t tokenKind;
  DPDFString tokenText;
  int64_t intValue;
  double realValue;
  // The value of a tkValue element (also a partial array or dictionary
  // after a failure). Owned by the parser until TokenToVariant hands it
  // over, or the caller takes it and sets this to null; freed by the next
  // GetNextElement otherwise.
  DPDFVariant* element;
  int contentMode;        // non-zero: the keyword ID starts inline-image data
  Encrypt* encrypt;       // not owned; when set, string tokens are decrypted
  DPDFDocument* doc;      // not owned; when set, references resolve against its table
  DSIO* io;               // not owned
  uint32_t window;        // read-window size: the stream's GetAvaibleSize
  int64_t dataEnd;        // the stream's end of readable data
  uint32_t bufIndex;      // next byte in the current window
  int64_t readStatus;     // status of the last GetReadBuffer
  int64_t remaining;      // bytes of the range not yet fetched
  uint32_t bufLength;     // length of the current window
  const uint8_t* buffer;  // the current window
  int64_t bufStart;       // absolute position of the window's first byte

  SyntaxParser();
  SyntaxParser(const SyntaxParser&) = delete;
  SyntaxParser& operator=(const SyntaxParser&) = delete;
  ~SyntaxParser();

  // Seats the parser on [start, start + length) of io. A negative start is
  // io's position; a length of 0 or less means up to io's end of readable
  // data, and a larger one is cut to it. The window must stay valid between
  // calls: a caller that uses io itself seats the parser again. Returns 0.
  DResult SetIO(DSIO* io, int64_t start, int64_t length);
  // Absolute position of the next unread byte.
  int64_t GetCurOffset() const { return bufStart + bufIndex; }

  // Reads one element: a token, or a whole array or dictionary (kind
  // tkValue). Results: 0; kInfoTokenEndOfData for a token ended by the end
  // of the data; kTokenError when the data ends before any token (or
  // inside an empty string or name); kInvalidObjectStructure for a broken
  // or too deeply nested structure, with the partial value in element;
  // kOutOfMemory; a failure of the stream, unchanged.
  DResult GetNextElement();

 protected:
  // Reads one token into tokenKind, tokenText, intValue and realValue.
  DResult GetNextToken();
  // A new variant for the current element (tkValue: element itself, which
  // the parser then forgets); null for kinds without a value or when out
  // of memory.
  DPDFVariant* TokenToVariant();
  // Turns the last two integers of the array into one reference: 1 when
  // converted, 0 when the array is left as it was.
  int ArrayToLink(DPDFArray* array);

 private:
  DResult NextWindow();
  DResult ReadElement(uint32_t depth);
  DResult ReadArray(uint32_t depth);
  DResult ReadDictionary(uint32_t depth);
  // Reads the next member of a container that `close` ends. True: place the
  // element (r is the read's result; a failed inner container still joins,
  // so the partial value is whole). False: stop, with result 0 at `close`,
  // kInvalidObjectStructure for a token that cannot stand there, or the
  // read's failure.
  bool NextMember(uint32_t depth, int32_t close, DResult& r, DResult& result);
  DResult ReadInlineImage();
  DResult MakeVariant(DPDFVariant*& out);
  DResult FinishString();
  void DropElement();
};

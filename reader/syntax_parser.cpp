#include "reader/syntax_parser.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/object_limits.h"
#include "reader/lexer_limits.h"
#include "security/encrypt.h"

namespace {

// ---- Character classes ----
// The low four bits index the state table; the flag bits above let the hot
// loops consume whole runs of bytes that keep the lexer in its state.

enum CharClass : uint32_t {
  cWhite = 0,  // NUL HT FF SP
  cEOL = 1,    // LF CR (also white space)
  cPercent = 2,
  cSolidus = 3,
  cLParen = 4,
  cClose = 5,  // ) [ ] { }
  cLess = 6,
  cGreater = 7,
  cOctal = 8,  // 0-7
  cDigit89 = 9,
  cHexLetter = 10,  // A-F a-f
  cSign = 11,       // + -
  cDot = 12,
  cHash = 13,
  cBackslash = 14,
  cRegular = 15,
  kClassCount = 16,
};

constexpr uint32_t kClassMask = 0x0F;
constexpr uint32_t fWhite = 1u << 8;
constexpr uint32_t fDelim = 1u << 9;
constexpr uint32_t fHex = 1u << 10;      // hexadecimal digit, value in bits 16-19
constexpr uint32_t fNameRun = 1u << 11;  // stays in a name: not white, delimiter or #
constexpr uint32_t fWordRun = 1u << 12;  // stays in a keyword: not white, delimiter or backslash
constexpr uint32_t fStrRun = 1u << 13;   // plain byte of a literal string: not ( ) or backslash
constexpr uint32_t fDigit = 1u << 14;

constexpr uint32_t HexValue(uint32_t word) { return (word >> 16) & 0x0F; }

struct ClassTable {
  uint32_t word[256];
};

constexpr ClassTable MakeClassTable() {
  ClassTable t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t cls = cRegular, flags = 0;
    if (b == 0 || b == 0x09 || b == 0x0C || b == 0x20) {
      cls = cWhite;
      flags = fWhite;
    } else if (b == 0x0A || b == 0x0D) {
      cls = cEOL;
      flags = fWhite;
    } else if (b == '%') {
      cls = cPercent;
    } else if (b == '/') {
      cls = cSolidus;
    } else if (b == '(') {
      cls = cLParen;
    } else if (b == ')' || b == '[' || b == ']' || b == '{' || b == '}') {
      cls = cClose;
    } else if (b == '<') {
      cls = cLess;
    } else if (b == '>') {
      cls = cGreater;
    } else if (b >= '0' && b <= '7') {
      cls = cOctal;
    } else if (b == '8' || b == '9') {
      cls = cDigit89;
    } else if ((b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f')) {
      cls = cHexLetter;
    } else if (b == '+' || b == '-') {
      cls = cSign;
    } else if (b == '.') {
      cls = cDot;
    } else if (b == '#') {
      cls = cHash;
    } else if (b == '\\') {
      cls = cBackslash;
    }
    bool delim = cls == cPercent || cls == cSolidus || cls == cLParen || cls == cClose ||
                 cls == cLess || cls == cGreater;
    if (delim) flags |= fDelim;
    if (cls == cOctal || cls == cDigit89) {
      flags |= fDigit | fHex | ((b - '0') << 16);
    } else if (cls == cHexLetter) {
      flags |= fHex | (((b | 0x20) - 'a' + 10) << 16);
    }
    bool white = (flags & fWhite) != 0;
    if (!white && !delim && cls != cHash) flags |= fNameRun;
    if (!white && !delim && cls != cBackslash) flags |= fWordRun;
    if (b != '(' && b != ')' && b != '\\') flags |= fStrRun;
    t.word[b] = cls | flags;
  }
  return t;
}

constexpr ClassTable kClasses = MakeClassTable();
static_assert(sizeof(kClasses.word) / sizeof(kClasses.word[0]) == 256, "one class word per byte");

// ---- States ----

enum State : uint8_t {
  sEnd = 0,  // the token ends before this byte
  sBetween = 1,
  sComment = 2,
  sName = 3,
  sNameHash = 4,
  sNameHex1 = 5,
  sNameHex2 = 6,  // transient: its action goes back to sName
  sKeyword = 7,
  sString = 8,
  sEscape = 9,
  sOctal = 10,
  sLess = 11,
  sGreater = 12,
  sHex = 13,
  sInteger = 14,
  sFraction = 15,
  sEndConsumed = 16,  // the token ends with this byte
  kStateCount = 17,
};

struct StateTable {
  uint8_t next[kStateCount][kClassCount];
};

constexpr bool IsHexClass(uint32_t c) { return c == cOctal || c == cDigit89 || c == cHexLetter; }
constexpr bool IsEndOfName(uint32_t c) {
  return c == cWhite || c == cEOL || c == cPercent || c == cSolidus || c == cLParen ||
         c == cClose || c == cLess || c == cGreater;
}

constexpr StateTable MakeStateTable() {
  StateTable t{};
  for (uint32_t c = 0; c < kClassCount; ++c) {
    uint8_t between = sKeyword;
    switch (c) {
      case cWhite:
      case cEOL:
        between = sBetween;
        break;
      case cPercent:
        between = sComment;
        break;
      case cSolidus:
        between = sName;
        break;
      case cLParen:
        between = sString;
        break;
      case cLess:
        between = sLess;
        break;
      case cGreater:
        between = sGreater;
        break;
      case cOctal:
      case cDigit89:
      case cSign:
        between = sInteger;
        break;
      case cDot:
        between = sFraction;
        break;
      default:
        break;
    }
    t.next[sBetween][c] = between;
    t.next[sComment][c] = c == cEOL ? sBetween : sComment;
    t.next[sName][c] = c == cHash ? sNameHash : IsEndOfName(c) ? sEnd : sName;
    t.next[sNameHash][c] = IsHexClass(c) ? sNameHex1 : IsEndOfName(c) ? sEnd : sName;
    t.next[sNameHex1][c] = IsHexClass(c) ? sNameHex2 : IsEndOfName(c) ? sEnd : sName;
    t.next[sNameHex2][c] = t.next[sName][c];
    t.next[sKeyword][c] = IsEndOfName(c) || c == cBackslash ? sEnd : sKeyword;
    t.next[sString][c] = c == cBackslash ? sEscape : sString;
    t.next[sEscape][c] = c == cOctal ? sOctal : sString;
    t.next[sOctal][c] = c == cOctal ? sOctal : c == cBackslash ? sEscape : sString;
    t.next[sLess][c] = c == cLess ? sKeyword : c == cGreater ? sEndConsumed : sHex;
    t.next[sGreater][c] = c == cGreater ? sKeyword : sEnd;
    t.next[sHex][c] = c == cGreater ? sEndConsumed : sHex;
    t.next[sInteger][c] = c == cOctal || c == cDigit89 ? sInteger : c == cDot ? sFraction : sEnd;
    t.next[sFraction][c] = c == cOctal || c == cDigit89 ? sFraction : sEnd;
  }
  return t;
}

constexpr StateTable kStates = MakeStateTable();

// ---- Token text ----
// The text keeps its buffer from token to token; it grows geometrically so
// that a long token costs linear time however it is split across windows.

// Most tokens are a few bytes long: copy those without a call. The two
// copies of a pair may overlap each other, never the source.
inline void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

bool GrowText(DPDFString& s, uint32_t extra) {
  if (extra > ostrel_limit::kMaxTokenBytes - s.length) return false;
  uint32_t need = s.length + extra;
  uint32_t cap = s.capacity < 32 ? 32 : s.capacity;
  while (cap < need)
    cap = cap > ostrel_limit::kMaxTokenBytes / 2 ? ostrel_limit::kMaxTokenBytes : cap * 2;
  uint32_t length = s.length;
  if (s.SetNewSize(cap) < 0) return false;
  s.length = length;
  return true;
}

inline bool AppendText(DPDFString& s, const uint8_t* bytes, uint32_t n) {
  if (n == 0) return true;
  if (s.capacity - s.length < n && !GrowText(s, n)) return false;
  CopyBytes(s.data + s.length, bytes, n);
  s.length += n;
  s.data[s.length] = 0;
  return true;
}

inline bool AppendText(DPDFString& s, uint8_t b) {
  if (s.length == s.capacity && !GrowText(s, 1)) return false;
  s.data[s.length++] = b;
  s.data[s.length] = 0;
  return true;
}

inline void ClearText(DPDFString& s) {
  s.length = 0;
  s.flags = 0;
  if (s.data) s.data[0] = 0;
}

inline bool TextIs(const DPDFString& s, const char* word, uint32_t n) {
  return s.length == n && std::memcmp(s.data, word, n) == 0;
}

// The escape after a backslash; -1 for a line continuation.
inline int EscapedByte(uint8_t b) {
  switch (b) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case '\r':
    case '\n':
      return -1;
    default:
      return b;
  }
}

}  // namespace

SyntaxParser::SyntaxParser()
    : tokenKind(tkNone),
      intValue(0),
      realValue(0),
      element(nullptr),
      contentMode(0),
      encrypt(nullptr),
      doc(nullptr),
      io(nullptr),
      window(0),
      dataEnd(0),
      bufIndex(0),
      readStatus(0),
      remaining(0),
      bufLength(0),
      buffer(nullptr),
      bufStart(0) {}

SyntaxParser::~SyntaxParser() { DropElement(); }

void SyntaxParser::DropElement() {
  delete element;
  element = nullptr;
}

DResult SyntaxParser::SetIO(DSIO* stream, int64_t start, int64_t length) {
  io = stream;
  buffer = nullptr;
  bufIndex = bufLength = 0;
  readStatus = 0;
  if (!stream) {
    dataEnd = remaining = 0;
    bufStart = start < 0 ? 0 : start;
    window = 0;
    return 0;
  }
  if (start < 0) start = stream->position;
  dataEnd = stream->dataEnd;
  int64_t available = dataEnd > start ? dataEnd - start : 0;
  remaining = length <= 0 || length > available ? available : length;
  bufStart = start;
  window = stream->GetAvaibleSize();
  if (window == 0) window = ostrel_limit::kLexerDefaultWindow;
  return 0;
}

DResult SyntaxParser::NextWindow() {
  bufStart += bufLength;
  bufIndex = bufLength = 0;
  buffer = nullptr;
  if (remaining <= 0) return 0;
  uint32_t want = remaining < (int64_t)window ? (uint32_t)remaining : window;
  const uint8_t* b = io->GetReadBuffer(dsioFromStart, bufStart, want, &readStatus);
  if (!b && DSIOStatus(readStatus) == ostrel_code::kNotEnoughData) {
    uint32_t available = DSIOCount(readStatus);
    if (available == 0) {
      remaining = 0;
      return 0;
    }
    if (available < want) want = available;
    b = io->GetReadBuffer(dsioFromStart, bufStart, want, &readStatus);
  }
  if (!b) return readStatus < 0 ? DSIOStatus(readStatus) : ostrel_code::kRtIOError;
  buffer = b;
  bufLength = want;
  remaining -= want;
  return 0;
}

// Each byte's next state comes from the state table and the next state's
// action handles the byte. Inside an action, the loops consume the run of
// bytes that the table would keep in that state, and end the token at once
// where the byte after the run can only end it.
namespace {

// A real's digits are kept as one integer (up to 18 of them) and a count
// of decimals. Integers below 2^53 and powers of ten up to 10^22 are exact
// doubles, so one division of them is correctly rounded; other values go
// through the library's conversion. Beyond 18 digits the digit-by-digit
// sum stands.
constexpr uint64_t kExactMantissa = uint64_t(1) << 53;
constexpr uint64_t kMaxMantissa = 100000000000000000ull;  // 10^17: one more digit fits
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int32_t kMaxFastDecimals = 22;
constexpr int32_t kMaxDecimals = 400;  // below the smallest double's 324 places, and then some

// One more digit after the point.
inline void AddDecimal(uint64_t& mantissa, int32_t& decimals, uint8_t digit) {
  if (decimals < 0) return;
  if (decimals == kMaxDecimals || mantissa >= kMaxMantissa) {
    decimals = -1;
    return;
  }
  mantissa = mantissa * 10 + (digit - '0');
  ++decimals;
}

double DecimalValue(uint64_t mantissa, int32_t decimals) {
  if (mantissa < kExactMantissa && decimals <= kMaxFastDecimals) {
    return (double)mantissa / kPow10[decimals];
  }
  char text[48];
  int n = std::snprintf(text, sizeof text, "%llue-%d", (unsigned long long)mantissa, (int)decimals);
  double v = 0;
  std::from_chars(text, text + n, v);
  return v;
}

// sNoMemory is no state of the table: an action's answer when the token
// text cannot grow.
constexpr uint8_t sNoMemory = kStateCount;

// What a token gathers while its bytes arrive; it lives across windows.
// Each action handles the byte at p that led to its state, then the run of
// bytes the table would keep in that state, and answers the lexer's state
// after them: sEnd when the token ends before p (the byte at p, if any, is
// the next token's), sNoMemory when the text cannot grow.
struct TokenScan {
  int32_t& kind;
  DPDFString& text;
  double& real;          // summed digit by digit
  uint64_t integer = 0;  // wraps silently, as the value is summed digit by digit
  bool negative = false;
  double scale = 0.1;
  // A real's digits as one integer while it is exact in a double, and the
  // count of them after the point: their quotient is the nearest double.
  uint64_t mantissa = 0;
  int32_t decimals = -1;  // -1: no exact mantissa
  int64_t depth = 0;      // literal string nesting; cannot wrap
  uint32_t octal = 0, octalDigits = 0;
  bool afterEscapedCR = false;
  bool lowNibble = false;  // hexadecimal string: a high digit is pending

  // Runs the lexer over the window [p, end) from `state`: sEnd or sNoMemory
  // as the actions answer them, else the state in which the window ends
  // (p == end).
  uint8_t Scan(uint8_t state, const uint8_t*& p, const uint8_t* end) {
    while (p < end) {
      if (state == sBetween) {
        // White space between tokens never changes the state.
        while (kClasses.word[*p] & fWhite) {
          if (++p == end) return sBetween;
        }
      }
      const uint8_t b = *p;
      const uint32_t word = kClasses.word[b];
      const uint8_t next = kStates.next[state][word & kClassMask];
      switch (next) {
        case sEnd:
          return sEnd;
        case sEndConsumed:
          state = EndWith(p, state);
          break;
        case sBetween:
          state = White(p, end);
          break;
        case sComment:
          state = Comment(p, end);
          break;
        case sName:
          state = NameRun(p, end, state);
          break;
        case sNameHash:
          state = NameHash(p);
          break;
        case sNameHex1:
        case sNameHex2:
          state = NameHexDigit(p, word, next);
          break;
        case sKeyword:
          state = Keyword(p, end, b);
          break;
        case sString:
          state = LiteralString(p, end, state, b);
          break;
        case sEscape:
          state = Escape(p);
          break;
        case sOctal:
          state = OctalDigit(p, b);
          break;
        case sLess:
        case sGreater:
          ++p;  // decided by the byte after it
          state = next;
          break;
        case sHex:
          state = HexDigits(p, end);
          break;
        case sInteger:
          state = IntegerDigits(p, end, b);
          break;
        case sFraction:
          state = FractionDigits(p, end, b);
          break;
      }
      if (state == sEnd || state == sNoMemory) return state;
    }
    return state;
  }

  // The token's integer, and its real made exact and signed.
  int64_t Finish() {
    // Summed digit by digit, 0.3 would read as 0.30000000000000004, and a
    // writer keeping every real exactly would then write all 17 digits.
    if (kind == SyntaxParser::tkReal && decimals >= 0) real = DecimalValue(mantissa, decimals);
    if (negative) real = -real;
    return (int64_t)(negative ? 0 - integer : integer);
  }

 private:
  // <> (an empty hexadecimal string) or the > that closes one.
  uint8_t EndWith(const uint8_t*& p, uint8_t from) {
    if (from == sLess) {
      kind = SyntaxParser::tkString;
      text.flags |= DPDFString::sfHexForm;
    }
    ++p;
    return sEnd;
  }

  // ---- Between tokens ----

  static uint8_t White(const uint8_t*& p, const uint8_t* end) {
    ++p;
    while (p < end && (kClasses.word[*p] & fWhite)) ++p;
    return sBetween;
  }

  static uint8_t Comment(const uint8_t*& p, const uint8_t* end) {
    ++p;
    while (p < end && *p != '\n' && *p != '\r') ++p;
    return sComment;
  }

  // ---- Names ----

  uint8_t NameRun(const uint8_t*& p, const uint8_t* end, uint8_t from) {
    kind = SyntaxParser::tkName;
    const uint8_t* run = from == sBetween ? p + 1 : p;  // the leading solidus is not kept
    ++p;
    while (p < end && (kClasses.word[*p] & fNameRun)) ++p;
    if (!AppendText(text, run, (uint32_t)(p - run))) return sNoMemory;
    // Past the run only # continues the name.
    return p < end && *p != '#' ? sEnd : sName;
  }

  // A placeholder for the escaped byte: a # without two hexadecimal digits
  // leaves it 0 (or holding only the high digit).
  uint8_t NameHash(const uint8_t*& p) {
    kind = SyntaxParser::tkName;
    if (!AppendText(text, (uint8_t)0)) return sNoMemory;
    ++p;
    return sNameHash;
  }

  // The high digit of #xx (sNameHex1) or the low one, which ends the escape.
  uint8_t NameHexDigit(const uint8_t*& p, uint32_t word, uint8_t digit) {
    uint8_t& escaped = text.data[text.length - 1];
    ++p;
    if (digit == sNameHex1) {
      escaped = (uint8_t)(HexValue(word) << 4);
      return sNameHex1;
    }
    escaped = (uint8_t)(escaped + HexValue(word));
    return sName;
  }

  // ---- Keywords ----

  uint8_t Keyword(const uint8_t*& p, const uint8_t* end, uint8_t b) {
    kind = SyntaxParser::tkKeyword;
    if (b == '<' || b == '>') {  // the second of << or >>
      const uint8_t twice[2] = {b, b};
      if (!AppendText(text, twice, 2)) return sNoMemory;
      ++p;
      return sEnd;
    }
    if (b == '[' || b == ']') {
      if (!AppendText(text, b)) return sNoMemory;
      ++p;
      return sEnd;
    }
    const uint8_t* run = p++;
    while (p < end && (kClasses.word[*p] & fWordRun)) ++p;
    if (!AppendText(text, run, (uint32_t)(p - run))) return sNoMemory;
    return p < end ? sEnd : sKeyword;  // whatever ends the run ends the keyword
  }

  // ---- Literal strings ----

  // A byte of the string proper: the one after an escape's backslash, a
  // parenthesis, or a run of plain bytes.
  uint8_t LiteralString(const uint8_t*& p, const uint8_t* end, uint8_t from, uint8_t b) {
    kind = SyntaxParser::tkString;
    const bool skipLF = afterEscapedCR;
    afterEscapedCR = false;
    if (from == sEscape) {
      int e = EscapedByte(b);
      if (e >= 0 && !AppendText(text, (uint8_t)e)) return sNoMemory;
      // Backslash CR LF is one line continuation, not CR dropped and LF kept.
      afterEscapedCR = b == '\r';
      ++p;
    } else if (b == '(') {
      if (depth > 0 && !AppendText(text, b)) return sNoMemory;
      ++depth;
      ++p;
    } else if (b == ')') {
      if (--depth <= 0) {
        ++p;
        return sEnd;
      }
      if (!AppendText(text, b)) return sNoMemory;
      ++p;
    } else if (skipLF && b == '\n') {
      ++p;
    } else {
      const uint8_t* run = p++;
      while (p < end && (kClasses.word[*p] & fStrRun)) ++p;
      if (!AppendText(text, run, (uint32_t)(p - run))) return sNoMemory;
    }
    return sString;
  }

  uint8_t Escape(const uint8_t*& p) {
    kind = SyntaxParser::tkString;
    octal = octalDigits = 0;
    afterEscapedCR = false;
    ++p;
    return sEscape;
  }

  // One of up to three octal digits of an escape.
  uint8_t OctalDigit(const uint8_t*& p, uint8_t b) {
    uint32_t v = ((octal << 3) + (b - '0')) & 0xFFFF;
    if (v > 255) {
      // The escape ends before this digit, which is a plain character.
      if (!AppendText(text, b)) return sNoMemory;
      ++p;
      return sString;
    }
    if (octalDigits == 0) {
      if (!AppendText(text, (uint8_t)v)) return sNoMemory;
    } else {
      text.data[text.length - 1] = (uint8_t)v;
    }
    octal = v;
    ++p;
    return ++octalDigits == 3 ? sString : sOctal;
  }

  // ---- Hexadecimal strings ----

  // Digits up to the closing >; other bytes are skipped.
  uint8_t HexDigits(const uint8_t*& p, const uint8_t* end) {
    kind = SyntaxParser::tkString;
    text.flags |= DPDFString::sfHexForm;
    do {
      const uint32_t w = kClasses.word[*p];
      if (w & fHex) {
        if (lowNibble) {
          text.data[text.length - 1] = (uint8_t)(text.data[text.length - 1] | HexValue(w));
        } else if (!AppendText(text, (uint8_t)(HexValue(w) << 4))) {
          return sNoMemory;
        }
        lowNibble = !lowNibble;
      }
      ++p;
    } while (p < end && *p != '>');
    return sHex;
  }

  // ---- Numbers ----

  // A sign or digit, and the digits after it.
  uint8_t IntegerDigits(const uint8_t*& p, const uint8_t* end, uint8_t b) {
    kind = SyntaxParser::tkInteger;
    if (b == '-') {
      negative = true;
    } else if (b != '+') {
      integer = integer * 10 + (b - '0');
    }
    ++p;
    while (p < end && (kClasses.word[*p] & fDigit)) integer = integer * 10 + (*p++ - '0');
    return p < end && *p != '.' ? sEnd : sInteger;
  }

  // The point or a digit after it, and the digits after that.
  uint8_t FractionDigits(const uint8_t*& p, const uint8_t* end, uint8_t b) {
    kind = SyntaxParser::tkReal;
    if (b == '.') {
      real = (double)(int64_t)integer;
      if (integer < kMaxMantissa) {
        mantissa = integer;
        decimals = 0;
      }
    } else {
      real += (b - '0') * scale;
      scale *= 0.1;
      AddDecimal(mantissa, decimals, b);
    }
    ++p;
    while (p < end && (kClasses.word[*p] & fDigit)) {
      AddDecimal(mantissa, decimals, *p);
      real += (*p++ - '0') * scale;
      scale *= 0.1;
    }
    return p < end ? sEnd : sFraction;
  }
};

}  // namespace

DResult SyntaxParser::GetNextToken() {
  if (!io) return ostrel_code::kIONotInitialized;
  tokenKind = tkNone;
  ClearText(tokenText);
  intValue = 0;
  realValue = 0;

  TokenScan scan{tokenKind, tokenText, realValue};
  uint8_t state = sBetween;
  DResult result = 0;
  for (;;) {
    if (bufIndex >= bufLength) {
      if (DResult r = NextWindow(); r < 0) return r;
      if (bufLength == 0) {
        // The data ended.
        if (tokenKind == tkNone ||
            ((tokenKind == tkString || tokenKind == tkName) && tokenText.length == 0)) {
          return ostrel_code::kTokenError;
        }
        result = ostrel_code::kInfoTokenEndOfData;
        break;
      }
    }
    const uint8_t* p = buffer + bufIndex;
    state = scan.Scan(state, p, buffer + bufLength);
    bufIndex = (uint32_t)(p - buffer);
    if (state == sEnd) break;
    if (state == sNoMemory) return ostrel_code::kOutOfMemory;
  }
  intValue = scan.Finish();
  if (tokenKind == tkString) {
    if (DResult r = FinishString(); r < 0) return r;
  }
  return result;
}

DResult SyntaxParser::FinishString() {
  if (encrypt) {
    // RC4 keeps the length and AES shortens it, so the text is decrypted
    // in place.
    uint32_t n = 0;
    DResult r = encrypt->DecryptString(tokenText.data, tokenText.length, tokenText.data, n);
    if (r < 0) return r;
    if (n < tokenText.length) tokenText.length = n;
  }
  tokenText.UpdateFlags();
  return 0;
}

// ---- Values ----

namespace {

// A value read but not yet placed: integers wait in the cell until it is
// known whether an R makes them a reference, so "n g R" costs one heap
// value. Containers arrive already on the heap and stay boxed.
struct Slot {
  DPDFVariant cell;
  DPDFVariant* box = nullptr;
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { delete box; }
  bool IsInteger() const { return !box && cell.type == vtInteger; }
};

// `to` is empty in every use; were it not, its old value would go to
// `from` and die with it.
void MoveSlot(Slot& to, Slot& from) {
  std::swap(to.cell.type, from.cell.type);
  std::swap(to.cell.raw, from.cell.raw);
  delete to.box;
  to.box = from.box;
  from.box = nullptr;
}

// The slot's value as a heap variant (the slot is left empty); null when
// out of memory. The cell is moved by its two public members: a variant
// is its tag and one 8-byte value.
DPDFVariant* Box(Slot& s) {
  if (DPDFVariant* v = s.box) {
    s.box = nullptr;
    return v;
  }
  auto* v = new (std::nothrow) DPDFVariant();
  if (v) {
    v->type = s.cell.type;
    v->raw = s.cell.raw;
    s.cell.type = vtEmpty;
  }
  return v;
}

// Appends v to the array, which owns it from then on (false: the caller
// keeps it). The common case needs no call.
inline bool Append(DPDFArray* array, DPDFVariant* v) {
  DVector<DPDFVariant*>& items = array->items;
  if (items.usedEnd < items.capacityEnd) {
    *items.usedEnd++ = v;
    ++items.count;
    return true;
  }
  return items.Append(v) >= 0;
}

bool AppendSlot(DPDFArray* array, Slot& s) {
  DPDFVariant* v = Box(s);
  if (!v) return false;
  if (!Append(array, v)) {
    delete v;
    return false;
  }
  return true;
}

// Values go into a cell that is empty (fresh, or emptied by Box or
// MoveSlot), so they are stored by their members.
inline void Put(DPDFVariant& cell, DPDFVariant_Type type, uint64_t raw) {
  if (cell.type != vtEmpty) cell.Empty();
  cell.type = type;
  cell.raw = raw;
}

// A new string with the text's bytes and flags, in one allocation.
DPDFString* CopyText(const DPDFString& text, uint32_t extraFlags) {
  return DPDFString::NewCompact(text.data, text.length, text.flags | extraFlags);
}

// The value of the parser's current element into s: 1, 0 for kinds
// without a value, kOutOfMemory.
DResult TakeValue(SyntaxParser& p, Slot& s) {
  const DPDFString& t = p.tokenText;
  switch (p.tokenKind) {
    case SyntaxParser::tkString:
    case SyntaxParser::tkName: {
      DPDFString* str = CopyText(t, 0);
      if (!str) return ostrel_code::kOutOfMemory;
      Put(s.cell, p.tokenKind == SyntaxParser::tkName ? vtName : vtString, 0);
      s.cell.stringValue = str;
      return 1;
    }
    case SyntaxParser::tkKeyword:
      if (TextIs(t, "true", 4) || TextIs(t, "false", 5)) {
        Put(s.cell, vtBoolean, 0);
        s.cell.boolValue = t.length == 4;
      } else if (TextIs(t, "null", 4)) {
        Put(s.cell, vtNull, 0);
      } else {
        DPDFString* str = CopyText(t, DPDFString::sfBareWord);
        if (!str) return ostrel_code::kOutOfMemory;
        Put(s.cell, vtString, 0);
        s.cell.stringValue = str;
      }
      return 1;
    case SyntaxParser::tkInteger:
      Put(s.cell, vtInteger, (uint64_t)p.intValue);
      return 1;
    case SyntaxParser::tkReal:
      Put(s.cell, vtReal, 0);
      s.cell.realValue = p.realValue;
      return 1;
    case SyntaxParser::tkValue:
      s.box = p.element;
      p.element = nullptr;
      return s.box ? 1 : 0;
    default:
      return 0;
  }
}

// The current key of a dictionary being read; short keys need no heap.
struct KeyBuffer {
  uint8_t inlineBytes[64];
  DPDFString heap;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  bool set = false;

  DResult Set(const DPDFString& s) {
    if (s.length <= sizeof inlineBytes) {
      CopyBytes(inlineBytes, s.data, s.length);
      data = inlineBytes;
    } else {
      if (heap.Set(s) < 0) return ostrel_code::kOutOfMemory;
      data = heap.data;
    }
    length = s.length;
    set = true;
    return 0;
  }
};

}  // namespace

DResult SyntaxParser::MakeVariant(DPDFVariant*& out) {
  out = nullptr;
  Slot s;
  DResult r = TakeValue(*this, s);
  if (r <= 0) return r;
  out = Box(s);
  return out ? 0 : ostrel_code::kOutOfMemory;
}

DPDFVariant* SyntaxParser::TokenToVariant() {
  DPDFVariant* v = nullptr;
  MakeVariant(v);
  return v;
}

namespace {

// "n g R" as a reference: number becomes the reference and the caller drops
// generation. False (nothing changed) unless both are integers. With a
// document, the number's low 32 bits name the object; one its table does
// not hold (0 included) is no object, and a reference to no object is null.
bool LinkPair(DPDFDocument* doc, DPDFVariant& number, const DPDFVariant& generation) {
  if (number.type != vtInteger || generation.type != vtInteger) return false;
  if (doc) {
    DPDFObject* obj = nullptr;
    if (doc->GetObjectByIndex(obj, (uint32_t)number.intValue, 0) >= 0 && obj) {
      number.SetValue(obj);
    } else {
      number.SetNull();
    }
  } else {
    number.SetTempRef((uint32_t)number.intValue, (uint32_t)generation.intValue);
  }
  return true;
}

// The last two integers of the array as one reference (false: the array
// is left as it was).
bool LinkLastPair(DPDFDocument* doc, DPDFArray* array) {
  uint32_t n = array ? array->GetCount() : 0;
  if (n < 2 || !LinkPair(doc, *array->Get(n - 2), *array->Get(n - 1))) return false;
  array->DeleteAt(n - 1);
  return true;
}

// A dictionary's entries as its members arrive. The values read after the
// current key wait for the next key or the end: one value is the key's
// value; more become an array (so /K 1 2 3 is [1 2 3]), and an R turns the
// last two integers into a reference (so /K 12 0 R is one reference).
class DictionaryFill {
 public:
  DictionaryFill(DPDFDictionary* dict, DPDFDocument* doc) : dict_(dict), doc_(doc) {}
  DictionaryFill(const DictionaryFill&) = delete;
  DictionaryFill& operator=(const DictionaryFill&) = delete;
  ~DictionaryFill() { delete spillHolder_; }

  // Takes the parser's current element, a member of the dictionary: 0, or
  // kOutOfMemory.
  DResult Take(SyntaxParser& p) {
    const int32_t kind = p.tokenKind;
    // A name right after a key is that key's value; any other starts a key.
    if (kind == SyntaxParser::tkName && (!key_.set || HasValues())) {
      return Store() && key_.Set(p.tokenText) >= 0 ? 0 : ostrel_code::kOutOfMemory;
    }
    if (kind == SyntaxParser::tkRef) {
      if (!HasValues() || Link()) return 0;   // an R with nothing to link is dropped
      p.tokenKind = SyntaxParser::tkKeyword;  // kept as a bare word
    }
    DResult got = TakeValue(p, element_);
    if (got <= 0) return got;
    if (!key_.set) {
      // Values before the first key have nowhere to go.
      element_.cell.Empty();
      delete element_.box;
      element_.box = nullptr;
      return 0;
    }
    return Add() ? 0 : ostrel_code::kOutOfMemory;
  }

  // Stores the last key's values; false when out of memory.
  bool Finish() { return Store(); }

 private:
  static constexpr uint32_t kSlots = 4;

  bool HasValues() const { return count_ > 0 || spill_; }

  // The R after the values: true when it made their last two integers one
  // reference.
  bool Link() {
    if (spill_) return LinkLastPair(doc_, spill_);
    if (count_ < 2 || !LinkPair(doc_, values_[count_ - 2].cell, values_[count_ - 1].cell))
      return false;
    values_[--count_].cell.Empty();
    return true;
  }

  // The element just read joins the values, which spill into an array once
  // they outgrow the slots.
  bool Add() {
    if (!spill_ && count_ == kSlots) {
      spill_ = new (std::nothrow) DPDFArray(nullptr);
      spillHolder_ = spill_ ? new (std::nothrow) DPDFVariant() : nullptr;
      if (!spillHolder_) {
        delete spill_;
        spill_ = nullptr;
        return false;
      }
      spillHolder_->ncSetValue(spill_);
      bool ok = true;
      for (uint32_t i = 0; i < count_; ++i) ok = AppendSlot(spill_, values_[i]) && ok;
      count_ = 0;
      if (!ok) return false;
    }
    if (spill_) return AppendSlot(spill_, element_);
    MoveSlot(values_[count_++], element_);
    return true;
  }

  // The values become the current key's entry, and wait no more.
  bool Store() {
    DPDFVariant* heap = nullptr;  // a holder made for the value, or the spill's
    DPDFVariant* v = nullptr;     // the value: a slot's cell (scalars, names, strings) or heap
    bool ok = true;
    if (spillHolder_) {
      heap = spillHolder_;
      spill_->items.ShrinkToFit();
    } else if (count_ == 1) {
      if (values_[0].box) {
        heap = Box(values_[0]);
      } else {
        v = &values_[0].cell;
      }
    } else if (count_ > 1) {
      auto* a = new (std::nothrow) DPDFArray(nullptr);
      heap = a ? new (std::nothrow) DPDFVariant() : nullptr;
      if (heap) {
        heap->ncSetValue(a);
        for (uint32_t i = 0; i < count_; ++i) ok = AppendSlot(a, values_[i]) && ok;
        a->items.ShrinkToFit();
      } else {
        delete a;
        ok = false;
      }
    }
    if (heap) v = heap;
    count_ = 0;
    spill_ = nullptr;
    spillHolder_ = nullptr;
    if (!v) return ok;
    // The value moves into the entry's own cell. With no key, or the empty
    // one, the dictionary stores nothing and the value goes.
    DResult r = key_.length == 0 ? 0 : dict_->MoveIn(key_.data, key_.length, v);
    v->Empty();
    delete heap;
    return ok && r >= 0;
  }

  DPDFDictionary* dict_;
  DPDFDocument* doc_;
  KeyBuffer key_;
  Slot values_[kSlots];
  uint32_t count_ = 0;
  Slot element_;                // the element just read; empty again once placed
  DPDFArray* spill_ = nullptr;  // the values once they outgrow the slots
  DPDFVariant* spillHolder_ = nullptr;
};

}  // namespace

int SyntaxParser::ArrayToLink(DPDFArray* array) { return LinkLastPair(doc, array) ? 1 : 0; }

DResult SyntaxParser::GetNextElement() {
  DropElement();
  return ReadElement(0);
}

DResult SyntaxParser::ReadElement(uint32_t depth) {
  element = nullptr;
  DResult r = GetNextToken();
  if (r < 0 || tokenKind != tkKeyword) return r;
  const DPDFString& t = tokenText;
  switch (t.length) {
    case 1:
      switch (t.data[0]) {
        case '[':
          if (depth >= ostrel_limit::kMaxNestingDepth) return ostrel_code::kInvalidObjectStructure;
          return ReadArray(depth + 1);
        case ']':
          tokenKind = tkArrayEnd;
          break;
        case 'R':
          tokenKind = tkRef;
          break;
      }
      break;
    case 2:
      if (TextIs(t, "<<", 2)) {
        if (depth >= ostrel_limit::kMaxNestingDepth) return ostrel_code::kInvalidObjectStructure;
        return ReadDictionary(depth + 1);
      }
      if (TextIs(t, ">>", 2)) {
        tokenKind = tkDictEnd;
      } else if (contentMode && TextIs(t, "ID", 2)) {
        return ReadInlineImage();
      }
      break;
    case 4:
    case 5:
      if (TextIs(t, "true", 4) || TextIs(t, "false", 5) || TextIs(t, "null", 4)) {
        DPDFVariant* v = nullptr;
        if (MakeVariant(v) < 0) return ostrel_code::kOutOfMemory;
        element = v;
        tokenKind = tkValue;
      }
      break;
    case 6:
      if (TextIs(t, "stream", 6)) {
        tokenKind = tkStream;
      } else if (TextIs(t, "endobj", 6)) {
        tokenKind = tkEndObj;
      }
      break;
  }
  return r;
}

DResult SyntaxParser::ReadArray(uint32_t depth) {
  auto* array = new (std::nothrow) DPDFArray(nullptr);
  auto* holder = array ? new (std::nothrow) DPDFVariant() : nullptr;
  if (!holder) {
    delete array;
    return ostrel_code::kOutOfMemory;
  }
  holder->ncSetValue(array);
  element = nullptr;
  // The last one or two elements while they are integers.
  Slot pending[2];
  uint32_t waiting = 0;
  Slot s;  // the element just read; empty again once placed
  auto flush = [&]() {
    bool ok = true;
    for (uint32_t i = 0; i < waiting; ++i) ok = AppendSlot(array, pending[i]) && ok;
    waiting = 0;
    return ok;
  };
  DResult result = 0;
  for (;;) {
    DResult r;
    if (!NextMember(depth, tkArrayEnd, r, result)) break;
    const int32_t kind = tokenKind;
    if (kind == tkRef) {
      if (waiting == 2 && LinkPair(doc, pending[0].cell, pending[1].cell)) {
        pending[1].cell.Empty();
        waiting = 1;
        if (!flush()) {
          result = ostrel_code::kOutOfMemory;
          break;
        }
        continue;
      }
      tokenKind = tkKeyword;  // an R that links nothing stays as a bare word
    }
    DResult got = TakeValue(*this, s);
    if (got < 0) {
      result = got;
      break;
    }
    if (got > 0) {
      bool ok = true;
      if (s.IsInteger()) {
        if (waiting == 2) {
          ok = AppendSlot(array, pending[0]);
          MoveSlot(pending[0], pending[1]);
          waiting = 1;
        }
        MoveSlot(pending[waiting++], s);
      } else {
        ok = flush() && AppendSlot(array, s);
      }
      if (!ok) {
        result = ostrel_code::kOutOfMemory;
        break;
      }
    }
    if (r < 0) {
      result = r;
      break;
    }
  }
  if (!flush() && result >= 0) result = ostrel_code::kOutOfMemory;
  array->items.ShrinkToFit();  // parsed values are mostly read, seldom grown
  element = holder;
  tokenKind = tkValue;
  return result;
}

bool SyntaxParser::NextMember(uint32_t depth, int32_t close, DResult& r, DResult& result) {
  r = ReadElement(depth);
  if (r < 0 && !element) {
    result = r;
    return false;
  }
  if (r >= 0) {
    const int32_t kind = tokenKind;
    if (kind == close) return false;
    if (kind == tkStream || kind == tkEndObj || kind == tkArrayEnd || kind == tkDictEnd) {
      result = ostrel_code::kInvalidObjectStructure;
      return false;
    }
  }
  return true;
}

DResult SyntaxParser::ReadDictionary(uint32_t depth) {
  auto* dict = new (std::nothrow) DPDFDictionary(nullptr);
  auto* holder = dict ? new (std::nothrow) DPDFVariant() : nullptr;
  if (!holder) {
    delete dict;
    return ostrel_code::kOutOfMemory;
  }
  holder->ncSetValue(dict);
  element = nullptr;
  DictionaryFill fill(dict, doc);
  DResult result = 0;
  for (;;) {
    DResult r;
    if (!NextMember(depth, tkDictEnd, r, result)) break;
    if (DResult taken = fill.Take(*this); taken < 0) {
      result = taken;
      break;
    }
    if (r < 0) {
      result = r;
      break;
    }
  }
  if (!fill.Finish() && result >= 0) result = ostrel_code::kOutOfMemory;
  dict->entries.ShrinkToFit();
  element = holder;
  tokenKind = tkValue;
  return result;
}

DResult SyntaxParser::ReadInlineImage() {
  tokenKind = tkInlineImage;
  ClearText(tokenText);
  // The one white-space byte after ID.
  if (bufIndex >= bufLength) {
    if (DResult r = NextWindow(); r < 0) return r;
    if (bufLength == 0) return ostrel_code::kInfoTokenEndOfData;
  }
  ++bufIndex;
  bool previousE = false;  // the last byte of the previous window was E
  for (;;) {
    if (bufIndex >= bufLength) {
      if (DResult r = NextWindow(); r < 0) return r;
      if (bufLength == 0) return ostrel_code::kInfoTokenEndOfData;
    }
    const uint8_t* start = buffer + bufIndex;
    const uint8_t* end = buffer + bufLength;
    for (const uint8_t* q = start; q < end; ++q) {
      q = (const uint8_t*)std::memchr(q, 'I', (size_t)(end - q));
      if (!q) break;
      if (q > start ? q[-1] == 'E' : previousE) {
        if (!AppendText(tokenText, start, (uint32_t)(q + 1 - start)))
          return ostrel_code::kOutOfMemory;
        bufIndex = (uint32_t)(q + 1 - buffer);
        if (tokenText.length > 2) tokenText.length -= 2;
        tokenText.data[tokenText.length] = 0;
        return 0;
      }
    }
    if (!AppendText(tokenText, start, (uint32_t)(end - start))) return ostrel_code::kOutOfMemory;
    previousE = end[-1] == 'E';
    bufIndex = bufLength;
  }
}

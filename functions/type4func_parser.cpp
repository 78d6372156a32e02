/*
 * Turns a byte range of a stream into numbers, braces and operator codes. SetIO fixes the range,
 * and each GetNextElement then skips white space and picks the reader by the class of the first
 * byte. The scanning loops fetch bytes through Refill whenever bufferPos reaches bufferLength, so
 * an element may span several windows. Operator words are matched byte by byte against a sorted
 * table while they are read, so the match never needs the whole word in memory. The lookup tables
 * are built and checked at compile time.
 */
#include "functions/type4func_parser.h"

#include <cstring>
#include <initializer_list>

namespace {

enum CharClass : uint8_t {
  ccOther = 0,
  ccWhite,
  ccOpen,
  ccClose,
  ccDigit,
  ccSign,
  ccPoint,
};

// Bytes not set below stay 0, which is ccOther, so they start or continue a word.
constexpr auto kClasses = [] {
  struct Table {
    uint8_t c[256];
  } t{};
  for (int i : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t.c[i] = ccWhite;
  t.c[(uint8_t)'{'] = ccOpen;
  t.c[(uint8_t)'}'] = ccClose;
  for (int i = '0'; i <= '9'; ++i) t.c[i] = ccDigit;
  t.c[(uint8_t)'+'] = ccSign;
  t.c[(uint8_t)'-'] = ccSign;
  t.c[(uint8_t)'.'] = ccPoint;
  return t;
}();
static_assert(sizeof(kClasses.c) == 256);

inline uint8_t ClassOf(uint8_t c) { return kClasses.c[c]; }
// Digits, signs and points do not end a word: mul1 is one unknown word, while 3abs splits because
// there the number ends first.
inline bool EndsWord(uint8_t c) {
  uint8_t k = ClassOf(c);
  return k == ccWhite || k == ccOpen || k == ccClose;
}

struct OperatorName {
  const char* name;
  uint32_t code;
};

// Sorted by name: matching narrows a range of this table character by
// character, which only works in this order.
constexpr OperatorName kOperators[] = {
    {"abs", psAbs},       {"add", psAdd},           {"and", psAnd},
    {"atan", psAtan},     {"bitshift", psBitshift}, {"ceiling", psCeiling},
    {"copy", psCopy},     {"cos", psCos},           {"cvi", psCvi},
    {"cvr", psCvr},       {"div", psDiv},           {"dup", psDup},
    {"eq", psEq},         {"exch", psExch},         {"exp", psExp},
    {"false", psFalse},   {"floor", psFloor},       {"ge", psGe},
    {"gt", psGt},         {"idiv", psIdiv},         {"if", psIf},
    {"ifelse", psIfelse}, {"index", psIndex},       {"le", psLe},
    {"ln", psLn},         {"log", psLog},           {"lt", psLt},
    {"mod", psMod},       {"mul", psMul},           {"ne", psNe},
    {"neg", psNeg},       {"not", psNot},           {"or", psOr},
    {"pop", psPop},       {"roll", psRoll},         {"round", psRound},
    {"sin", psSin},       {"sqrt", psSqrt},         {"sub", psSub},
    {"true", psTrue},     {"truncate", psTruncate}, {"xor", psXor},
};
constexpr uint32_t kOperatorCount = sizeof(kOperators) / sizeof(kOperators[0]);
// One entry for each code from psAbs (5) to psXor, psRoll (46) and the rest between: 46 - 5 + 1 =
// 42.
static_assert(kOperatorCount == 42);

constexpr bool NamesSorted() {
  for (uint32_t i = 1; i < kOperatorCount; ++i) {
    const char* a = kOperators[i - 1].name;
    const char* b = kOperators[i].name;
    while (*a && *a == *b) ++a, ++b;
    // Compares the first differing characters. A name that is a prefix of the next has its
    // terminator there, so "if" sorts before "ifelse"; equal names compare 0 with 0 and fail.
    if ((uint8_t)*a >= (uint8_t)*b) return false;
  }
  return true;
}
static_assert(NamesSorted(), "the operator table must stay sorted by name");

// Character p of an entry; 0 past its end (so shorter names sort first).
inline uint8_t NameAt(uint32_t entry, uint32_t p) {
  const char* n = kOperators[entry].name;
  // Walks from the start so that a position beyond the terminator is never read.
  for (uint32_t i = 0; i < p; ++i)
    if (!n[i]) return 0;
  return (uint8_t)n[p];
}

// The candidate range of the sorted table while a word is read.
struct Matcher {
  uint32_t lo = 0;
  uint32_t hi = kOperatorCount - 1;
  uint32_t length = 0;
  bool empty = false;

  // While not empty, the entries lo to hi are exactly those that begin with the characters read so
  // far. Sorting keeps the ones sharing the next character adjacent, so finding the first and last
  // is enough. Reading "if" narrows the table to idiv, if, ifelse, index and then to if, ifelse.
  void Step(uint8_t c) {
    if (!empty) {
      uint32_t i = lo;
      while (i <= hi && NameAt(i, length) != c) ++i;
      // NameAt gives 0 at the end of a name, so a zero byte would otherwise match a finished name.
      if (i > hi || c == 0) {
        empty = true;
      } else {
        uint32_t j = hi;
        while (NameAt(j, length) != c) --j;
        lo = i;
        hi = j;
      }
    }
    ++length;
  }
  uint32_t Result() const {
    // A word counts only if the first candidate ends here; that is the shortest one, as a prefix
    // sorts first. After "if" it is "if" itself; after "a" it is "abs", which goes on, so the word
    // is unknown.
    if (empty || length == 0 || NameAt(lo, length) != 0) return pseUnknown;
    return kOperators[lo].code;
  }
};

// Powers of ten that doubles hold exactly.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

Type4funcParser::Type4funcParser()
    : element(pseUnknown),
      intValue(0),
      realValue(0),
      io(nullptr),
      buffer(nullptr),
      bufferLength(0),
      bufferPos(0),
      bufferOffset(0),
      remaining(0) {}

Type4funcParser::Type4funcParser(const Type4funcParser& other) = default;
Type4funcParser& Type4funcParser::operator=(const Type4funcParser& other) = default;
Type4funcParser::~Type4funcParser() = default;

// Nothing is read yet: position and length of the window are both 0, which makes the next
// GetNextElement call Refill.
DResult Type4funcParser::SetIO(DSIO* s, int64_t offset, int64_t length) {
  io = s;
  buffer = nullptr;
  bufferLength = 0;
  bufferPos = 0;
  bufferOffset = 0;
  remaining = 0;
  if (!s) return 0;
  if (offset < 0) offset = s->position;
  int64_t end = s->dataEnd;
  int64_t avail = offset < end ? end - offset : 0;
  bufferOffset = offset;
  // With 15 bytes of data, offset 13 and length 1000, avail is 2 and so is remaining.
  remaining = (length <= 0 || length > avail) ? avail : length;
  return 0;
}

DResult Type4funcParser::Refill() {
  // Must come before bufferLength is cleared, as it moves the offset past the window just used.
  // After a refusal bufferLength is 0, so another call asks for the same offset again.
  bufferOffset += bufferLength;
  buffer = nullptr;
  bufferLength = 0;
  bufferPos = 0;
  if (remaining <= 0) return 0;
  uint32_t want = io->GetAvaibleSize();
  if (want == 0) want = 4096;
  if ((int64_t)want > remaining) want = (uint32_t)remaining;
  // A stream may hold less than its data end promised: it says how much,
  // and that is asked for once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int64_t st = 0;
    const uint8_t* p = io->GetReadBuffer(dsioFromStart, bufferOffset, want, &st);
    if (p) {
      buffer = p;
      bufferLength = want;
      remaining -= want;
      return 0;
    }
    DResult status = DSIOStatus(st);
    // A null window with a status that is no failure still becomes an error, so callers can rely
    // on a negative code.
    if (status != ostrel_code::kNotEnoughData) return status < 0 ? status : ostrel_code::kRtIOError;
    uint32_t avail = DSIOCount(st);
    // Suppose 14 bytes are promised and 9 held: the first request fails with a count of 9, and the
    // second takes those 9. The next Refill asks for the other 5, gets a count of 0 and ends the
    // data.
    if (avail == 0 || avail >= want) break;
    want = avail;
  }
  remaining = 0;
  return 0;
}

DResult Type4funcParser::GetNextElement() {
  element = pseUnknown;
  intValue = 0;
  realValue = 0;
  token.Empty();
  if (!io) return ostrel_code::kIONotInitialized;
  for (;;) {
    if (bufferPos == bufferLength) {
      if (DResult r = Refill(); r < 0) return r;
      if (bufferLength == 0) return ostrel_code::kTokenError;
    }
    uint8_t c = buffer[bufferPos];
    switch (ClassOf(c)) {
      case ccWhite:
        ++bufferPos;
        continue;
      case ccOpen:
        ++bufferPos;
        element = pseOpenBrace;
        return 0;
      case ccClose:
        ++bufferPos;
        element = pseCloseBrace;
        return 0;
      case ccDigit:
      case ccSign:
      case ccPoint:
        // The first character is left unread, so ReadNumber sees the sign, digit or point itself.
        return ReadNumber();
      default:
        return ReadWord();
    }
  }
}

// The integer and the real value are built side by side, since a point may turn up after any
// number of digits. The element is set only at the end, so a stream refusal midway leaves it
// pseUnknown.
DResult Type4funcParser::ReadNumber() {
  bool negative = false;
  bool real = false;
  bool first = true;
  uint64_t digits = 0;    // every digit, wrapping: the integer's value
  uint64_t mantissa = 0;  // the first 19 significant digits
  int32_t significant = 0;
  int32_t scale = 0;  // power of ten to apply to mantissa
  bool ended = false;
  for (;;) {
    if (bufferPos == bufferLength) {
      if (DResult r = Refill(); r < 0) return r;
      if (bufferLength == 0) break;
    }
    uint8_t c = buffer[bufferPos];
    uint8_t k = ClassOf(c);
    if (k == ccDigit) {
      uint32_t d = c - '0';
      digits = digits * 10 + d;
      if (significant < 19) {
        // Leading zeros do not use up the 19 digits but still count in scale after the point: 0.05
        // gives mantissa 5 and scale -2. Nineteen digits always fit in 64 bits.
        if (mantissa || d) {
          mantissa = mantissa * 10 + d;
          ++significant;
        }
        if (real) --scale;
      } else if (!real) {
        ++scale;  // digits past the 19th only shift the magnitude
      }
    } else if (k == ccSign && first) {
      negative = c == '-';
    } else if (k == ccPoint && !real) {
      real = true;
    } else {
      ended = true;
      break;
    }
    first = false;
    ++bufferPos;
  }
  if (real) {
    double v;
    // Mantissa and power of ten are both exact here, so the single operation rounds once: 2.5 is
    // 25 / 10. Outside these bounds the repeated steps below may each round.
    if (scale >= -22 && scale <= 22 && mantissa < (1ull << 53)) {
      v = scale < 0 ? (double)mantissa / kPow10[-scale] : (double)mantissa * kPow10[scale];
    } else {
      v = (double)mantissa;
      for (int32_t s = scale; s < 0; ++s) v /= 10;
      for (int32_t s = scale; s > 0; --s) v *= 10;
    }
    element = pseReal;
    realValue = negative ? -v : v;
  } else {
    element = pseInteger;
    // Negating in unsigned arithmetic wraps instead of overflowing, so even the lowest 64-bit
    // integer comes out right.
    intValue = (int64_t)(negative ? 0 - digits : digits);
  }
  return ended ? 0 : ostrel_code::kInfoTokenEndOfData;
}

// The matcher lives across refills, so a word cut by a window boundary continues where it stopped.
DResult Type4funcParser::ReadWord() {
  Matcher m;
  for (;;) {
    if (bufferPos == bufferLength) {
      if (DResult r = Refill(); r < 0) return r;
      if (bufferLength == 0) {
        element = m.Result();
        return ostrel_code::kInfoTokenEndOfData;
      }
    }
    // Take the run of word characters in this window at once.
    uint32_t start = bufferPos;
    while (bufferPos < bufferLength && !EndsWord(buffer[bufferPos])) {
      m.Step(buffer[bufferPos]);
      ++bufferPos;
    }
    uint32_t kept = token.GetLength();
    // Only the kept text is limited; the matcher has already seen each character, so a long word
    // cannot pass for the operator it begins with.
    if (kept < kMaxTokenText) {
      uint32_t n = bufferPos - start;
      if (n > kMaxTokenText - kept) n = kMaxTokenText - kept;
      if (DResult r = token.Append(reinterpret_cast<const char*>(buffer + start), (int32_t)n);
          r < 0)
        return r;
    }
    // Bytes left in the window mean a terminator was found, and it stays unread for the next call.
    // Otherwise the loop fetches more.
    if (bufferPos < bufferLength) {
      element = m.Result();
      return 0;
    }
  }
}

/*
 * Turns document values into PDF syntax and writes the objects they lead to. The value writers
 * meet in WriteValueAt; a reference met there gives its target an output number, kept in the
 * object's mark, and queues it in pending. WriteObject writes one object and then lets
 * DrainPending empty that queue, which grows while it is being worked through. Numbering can also
 * run ahead of the text: NumberReferences collects the numbers, and WriteNumberedValue uses them
 * up in the same order. Negative results are errors and are passed up at once, while a positive
 * one such as kPackedLater only informs.
 */
#include "writer/pdf_writer.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/object_limits.h"
#include "platform/runtime/utf8.h"
#include "reader/doc_parser.h"
#include "reader/object_prefetch.h"
#include "reader/reader_limits.h"
#include "streams/dpdf_stream.h"
#include "writer/pdf_writer15.h"
#include "writer/writer_common_internal.h"
#include "writer/writer_limits.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes a name must write as #xx: controls, space, everything above '~',
// and the delimiters.
constexpr bool NeedsNameEscape(uint8_t c) {
  if (c < 0x21 || c > 0x7E) return true;
  // '#' is on the list because it opens an escape itself: a name holding the characters A#42 would
  // otherwise be read back as AB.
  switch (c) {
    case '#':
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

// Filled in at compile time, so WriteName needs just one look-up per byte.
struct NameEscapeTable {
  bool escape[256];
  constexpr NameEscapeTable() : escape() {
    for (int i = 0; i < 256; ++i) escape[i] = NeedsNameEscape((uint8_t)i);
  }
};
constexpr NameEscapeTable kNameEscape;
static_assert(sizeof(kNameEscape.escape) == 256, "one entry per byte");

// Values that serialise to no text at all; a dictionary entry or an object
// holding one would otherwise leave a key without a value.
bool WritesNothing(const DPDFVariant* v) {
  // The unsigned comparison also catches a negative type value, which becomes a very large number.
  // vtNull is not caught, since it does have a text.
  return v->type == vtEmpty || (uint32_t)v->type > (uint32_t)vtTempREF;
}

// Stream calls may return a count or a position on success; this reduces such results to 0, so
// callers see either 0 or an error.
DResult StatusOf(int64_t r) { return r < 0 ? DSIOStatus(r) : 0; }

// "%d" of a 32-bit value into out (at least 12 bytes); returns the length.
uint32_t FormatInt32(int32_t v, char* out) {
  char tmp[12];
  uint32_t n = 0;
  // Negating in unsigned arithmetic keeps INT32_MIN exact: 0 - 0x80000000 gives 2147483648. With
  // its sign that is the longest result, 11 characters. No terminator is added.
  uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  do {
    tmp[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  uint32_t k = 0;
  if (v < 0) out[k++] = '-';
  while (n) out[k++] = tmp[--n];
  return k;
}

}  // namespace

PDFWriter::PDFWriter()
    : pending(-2),
      curObjNum(0),
      state(0),
      privateBuf(nullptr),
      privateBufSize(0),
      doc(nullptr),
      encrypt(nullptr),
      cryptOn(0),
      cryptFlags(0),
      strMethod(emNone),
      stmMethod(emNone),
      inlineDict(0),
      io(nullptr),
      maxObjNum(0),
      curIsStream(0),
      offsets(-2),
      fileID(),
      version(0x14) {}

PDFWriter::~PDFWriter() {
  // io, doc and encrypt are not released here; the writer frees only its own buffers and lists.
  ClearPrivateBuf();
  pending.Free();
  offsets.Free();
  nameBuf.Free();
}

// ---- Scratch buffer ---------------------------------------------------------

void PDFWriter::ClearPrivateBuf() {
  if (privateBuf) MKfree(privateBuf);
  privateBuf = nullptr;
  privateBufSize = 0;
}

DResult PDFWriter::EnsureSize(uint32_t n) {
  if (n <= privateBufSize) return 0;
  // The old contents are dropped, not copied, so the buffer has to be filled after this call. If
  // the allocation fails, the buffer is left empty with size 0, and a later call can try again.
  ClearPrivateBuf();
  privateBuf = (uint8_t*)MKallocI(n, 255);
  if (!privateBuf) return ostrel_code::kOutOfMemory;
  privateBufSize = n;
  return 0;
}

// ---- Raw output -------------------------------------------------------------

DResult PDFWriter::Write(char c, uint32_t count) {
  if (count == 0) return 0;
  if (!io) return ostrel_code::kIONotInitialized;
  int64_t pos = io->position;
  int64_t end = pos + count;
  // The file is extended to its final size first, so that the loop below can fill it piece by
  // piece.
  if (io->dataEnd < end) {
    if (DResult r = StatusOf(io->SetNewSize(end)); r < 0) return r;
  }
  uint32_t piece = io->GetAvaibleSize();
  // A piece of 0 bytes would leave pos where it is and the loop would not end.
  if (piece == 0) piece = 1;
  while (pos < end) {
    uint32_t n = (uint32_t)(end - pos < (int64_t)piece ? end - pos : piece);
    int64_t status = 0;
    uint8_t* p = io->GetWriteBuffer(dsioFromStart, pos, n, &status);
    if (!p) return status < 0 ? DSIOStatus(status) : ostrel_code::kMissingItem;
    std::memset(p, (uint8_t)c, n);
    pos += n;
  }
  return StatusOf(io->Seek(dsioFromStart, end));
}

DResult PDFWriter::Write(const char* text, int32_t len) {
  // A length of 0 does not mean "nothing": Write("abc", 0) measures the text and writes three
  // bytes. Callers with unterminated buffers must therefore not pass 0, which is why WriteHex
  // checks its count first.
  if (len < 1) {
    if (!text) return 0;
    size_t n = std::strlen(text);
    if (n == 0) return 0;
    if (n > INT32_MAX) return ostrel_code::kBadArgument;
    len = (int32_t)n;
  }
  if (!io) return ostrel_code::kIONotInitialized;
  return StatusOf(io->Write(text, (uint32_t)len));
}

DResult PDFWriter::Writef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is built in nameBuf, which WriteName also uses, so an argument must not point into
  // that buffer. A format that yields no text is reported as kMissingItem.
  int32_t n = nameBuf.FormatV(format, args);
  va_end(args);
  if (n < 0) return n;
  if (n == 0) return ostrel_code::kMissingItem;
  return Write(nameBuf.data, n);
}

DResult PDFWriter::WriteDouble(double value, uint32_t precision) {
  // Neither "nan" nor "inf" is a PDF token; keep the file readable.
  if (std::isnan(value)) value = 0;
  if (std::isinf(value)) value = std::copysign(DBL_MAX, value);
  // Fixed notation, correctly rounded as "%.*f" and locale-free. Usual
  // precisions skip the format string (writers print every real this way);
  // longer ones go through the formatter.
  char fast[DBL_MAX_10_EXP + 64];
  const char* text = fast;
  int64_t len;
  // With 32 decimals the longest text has a sign, 309 digits, a point and the decimals: 343
  // characters, within the 372 of the buffer.
  if (precision <= 32) {
    const auto done =
        std::to_chars(fast, fast + sizeof fast, value, std::chars_format::fixed, (int)precision);
    if (done.ec != std::errc()) return ostrel_code::kMissingItem;
    len = done.ptr - fast;
  } else {
    char format[24];
    std::snprintf(format, sizeof format, "%%.%uf", precision);
    int32_t n = nameBuf.Format(format, value);
    if (n < 0) return n;
    if (n == 0) return ostrel_code::kMissingItem;
    text = nameBuf.data;
    len = n;
  }
  // Trailing zeros go, and the point too if nothing follows it: with precision 4, 1.5 becomes
  // "1.5000" and then "1.5", while 2 ends as "2". Looking for the point at its exact place
  // protects the zeros of a whole number such as 100.
  if (precision > 0) {
    int64_t dot = len - 1 - (int64_t)precision;
    if (dot >= 0 && text[dot] == '.') {
      while (len > dot + 1 && text[len - 1] == '0') --len;
      if (len == dot + 1) len = dot;
    }
  }
  return Write(text, (int32_t)len);
}

uint32_t PDFWriter::RealPrecision(double value) {
  char text[DBL_MAX_10_EXP + 64];
  uint32_t len = 0;
  return ShortestReal(value, text, len);
}

uint32_t PDFWriter::ShortestReal(double& value, char* text, uint32_t& len) {
  // The value is taken by reference so that the caller sees the replacement for NaN or infinity,
  // and any further formatting starts from the same number.
  if (std::isnan(value)) value = 0;
  if (std::isinf(value)) value = std::copysign(DBL_MAX, value);
  // Without a precision, fixed notation gives the fewest digits that read
  // back as the same double; the longest (a subnormal) fits the buffer.
  const auto done =
      std::to_chars(text, text + DBL_MAX_10_EXP + 64, value, std::chars_format::fixed);
  len = done.ec == std::errc() ? (uint32_t)(done.ptr - text) : 0;
  for (uint32_t i = 0; i < len; ++i) {
    // The number of digits after the point: "0.125" has length 5 and its point at index 1, so 5 -
    // 1 - 1 = 3.
    if (text[i] == '.') return len - 1 - i;
  }
  return 0;
}

DResult PDFWriter::WriteReal(double value) {
  // The same text as WriteDouble(value, RealPrecision(value)), formatted
  // once: the shortest form has no trailing zeros to trim.
  char text[DBL_MAX_10_EXP + 64];
  uint32_t len = 0;
  const uint32_t precision = ShortestReal(value, text, len);
  // A length of 0 means that the conversion failed. It must not reach Write, which would take it
  // as a request to measure text that has no terminator.
  if (len == 0) return WriteDouble(value, precision);
  return Write(text, (int32_t)len);
}

DResult PDFWriter::WriteHex(const unsigned char* bytes, uint32_t n) {
  char chunk[256];
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    chunk[k++] = kHexDigits[bytes[i] >> 4];
    chunk[k++] = kHexDigits[bytes[i] & 15];
    // Each byte adds two digits and the chunk size is even, so k meets the limit exactly, after
    // 128 bytes. The enclosing < and > are left to the caller.
    if (k == sizeof chunk) {
      if (DResult r = Write(chunk, (int32_t)k); r < 0) return r;
      k = 0;
    }
  }
  return k ? Write(chunk, (int32_t)k) : 0;
}

DResult PDFWriter::WriteInteger(int64_t value) {
  // Values outside the 32-bit range are clamped, not refused: 3000000000 is written as 2147483647.
  int32_t v = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
  char text[12];
  return Write(text, (int32_t)FormatInt32(v, text));
}

DResult PDFWriter::WriteObjectHeader(int32_t number) {
  char text[24];
  uint32_t n = FormatInt32(number, text);
  // The generation is always 0, here and in WriteReference, so the two agree for each object. At
  // most 11 + 7 characters are used.
  std::memcpy(text + n, " 0 obj\n", 7);
  return Write(text, (int32_t)(n + 7));
}

DResult PDFWriter::WriteReference(int32_t number) {
  char text[20];
  uint32_t n = FormatInt32(number, text);
  std::memcpy(text + n, " 0 R", 4);
  return Write(text, (int32_t)(n + 4));
}

// ---- Strings and names ------------------------------------------------------

DResult PDFWriter::QuoteString(const char* bytes, int32_t len) {
  if (len <= 0 || !bytes) return Write("()", 2);
  // Escaped text goes out in chunks: one call per chunk, not per byte.
  char chunk[1024];
  uint32_t k = 0;
  chunk[k++] = '(';
  for (int32_t i = 0; i < len; ++i) {
    // One input byte can turn into two output bytes, so room for both is made before it is looked
    // at.
    if (k + 2 > sizeof chunk) {
      if (DResult r = Write(chunk, (int32_t)k); r < 0) return r;
      k = 0;
    }
    char c = bytes[i];
    switch (c) {
      case '\n':
        chunk[k++] = '\\';
        chunk[k++] = 'n';
        break;
      case '\f':
        chunk[k++] = '\\';
        chunk[k++] = 'f';
        break;
      // A PDF reader takes a bare carriage return in a literal string as a line feed. Unescaped,
      // it would change the text, and encrypted bytes would no longer decrypt.
      case '\r':
        chunk[k++] = '\\';
        chunk[k++] = 'r';
        break;
      case '(':
      case ')':
      case '\\':
        chunk[k++] = '\\';
        chunk[k++] = c;
        break;
      default:
        chunk[k++] = c;
        break;
    }
  }
  // The last escape may have filled the chunk to exactly 1024 bytes, leaving no room for the
  // closing parenthesis.
  if (k + 1 > sizeof chunk) {
    if (DResult r = Write(chunk, (int32_t)k); r < 0) return r;
    k = 0;
  }
  chunk[k++] = ')';
  return Write(chunk, (int32_t)k);
}

DResult PDFWriter::WriteEncStr(const char* bytes, int32_t len) {
  // Only a negative length asks for measuring. Unlike in the plain Write, 0 here really is an
  // empty string.
  if (len < 0) {
    size_t n = bytes ? std::strlen(bytes) : 0;
    if (n > INT32_MAX) return ostrel_code::kBadArgument;
    len = (int32_t)n;
  }
  if (!(cryptFlags & 1) || strMethod == emNone || !encrypt) return QuoteString(bytes, len);
  // A handler shared with the document's reader loses the current object's
  // key whenever a reference makes the reader load another object.
  if (doc && doc->parser && doc->parser->encrypt == encrypt) {
    // The key depends on the object the string stands in, so curObjNum has to be that of the
    // object being written; generation 0 matches WriteObjectHeader.
    if (DResult r = encrypt->GenerateObjKey((uint32_t)curObjNum, 0, strMethod); r < 0) return r;
  }
  uint32_t size = 0;
  const uint8_t* in = (const uint8_t*)bytes;
  if (DResult r = encrypt->EncryptString(in, (uint32_t)len, nullptr, size); r < 0) return r;
  if (DResult r = EnsureSize(size); r < 0) return r;
  if (DResult r = encrypt->EncryptString(in, (uint32_t)len, privateBuf, size); r < 0) return r;
  // Escaping comes after encryption because a reader undoes them in the opposite order: it
  // resolves the escapes first and then decrypts.
  return QuoteString((const char*)privateBuf, (int32_t)size);
}

namespace {

// The length of UTF-16 text given with len < 0 (terminated by a 0 unit);
// null text is empty. Refuses lengths whose two-byte form, with a mark,
// does not fit the scratch buffer's 32-bit size.
DResult MeasureUnits(const unsigned short* text, int32_t& len) {
  if (len < 0) {
    len = 0;
    if (text) {
      while (text[len]) {
        if (len == INT32_MAX) return ostrel_code::kBadArgument;
        ++len;
      }
    }
  }
  if (!text) len = 0;
  // The largest length let through is 1073741822 units, which take 2147483646 bytes with the mark
  // and so still fit a signed 32-bit count.
  return len > (INT32_MAX - 2) / 2 ? ostrel_code::kOutOfMemory : 0;
}

}  // namespace

DResult PDFWriter::WriteEncStr(const unsigned short* text, int32_t len) {
  if (DResult r = MeasureUnits(text, len); r < 0) return r;
  if (DResult r = EnsureSize(2 * (uint32_t)len + 2); r < 0) return r;
  uint8_t* p = privateBuf;
  uint32_t count = 0;
  // A first unit of 0xFFFE is a byte order mark seen the wrong way round, so all units are
  // swapped. The mark then comes out as the bytes FF FE, the same ones added to text that has no
  // mark.
  bool swap = len > 0 && text[0] == 0xFFFE;
  if (!(len > 0 && (text[0] == 0xFEFF || swap))) {
    p[count++] = 0xFF;
    p[count++] = 0xFE;
  }
  for (int32_t i = 0; i < len; ++i) {
    uint16_t u = text[i];
    if (swap) u = (uint16_t)((u >> 8) | (u << 8));
    p[count++] = (uint8_t)(u & 0xFF);
    p[count++] = (uint8_t)(u >> 8);
  }
  return WriteEncStr((const char*)p, (int32_t)count);
}

DResult PDFWriter::WriteEncStr(const DPDFString& s) {
  return WriteEncStr((const char*)s.data, s.data ? (int32_t)s.length : 0);
}

DResult PDFWriter::WriteName(const char* bytes, int32_t len) {
  if (len < 0) {
    size_t n = bytes ? std::strlen(bytes) : 0;
    if (n > INT32_MAX) return ostrel_code::kBadArgument;
    len = (int32_t)n;
  }
  if (!bytes) len = 0;
  const uint8_t* b = (const uint8_t*)bytes;
  uint32_t n = (uint32_t)len;
  // The UTF-16 version below always puts a mark in front, so it is dropped here when plain ASCII
  // follows: EF BB BF 41 is written as /A. If any other byte follows, the mark stays and is
  // escaped. A name consisting of the mark alone is kept too.
  if (n > 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    bool ascii = true;
    for (uint32_t i = 3; i < n && ascii; ++i) ascii = b[i] <= 0x7F;
    if (ascii) {
      b += 3;
      n -= 3;
    }
  }
  // In the worst case each byte becomes three characters, after the leading slash; the limit keeps
  // 1 + 3 * n from wrapping. As an example, "A B" becomes /A#20B.
  if (n > (UINT32_MAX - 2) / 3) return ostrel_code::kOutOfMemory;
  nameBuf.Empty();
  if (DResult r = nameBuf.ExpandTo(1 + 3 * n); r < 0) return r;
  char* out = nameBuf.data;
  uint32_t k = 0;
  out[k++] = '/';
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t c = b[i];
    if (kNameEscape.escape[c]) {
      out[k++] = '#';
      out[k++] = kHexDigits[c >> 4];
      out[k++] = kHexDigits[c & 15];
    } else {
      out[k++] = (char)c;
    }
  }
  out[k] = 0;
  nameBuf.length = k;
  return Write(out, (int32_t)k);
}

DResult PDFWriter::WriteName(const unsigned short* text, int32_t len) {
  if (DResult r = MeasureUnits(text, len); r < 0) return r;
  // Normalised as for strings: the units always start with the mark FEFF.
  if (DResult r = EnsureSize(2 * (uint32_t)len + 2); r < 0) return r;
  uint16_t* units = (uint16_t*)privateBuf;
  uint32_t count = 0;
  bool swap = len > 0 && text[0] == 0xFFFE;
  if (!(len > 0 && (text[0] == 0xFEFF || swap))) units[count++] = 0xFEFF;
  for (int32_t i = 0; i < len; ++i) {
    uint16_t u = text[i];
    units[count++] = swap ? (uint16_t)((u >> 8) | (u << 8)) : u;
  }
  uint32_t size = Unicode2UTF8(units, count, nullptr, 0);
  if (size > INT32_MAX) return ostrel_code::kOutOfMemory;
  // The converted name needs a buffer of its own, since WriteName empties nameBuf before building
  // its output there.
  DString utf8;
  if (DResult r = utf8.SetLength(size); r < 0) return r;
  uint32_t got = size ? Unicode2UTF8(units, count, utf8.data, size) : 0;
  return WriteName(utf8.data, (int32_t)got);
}

DResult PDFWriter::WriteName(const DPDFString& s) {
  return WriteName((const char*)s.data, s.data ? (int32_t)s.length : 0);
}

// ---- Values -----------------------------------------------------------------

// How the value writers write a reference: numbering its target as met;
// sealed (numbers given out already, else null); or with the numbers
// NumberReferences gave, in order.
struct PDFWriter::References {
  enum Mode { kNumber, kSealed, kGiven } mode;
  // The part of the given numbers not yet used, up to end; both pointers are null in the other two
  // modes.
  const int32_t* next;
  const int32_t* end;
};

namespace {

// The read-ahead of the document's reader, if it has one now.
ObjectPrefetch* PrefetchOf(const DPDFDocument* doc) {
  return doc && doc->parser ? doc->parser->prefetch : nullptr;
}

// What a reference stands for: its object, or for an unresolved one the
// table's object of its number; null for none.
DPDFObject* TargetOf(const DPDFDocument* doc, const DPDFVariant* v) {
  if (v->type != vtTempREF) return v->objectValue;
  const uint32_t n = v->tempRef.number;
  // Number 0 is no valid target, as PDF keeps it for the head of the free list. A number beyond
  // the table counts as no object too, and so ends up as null in the output.
  return doc && n > 0 && n < doc->objects.count ? doc->objects[n] : nullptr;
}

}  // namespace

DResult PDFWriter::WriteVariant(DPDFVariant* value) {
  References refs{References::kNumber, nullptr, nullptr};
  return WriteValueAt(value, 0, refs);
}

DResult PDFWriter::WriteArray(DPDFArray* array, int brackets) {
  References refs{References::kNumber, nullptr, nullptr};
  // The depth starts at 1 because the array itself is the first level, just as if WriteValueAt had
  // reached it from depth 0.
  return WriteArrayAt(array, brackets, 1, refs);
}

DResult PDFWriter::WriteDict(DPDFDictionary* dict, int brackets) {
  References refs{References::kNumber, nullptr, nullptr};
  return WriteDictAt(dict, brackets, 1, refs);
}

DResult PDFWriter::WriteSealedDict(DPDFDictionary* dict) {
  // In this mode nothing new is numbered or queued, so writing the dictionary cannot make further
  // objects necessary. The << and >> are left out.
  References refs{References::kSealed, nullptr, nullptr};
  return WriteDictAt(dict, 0, 1, refs);
}

DResult PDFWriter::WriteNumberedValue(DPDFVariant* value, const int32_t*& next,
                                      const int32_t* end) {
  if (!value) return ostrel_code::kBadArgument;
  if (WritesNothing(value)) return Write("null", 4);
  References refs{References::kGiven, next, end};
  DResult r = WriteValueAt(value, 0, refs);
  // Handed back even after an error, so that several values can draw on one list of numbers in
  // turn.
  next = refs.next;
  return r;
}

DResult PDFWriter::WriteValueAt(DPDFVariant* v, uint32_t depth, References& refs) {
  if (!v) return ostrel_code::kBadArgument;
  switch (v->type) {
    case vtNull:
      return Write("null", 4);
    case vtBoolean:
      return v->boolValue ? Write("true", 4) : Write("false", 5);
    case vtInteger:
      return WriteInteger(v->intValue);
    case vtReal:
      return WriteReal(v->realValue);
    case vtName:
      return v->stringValue ? WriteName(*v->stringValue) : Write("/", 1);
    case vtString: {
      const DPDFString* s = v->stringValue;
      if (!s) return Write("()", 2);
      // A string with this flag skips encryption even when the file is encrypted; it is only
      // quoted.
      if (s->flags & DPDFString::sfBareWord)
        return QuoteString((const char*)s->data, (int32_t)s->length);
      return WriteEncStr(*s);
    }
    case vtArray:
      // The limit bounds the recursion, so a deeply nested value ends in an error instead of
      // exhausting the stack.
      if (depth >= ostrel_limit::kMaxNestingDepth) return ostrel_code::kInvalidObjectStructure;
      return WriteArrayAt(v->arrayValue, 1, depth + 1, refs);
    case vtDictionary:
      if (depth >= ostrel_limit::kMaxNestingDepth) return ostrel_code::kInvalidObjectStructure;
      return WriteDictAt(v->dictValue, 1, depth + 1, refs);
    case vtReference:
    case vtTempREF:
      return WriteReferenceValue(v, refs);
    default:
      // No text and no error. Where a missing value would break the syntax, WriteDictAt,
      // WriteNumberedValue and WriteIndirectObject test WritesNothing beforehand.
      return 0;
  }
}

DResult PDFWriter::NumberReference(DPDFVariant* v, int32_t& number) {
  return NumberObject(TargetOf(doc, v), number);
}

DResult PDFWriter::NumberObject(DPDFObject* o, int32_t& number) {
  // A reference to no object reads as null, and so it is written.
  number = 0;
  if (IsNoObject(o)) return 0;
  // A new object is loaded when its turn to be written comes; until then
  // the pool may read it ahead.
  if (o->mark == 0 && o->loadState == DPDFObject::lsNotLoaded) {
    // This has to happen before PostWriteObject, which changes the mark tested above. An object
    // that has its number already is not asked for again.
    if (ObjectPrefetch* prefetch = PrefetchOf(doc)) prefetch->Ask(o);
  }
  if (DResult r = PostWriteObject(o); r < 0) return r;
  number = o->mark;
  return 0;
}

DResult PDFWriter::WriteReferenceValue(DPDFVariant* v, References& refs) {
  int32_t n = 0;
  switch (refs.mode) {
    case References::kNumber:
      if (DResult r = NumberReference(v, n); r < 0) return r;
      break;
    case References::kSealed:
      if (const DPDFObject* o = TargetOf(doc, v); !IsNoObject(o)) {
        n = o->mark;
        // The mark counts only if it lies between 1 and maxObjNum and its offsets entry is in use;
        // otherwise the reference becomes null and does not point at an object the file lacks.
        if (n < 1 || n > maxObjNum || (uint32_t)n >= offsets.count ||
            offsets[(uint32_t)n] == 0xFFFFFFFFu) {
          n = 0;
        }
      }
      break;
    case References::kGiven:
      // Running out of numbers means that the value no longer has the references it had when it
      // was numbered.
      if (refs.next == refs.end) return ostrel_code::kInvalidObjectStructure;
      n = *refs.next++;
      break;
  }
  return n ? WriteReference(n) : Write("null", 4);
}

DResult PDFWriter::WriteArrayAt(DPDFArray* array, int brackets, uint32_t depth, References& refs) {
  DResult r;
  if (brackets && (r = Write("[", 1)) < 0) return r;
  // A null array is treated as an empty one and gives [] when brackets are asked for.
  uint32_t n = array ? array->GetCount() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i && (r = Write(" ", 1)) < 0) return r;
    DPDFVariant* e = array->Get(i);
    if (e && (r = WriteValueAt(e, depth, refs)) < 0) return r;
  }
  return brackets ? Write("]", 1) : 0;
}

DResult PDFWriter::WriteDictAt(DPDFDictionary* dict, int brackets, uint32_t depth,
                               References& refs) {
  DResult r;
  if (brackets && (r = inlineDict ? Write("<<", 2) : Write("<<\n", 3)) < 0) return r;
  uint32_t n = dict ? dict->GetCount() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const DPDFDictionaryEntry* e = dict->entries[i];
    DPDFVariant* v = e->value;
    if (!v || WritesNothing(v)) continue;
    if ((r = WriteName((const char*)e->key, (int32_t)e->keyLength)) < 0) return r;
    if ((r = Write(" ", 1)) < 0) return r;
    if (v->type == vtDictionary) {
      // A dictionary directly inside another goes on one line, with spaces where the outer one has
      // line breaks. The former setting is restored before r is tested, so a failure does not
      // leave it switched on.
      int32_t saved = inlineDict;
      inlineDict = 1;
      r = WriteValueAt(v, depth, refs);
      inlineDict = saved;
    } else {
      r = WriteValueAt(v, depth, refs);
    }
    if (r < 0) return r;
    if ((r = inlineDict ? Write(" ", 1) : Write("\n", 1)) < 0) return r;
  }
  return brackets ? Write(">>", 2) : 0;
}

DResult PDFWriter::NumberReferences(DPDFVariant* value, DVector<int32_t>& numbers) {
  if (!value) return ostrel_code::kBadArgument;
  // Adds one number for each reference met, 0 for those to be written as null, and does not clear
  // the list first. The value must stay unchanged until WriteNumberedValue has used the numbers,
  // since they are matched by order alone.
  return NumberAt(value, 0, numbers);
}

DResult PDFWriter::NumberObjects(DPDFObject* const* targets, uint32_t count,
                                 DVector<int32_t>& numbers) {
  // All the room is reserved at once, so the loop can store without further checks. The sum is
  // made in 64 bits so that it cannot wrap.
  if (DResult r = numbers.Reserve((uint64_t)numbers.count + count); r < 0) return r;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t number = 0;
    if (DResult r = NumberObject(targets[i], number); r < 0) return r;
    numbers.start[numbers.count++] = number;
    // The vector keeps its end both as a count and as a pointer, so storing directly means moving
    // both.
    ++numbers.usedEnd;
  }
  return 0;
}

// The walk of WriteValueAt, in its order, with its limits; writes nothing.
DResult PDFWriter::NumberAt(DPDFVariant* v, uint32_t depth, DVector<int32_t>& numbers) {
  switch (v->type) {
    case vtArray: {
      if (depth >= ostrel_limit::kMaxNestingDepth) return ostrel_code::kInvalidObjectStructure;
      DPDFArray* array = v->arrayValue;
      const uint32_t n = array ? array->GetCount() : 0;
      for (uint32_t i = 0; i < n; ++i) {
        DPDFVariant* e = array->Get(i);
        if (e) {
          if (DResult r = NumberAt(e, depth + 1, numbers); r < 0) return r;
        }
      }
      return 0;
    }
    case vtDictionary: {
      if (depth >= ostrel_limit::kMaxNestingDepth) return ostrel_code::kInvalidObjectStructure;
      DPDFDictionary* dict = v->dictValue;
      const uint32_t n = dict ? dict->GetCount() : 0;
      for (uint32_t i = 0; i < n; ++i) {
        DPDFVariant* e = dict->entries[i]->value;
        if (!e || WritesNothing(e)) continue;
        if (DResult r = NumberAt(e, depth + 1, numbers); r < 0) return r;
      }
      return 0;
    }
    case vtReference:
    case vtTempREF: {
      int32_t number = 0;
      if (DResult r = NumberReference(v, number); r < 0) return r;
      DResult r = numbers.Append(number);
      return r < 0 ? r : 0;
    }
    default:
      return 0;
  }
}

// ---- Objects ----------------------------------------------------------------

DResult PDFWriter::PostWriteObject(DPDFObject* object) {
  if (!object) return ostrel_code::kBadArgument;
  // AllocID keeps a number given out already, and refuses a stale mark
  // that would otherwise be written as a reference to nothing.
  if (object->mark != 0) return AllocID(object->mark);
  // AllocID fills in the mark, and the test above then catches any later reference to the same
  // object. That is how an object is queued only once, and how cycles end.
  if (DResult r = AllocID(object->mark); r < 0) return r;
  return pending.Append(object);
}

bool PDFWriter::TickProgress() {
  // With nobody to report to, the write simply goes on; only a Tick that returns 0 cancels it.
  if (!doc || !doc->progress) return true;
  return doc->progress->Tick(1) != 0;
}

DResult PDFWriter::WriteObject(DPDFObject* object) {
  if (!object) return ostrel_code::kBadArgument;
  const DResult r = object->Write(*this);
  if (r < 0) return r;
  // An object packed later still needs its value for that, so it must not be let go yet.
  if (r != ostrel_writer::kPackedLater) LetGo(object);
  if (!TickProgress()) return ostrel_code::kCancelled;
  return DrainPending();
}

void PDFWriter::NoteLoadedObjects() {
  loadedAtStart.Clear();
  // An empty list makes LetGo turn every object away, so a lack of memory costs only the saving.
  if (!doc || loadedAtStart.Reserve(doc->objects.count) < 0) return;  // then nothing is let go
  for (uint32_t i = 0; i < doc->objects.count; ++i) {
    const DPDFObject* o = doc->objects[i];
    // One entry per slot, empty slots included, so that the index stays equal to the object
    // number.
    loadedAtStart.Append(o && o->loadState == DPDFObject::lsLoaded ? 1 : 0);
  }
}

void PDFWriter::LetGo(DPDFObject* o) {
  // Only an object this write loaded, that the file can give again, and
  // that carries nothing of the host's.
  const uint32_t n = o->number;
  // A number beyond the list belongs to an object added after it was made, which had no place in
  // the table then. Comparing the table's slot with o turns away an object whose number leads to
  // another one.
  if (n == 0 || n >= loadedAtStart.count || loadedAtStart[n] || !doc || n >= doc->objects.count ||
      doc->objects[n] != o || o->loadState != DPDFObject::lsLoaded || o->attachment) {
    return;
  }
  if (ObjectPrefetch* prefetch = PrefetchOf(doc)) {
    prefetch->LetGo(o);  // its value freed on the pool
  } else {
    o->Revert();
  }
}

DResult PDFWriter::DrainPending() {
  // Level by level: the objects queued while one batch is written form the
  // next batch, which keeps the numbering breadth-first.
  ObjectPrefetch* prefetch = PrefetchOf(doc);
  for (;;) {
    // The count is fixed before the loop because writing an object may queue more. Entries are
    // fetched by index each time, as the growing list may move in memory.
    uint32_t n = pending.count;
    if (n == 0) return 0;
    for (uint32_t i = 0; i < n; ++i) {
      // What numbering asked for goes to the pool as room is made.
      if (prefetch && i % ostrel_limit::kPrefetchObjectsPerTask == 0) prefetch->Flush();
      DPDFObject* o = pending[i];
      // Loaded only now (numbering asked the pool for it).
      DResult r = o->loadState == DPDFObject::lsNotLoaded && o->number != 0 ? o->PreParse() : 0;
      if (r >= 0) r = o->Write(*this);
      if (r < 0) return r;
      if (r != ostrel_writer::kPackedLater) LetGo(o);
      if (!TickProgress()) return ostrel_code::kCancelled;
    }
    // If 3 objects were waiting and writing them queued 5 more, the count is 8 and the last 5 move
    // to the front. Source and target overlap in such a case, so this has to be a move that allows
    // for it.
    uint32_t rest = pending.count - n;
    mki_MoveMemory(pending.start, pending.start + n, (size_t)rest * sizeof(DPDFObject*));
    pending.count = rest;
    pending.usedEnd = pending.start + rest;
  }
}

DResult PDFWriter::WriteStream(DSIO* source, int64_t start, int64_t length) {
  if (!source) return ostrel_code::kMissingItem;
  if (!io) return ostrel_code::kIONotInitialized;
  // Three things must hold for encryption: it is switched on, a handler exists, and flag 2, the
  // one for stream data, is set. Strings depend on flag 1 instead.
  if (cryptOn && encrypt && (cryptFlags & 2))
    return encrypt->EnryptStream(source, start, length, io);
  return StatusOf(io->CopyFrom(source, (int32_t)dsioFromStart, start, length));
}

DResult PDFWriter::CurrentOffset(uint32_t& offset) {
  if (!io) return ostrel_code::kIONotInitialized;
  int64_t pos = io->position;
  if (pos < 0) pos = 0;
  // Offsets are kept in 32 bits, so a position past the limit is refused; cut short, it would
  // point to the wrong place.
  if (pos > ostrel_limit::kMaxWriterOffset) return ostrel_code::kNotSupported;
  offset = (uint32_t)pos;
  return 0;
}

// ---- The per-object protocol ------------------------------------------------

DResult WriteIndirectObject(DPDFObject& object, PDFWriter& writer) {
  // The number has to be known first, as every way of writing below relies on it. An object
  // numbered earlier through a reference keeps its number.
  if (DResult r = writer.AllocID(object.mark); r < 0) return r;
  const bool hasStream = object.stream != nullptr;
  // The dictionary says what the data is before anything is written.
  DSIO* source = nullptr;
  int64_t start = 0, length = 0;
  bool plainData = false;
  DPDFDictionary* dict = hasStream ? object.value.GetDict() : nullptr;
  if (dict) {
    // The dictionary is brought in line with the stream before the data's source and extent are
    // fetched and before any of its entries are written.
    if (DResult r = object.stream->SynhronizeToDict(dict); r < 0) return r;
    DPDFDocument::pdfStorage* storage = nullptr;
    object.stream->GetCurIO(source, start, length, storage);
    if (ostrel_writer::LeavesMetadataPlain(writer.encrypt)) {
      const DPDFVariant* type = dict->Get("Type");
      plainData = type && type->GetName() && type->GetName()->IsEqual("Metadata", -1);
    }
    // The dictionary goes out ahead of the data, so Length must already be the size after
    // encryption. It is set in the object's own dictionary and stays there after the write.
    if (writer.encrypt && !plainData) {
      DPDFVariant n;
      n.SetValue((int64_t)writer.encrypt->CalcNewStreamLength(length));
      if (DResult r = dict->Set("Length", &n); r < 0) return r;
    }
  }
  // The object-stream writer may leave the text to its pool (a host's
  // writer derived from it keeps the steps below).
  if (typeid(writer) == typeid(PDFWriter15)) {
    auto& w15 = static_cast<PDFWriter15&>(writer);
    // Only 0 continues with the direct way below. Anything else is either an error or word that
    // the object was taken over, and both go straight back to the caller.
    if (DResult r = !hasStream ? w15.PackLater(object)
                    : dict     ? w15.StreamLater(object, source, start, length)
                               : 0;
        r != 0) {
      return r;
    }
  }
  DResult r = writer.BeginObject(object.mark, hasStream ? 1 : 0);
  // Not a failure: the object is in the file, so there is nothing left to do.
  if (r == ostrel_code::kAlreadyWritten) return 0;
  if (r < 0) return r;

  // An object with no value still needs one: "n 0 obj endobj" is not PDF.
  r = WritesNothing(&object.value) ? writer.Write("null", 4) : writer.WriteVariant(&object.value);
  if (r < 0) return r;

  if (hasStream) {
    if (!source) return ostrel_code::kMissingItem;
    if ((r = writer.Write("\n", 1)) < 0) return r;
    const uint32_t flags = writer.cryptFlags;
    // Takes away only flag 2, so WriteStream copies the data as it is. The flags are put back
    // before the result is tested, so that an error cannot leave later streams unencrypted.
    if (plainData) writer.cryptFlags &= ~2u;
    r = writer.BeginStream();
    if (r >= 0) r = writer.WriteStream(source, start, length);
    writer.cryptFlags = flags;
    if (r < 0) return r;
  }
  return writer.EndObject();
}

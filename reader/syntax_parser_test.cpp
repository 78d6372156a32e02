/*
 * Feeds short PDF fragments through SyntaxParser and compares the outcome, written as one line of
 * text, with an expected line. TestIO supplies the bytes in windows of a chosen size and can
 * refuse or fail requests; Lex drives GetNextElement until a negative result, and the Render
 * functions turn values into text. The same table of cases runs first in one large window and then
 * in tiny ones, where both runs must give the same text. Later tests call the parser directly for
 * offsets, decryption, variant ownership, nesting depth and failed allocations.
 */
#include "reader/syntax_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/object_limits.h"
#include "objects/test_object_builders.h"
#include "platform/codec/aac.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "security/encrypt.h"

namespace {

// A memory stream with a chosen preferred window. A stingy one answers
// every other window request with "fewer bytes available" and half the
// count, as a stream still filling up would; a failing one breaks at an
// offset.
class TestIO : public DSizedMemoryBlock {
 public:
  // failAt is an absolute offset, and a negative one turns the failure off. The final Seek is
  // needed because Write leaves the position after the data, while a caller passing a negative
  // start to SetIO begins at the current position.
  TestIO(const std::string& bytes, uint32_t window, bool stingy = false, int64_t failAt = -1)
      : window_(window), stingy_(stingy), failAt_(failAt) {
    Create(0, -2);
    if (!bytes.empty()) Write(bytes.data(), (uint32_t)bytes.size());
    Seek(dsioFromStart, 0);
  }
  // The parser takes its read-window size from this value, so the constructor argument decides
  // where tokens are cut.
  uint32_t GetAvaibleSize() override { return window_; }
  const uint8_t* GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                               int64_t* status) override {
    ++requests;
    // The whole requested span must lie below failAt_. With failAt 6 and a window of 4, the
    // request for bytes 0 to 3 passes, and the next one, ending at 8, fails although bytes 4 and 5
    // exist. This check comes before the stingy one, so a failing request does not flip toggle_.
    if (failAt_ >= 0 && offset + count > failAt_) {
      *status = DSIOResult(ostrel_code::kRtIOError, 0);
      return nullptr;
    }
    // The assignment inside the condition is intended: toggle_ flips on each request for more than
    // one byte, so the first is refused, the second served, and so on. Requests for a single byte
    // are left out because half of 1 is 0, which would offer the parser no bytes to ask for.
    if (stingy_ && count > 1 && (toggle_ = !toggle_)) {
      *status = DSIOResult(ostrel_code::kNotEnoughData, count / 2);
      return nullptr;
    }
    return DSizedMemoryBlock::GetReadBuffer(origin, offset, count, status);
  }
  // Counts calls on entry, so refused and failed requests are included.
  int requests = 0;

 private:
  uint32_t window_;
  bool stingy_;
  bool toggle_ = false;
  int64_t failAt_;
};

// The protected operations are part of the class's contract for the
// content parser; the tests reach them through a subclass.
struct OpenParser : SyntaxParser {
  using SyntaxParser::ArrayToLink;
  using SyntaxParser::GetNextToken;
  using SyntaxParser::TokenToVariant;
};

// Escapes the space and the backslash as well as unprintable bytes. A space in the output
// therefore separates elements, and \x can only be an escape made here. A null string gives empty
// text.
std::string Escaped(const DPDFString* s) {
  std::string out;
  for (uint32_t i = 0; s && i < s->length; ++i) {
    uint8_t b = s->data[i];
    if (b > 0x20 && b < 0x7F && b != '\\') {
      out += (char)b;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// The bare-word flag is tested first, so a keyword stored as a string value shows as w:word and
// cannot be mistaken for the literal string (word).
std::string StringText(const DPDFString* s) {
  if (s->flags & DPDFString::sfBareWord) return "w:" + Escaped(s);
  if (s->flags & DPDFString::sfHexForm) return "<" + Escaped(s) + ">";
  return "(" + Escaped(s) + ")";
}

// The r prefix keeps a real apart from an integer of the same value: "4. " gives r4, while "4 "
// gives 4. %g rounds to six significant digits, which is enough for the inputs used here.
std::string Real(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "r%g", v);
  return buf;
}

// Calls itself for array members and dictionary values. A null pointer gives "?", which differs
// from the PDF value null, so a hole in a container shows up in the text.
std::string Render(const DPDFVariant* v) {
  if (!v) return "?";
  switch (v->type) {
    case vtNull:
      return "null";
    case vtBoolean:
      return v->boolValue ? "true" : "false";
    case vtInteger:
      return std::to_string(v->intValue);
    case vtReal:
      return Real(v->realValue);
    case vtName:
      return "/" + Escaped(v->stringValue);
    case vtString:
      return StringText(v->stringValue);
    case vtReference:
      // Prints only the number of the object and does not follow it, so a reference cannot lead
      // the rendering into another object.
      return "@" + std::to_string(v->objectValue->number);
    case vtTempREF:
      return "T" + std::to_string(v->tempRef.number) + "," + std::to_string(v->tempRef.generation);
    case vtArray: {
      std::string s = "[";
      for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i) {
        s += (i ? " " : "") + Render(v->arrayValue->Get(i));
      }
      return s + "]";
    }
    case vtDictionary: {
      std::string s = "<<";
      const DPDFDictionary* d = v->dictValue;
      // Walks the entries in the order the dictionary stores them, so the text also checks that
      // order: "<</Type/Page/A 1>>" renders with /A first. The key is copied by its length,
      // without relying on a terminator.
      for (uint32_t i = 0; i < d->GetCount(); ++i) {
        DPDFDictionaryEntry* e = d->entries[i];
        s += (i ? " /" : "/") + std::string((const char*)e->key, e->keyLength) + " " +
             Render(e->value);
      }
      return s + ">>";
    }
    default:
      return "empty";
  }
}

// The cast gives negative results as eight plain hexadecimal digits, the form the expected texts
// use.
std::string Hex(DResult r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "!%08X", (uint32_t)r);
  return buf;
}

// Must run before the next GetNextElement call, which replaces tokenText and frees a value still
// held in element. An unlisted kind is printed by number, so it fails the comparison visibly.
std::string RenderElement(const SyntaxParser& p) {
  switch (p.tokenKind) {
    case SyntaxParser::tkNone:
      return "none";
    case SyntaxParser::tkString:
      return StringText(&p.tokenText);
    case SyntaxParser::tkKeyword:
      return Escaped(&p.tokenText);
    case SyntaxParser::tkName:
      return "/" + Escaped(&p.tokenText);
    case SyntaxParser::tkInteger:
      return std::to_string(p.intValue);
    case SyntaxParser::tkReal:
      return Real(p.realValue);
    case SyntaxParser::tkStream:
      return "stream";
    case SyntaxParser::tkEndObj:
      return "endobj";
    case SyntaxParser::tkValue:
      return Render(p.element);
    case SyntaxParser::tkInlineImage:
      return "img:" + Escaped(&p.tokenText);
    case SyntaxParser::tkArrayEnd:
      return "]";
    case SyntaxParser::tkDictEnd:
      return ">>";
    case SyntaxParser::tkRef:
      return "R";
    default:
      return "kind" + std::to_string(p.tokenKind);
  }
}

// The pointers are borrowed and must outlive the Lex call. With the defaults, references become
// temporary ones, ID is an ordinary keyword and strings are not decrypted.
struct Options {
  DPDFDocument* doc = nullptr;
  int contentMode = 0;
  Encrypt* encrypt = nullptr;
};

// Every element until the first failure, each followed by its result when
// that is not 0; the failure ends the text (with the partial value, if any).
std::string Lex(DSIO* io, const Options& o = {}) {
  SyntaxParser p;
  p.doc = o.doc;
  p.contentMode = o.contentMode;
  p.encrypt = o.encrypt;
  p.SetIO(io, 0, 0);
  std::string out;
  // The guard turns a parser that stops advancing into a failed comparison rather than a hung
  // test.
  for (int guard = 0; guard < 10000; ++guard) {
    DResult r = p.GetNextElement();
    // Only negative results stop the loop. kInfoTokenEndOfData is positive and comes with a usable
    // token, so that token is rendered and the following read reports the real end.
    if (r < 0) {
      // After a failure inside a container, element holds what was built so far. For "[1 >> 2]"
      // this adds "[1]" before the error code.
      if (p.element) out += (out.empty() ? "" : " ") + Render(p.element);
      return out + (out.empty() ? "" : " ") + "end" + Hex(r);
    }
    out += (out.empty() ? "" : " ") + RenderElement(p) + (r ? Hex(r) : "");
  }
  return out + " (endless)";
}

// The default window of 1 MiB holds each table input whole, so window edges play no part unless a
// test passes a smaller size.
std::string Lex(const std::string& bytes, const Options& o = {}, uint32_t window = 1 << 20,
                bool stingy = false) {
  TestIO io(bytes, window, stingy);
  return Lex(&io, o);
}

// A document whose table holds objects 1 to 3.
struct SmallDoc {
  testobj::MemDoc m;
  SmallDoc() {
    // Objects are numbered from 1 while the values start at 0, so object 2 holds the integer 1.
    for (int i = 0; i < 3; ++i) m.Add(testobj::Int(i));
  }
};

// The input is a std::string and not a C string, so that a case can contain a NUL byte by giving
// its length, as the one for comments and white space does.
struct Case {
  const char* what;
  std::string input;
  std::string expect;
  bool withDoc = false;
  bool content = false;
};

// Begins with "end" because Lex writes that word before the code of the failure that stops it. The
// other two are bare codes: kEndOfData is joined directly to the element it came with, and
// kBadStructure follows an "end" written out in the case.
const std::string kTokenError = "end!820F27A5";
const std::string kEndOfData = "!420F27A6";
const std::string kBadStructure = "!820F27AB";

// The expected texts record exact rules for odd input. An octal escape stops before it would pass
// 255: \777 gives \77, which is 63 or "?", and then a plain 7. A missing last hexadecimal digit
// counts as 0, so <41 42 4> ends in 0x40, "@". Integers wrap at 64 bits, so 18446744073709551617
// reads as 1.
std::vector<Case> Cases() {
  // Whether a token carries kEndOfData depends on how it ended. "123" has no delimiter after it,
  // so the data end finishes it and the code is reported; "123 " or "(A)" finishes by itself and
  // gives 0. Inside a container the code is not passed on: "[1 (a" keeps the string in the partial
  // array, then fails with the token error.
  return {
      // Names.
      {"escaped space", "/A#20B ", "/A\\x20B " + kTokenError},
      {"one hex digit", "/A#2 ", "/A\\x20 " + kTokenError},
      {"no hex digits", "/A#zz ", "/A\\x00zz " + kTokenError},
      {"name ends at delimiters", "/A/B(c)/D[", "/A /B (c) /D [] " + kTokenError},
      {"backslash stays in a name", "/a\\b ", "/a\\x5Cb " + kTokenError},
      {"empty name", "/ 1", "/ 1" + kEndOfData + " " + kTokenError},
      // Literal strings.
      {"balanced parentheses", "(a(b)c)", "(a(b)c) " + kTokenError},
      {"escaped parenthesis", "(a\\)b)", "(a)b) " + kTokenError},
      {"octal", "(\\101)", "(A) " + kTokenError},
      {"three octal digits at most", "(\\0053)", "(\\x053) " + kTokenError},
      {"octal above 255", "(\\777)", "(?7) " + kTokenError},
      {"short octal before a paren", "(\\5)", "(\\x05) " + kTokenError},
      {"octal then escape", "(\\1\\2)", "(\\x01\\x02) " + kTokenError},
      {"escapes", "(\\n\\r\\t\\b\\f\\(\\)\\\\\\q)",
       "(\\x0A\\x0D\\x09\\x08\\x0C()\\x5Cq) " + kTokenError},
      {"continuation CR LF", "(a\\\r\nb)", "(ab) " + kTokenError},
      {"continuation CR", "(a\\\rb)", "(ab) " + kTokenError},
      {"continuation LF", "(a\\\nb)", "(ab) " + kTokenError},
      {"only one LF after an escaped CR goes", "(a\\\r\n\nb)", "(a\\x0Ab) " + kTokenError},
      {"end of line kept as it is", "(a\r\nb)", "(a\\x0D\\x0Ab) " + kTokenError},
      {"unterminated string", "(ab", "(ab)" + kEndOfData + " " + kTokenError},
      {"unterminated empty string", "(", kTokenError},
      {"empty string", "()", "() " + kTokenError},
      // Hexadecimal strings.
      {"odd digit count", "<41 42 4>", "<AB@> " + kTokenError},
      {"empty hex string", "<>x", "<> x" + kEndOfData + " " + kTokenError},
      {"junk in hex string", "<4z1>", "<A> " + kTokenError},
      {"unterminated hex", "<414", "<A@>" + kEndOfData + " " + kTokenError},
      {"lone <", "<", kTokenError},
      // Numbers.
      {"leading point", "-.5 ", "r-0.5 " + kTokenError},
      {"two points", "1.2.3 ", "r1.2 r0.3 " + kTokenError},
      {"two signs", "--5 ", "0 -5 " + kTokenError},
      {"lone plus", "+", "0" + kEndOfData + " " + kTokenError},
      {"trailing point", "4. ", "r4 " + kTokenError},
      {"integer at the end", "123", "123" + kEndOfData + " " + kTokenError},
      {"plus sign", "+17 -0", "17 0" + kEndOfData + " " + kTokenError},
      {"number then keyword", "12abc", "12 abc" + kEndOfData + " " + kTokenError},
      {"wrapping integer", "18446744073709551617 ", "1 " + kTokenError},
      // Keywords and delimiters.
      {"keyword then bracket", "abc]",
       "abc ]"
       " " +
           kTokenError},
      {"close paren starts a keyword", ")x", ")x" + kEndOfData + " " + kTokenError},
      {"braces", "{a}", "{a }" + kEndOfData + " " + kTokenError},
      {"backslash ends a keyword", "ab\\c ", "ab \\x5Cc " + kTokenError},
      {"lone >", "> 1", "none 1" + kEndOfData + " " + kTokenError},
      {"keywords of the object syntax", "obj endobj stream R ]",
       "obj endobj stream R ] " + kTokenError},
      {"values", "true false null", "true false null" + kEndOfData + " " + kTokenError},
      {"comments are white space", std::string("1%c\r2 % x\n\f\0003", 13),
       "1 2 3" + kEndOfData + " " + kTokenError},
      {"lone solidus at the end", "/", kTokenError},
      {"only white space", " \r\n\t", kTokenError},
      {"comment at the end", "1 %x", "1 " + kTokenError},
      // Arrays.
      {"reference with a document", "[1 0 R 2]", "[@1 2] " + kTokenError, true},
      {"temporary reference without one", "[1 0 R 2]", "[T1,0 2] " + kTokenError},
      // A reference to an object the table does not hold reads as null
      // (it used to stay two integers and a bare R).
      {"missing object reads as null", "[5 0 R]", "[null] " + kTokenError, true},
      {"object 0 reads as null", "[0 0 R]", "[null] " + kTokenError, true},
      {"missing object in a dictionary", "<</A 5 0 R /B 1 0 R>>",
       "<</A null /B @1>> " + kTokenError, true},
      {"missing object after other values", "<</K 1 5 0 R>>", "<</K [1 null]>> " + kTokenError,
       true},
      {"R needs two integers", "[/A 0 R 1.0 0 R]", "[/A 0 w:R r1 0 w:R] " + kTokenError},
      {"nested arrays", "[[1][<</A[2]>>]]", "[[1] [<</A [2]>>]] " + kTokenError},
      {"dictionary end in an array", "[1 >> 2]", "[1] end" + kBadStructure},
      {"endobj in an array", "[1 endobj", "[1] end" + kBadStructure},
      {"unterminated array", "[1 (a", "[1 (a)] " + kTokenError},
      {"empty array", "[]", "[] " + kTokenError},
      {"lone > dropped in arrays", "[1 > 2]", "[1 2] " + kTokenError},
      // Dictionaries.
      {"reference and array values", "<< /A 1 0 R /B [1 2] >>", "<</A @1 /B [1 2]>> " + kTokenError,
       true},
      {"name value then key without value", "<< /A /B /C >>", "<</A /B>> " + kTokenError},
      {"several values widen into an array", "<< /K 1 2 3 >>", "<</K [1 2 3]>> " + kTokenError},
      {"reference value without a document", "<</K 12 0 R>>", "<</K T12,0>> " + kTokenError},
      {"reference after other values", "<</K 1 2 0 R 4>>", "<</K [1 T2,0 4]>> " + kTokenError},
      {"reference and more after it", "<</K 2 0 R 4>>", "<</K [T2,0 4]>> " + kTokenError},
      {"R without a number pair", "<</A 5 R>>", "<</A [5 w:R]>> " + kTokenError},
      {"values beyond the first four", "<</K 1 2 3 4 5 0 R>>",
       "<</K [1 2 3 4 T5,0]>> " + kTokenError},
      {"R without a pair beyond the first four", "<</K 1 2 3 4 (s) R>>",
       "<</K [1 2 3 4 (s) w:R]>> " + kTokenError},
      {"value before any key", "<< 1 /A 2 >>", "<</A 2>> " + kTokenError},
      {"empty key", "<< / 1 /B 2 >>", "<</B 2>> " + kTokenError},
      {"key without value", "<< /A >>", "<<>> " + kTokenError},
      {"later key wins", "<</A 1 /A 2>>", "<</A 2>> " + kTokenError},
      {"stream in a dictionary", "<</Length 5 stream", "<</Length 5>> end" + kBadStructure},
      {"array end in a dictionary", "<</A 1]>>", "<</A 1>> end" + kBadStructure},
      {"unterminated dictionary keeps the partial value", "<</A [1 2",
       "<</A [1 2]>> " + kTokenError},
      {"keys ordered by length", "<</Type/Page/A 1>>", "<</A 1 /Type /Page>> " + kTokenError},
      {"object syntax", "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj",
       "1 0 obj <</Type /Catalog /Pages T2,0>> endobj" + kEndOfData + " " + kTokenError},
      // Inline images (content mode).
      {"inline image",
       "BI /W 1 ID \x01\x02"
       "EI Q",
       "BI /W 1 img:\\x01\\x02 Q" + kEndOfData + " " + kTokenError, false, true},
      {"EI after another E", "ID xEEI Q", "img:xE Q" + kEndOfData + " " + kTokenError, false, true},
      {"data of exactly EI", "ID EI", "img:EI " + kTokenError, false, true},
      {"image without EI", "ID abc", "img:abc" + kEndOfData + " " + kTokenError, false, true},
      {"ID outside content mode", "ID abc", "ID abc" + kEndOfData + " " + kTokenError},
  };
}

TEST(SyntaxParserElements, TableOfInputs) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A fresh document for each case, declared before Lex runs because the parser and the
    // reference values only point into it.
    SmallDoc d;
    Options o;
    o.doc = c.withDoc ? &d.m.doc : nullptr;
    o.contentMode = c.content;
    EXPECT_EQ(c.expect, Lex(c.input, o)) << "input: " << c.input;
  }
}

// Tokens that straddle read windows give the elements of one window.
TEST(SyntaxParserElements, SmallWindowsGiveTheSameElements) {
  // Compares with the one-window text and not with c.expect, so a failure here points to window
  // handling even when the case itself is wrong.
  for (const Case& c : Cases()) {
    SmallDoc d;
    Options o;
    o.doc = c.withDoc ? &d.m.doc : nullptr;
    o.contentMode = c.content;
    std::string whole = Lex(c.input, o);
    // These sizes move the window edges through each token, including between the two characters
    // of << or >>, inside an escape and between E and I. At size 1 the stingy stream behaves like
    // the plain one, since single-byte requests are not refused.
    for (uint32_t w : {1u, 2u, 3u, 5u}) {
      for (bool stingy : {false, true}) {
        EXPECT_EQ(whole, Lex(c.input, o, w, stingy))
            << c.what << ": window " << w << (stingy ? " stingy" : "");
      }
    }
  }
}

// Each long token spans many windows, so its text has to grow while the windows change. The 20000
// digits A form 10000 bytes of 0xAA, each rendered as an escape. The last word ends with the data
// and so carries kEndOfData.
TEST(SyntaxParserElements, LongTokensAcrossWindows) {
  std::string big(100000, 'x');
  std::string input = "/" + big + " (" + big + ") <" + std::string(20000, 'A') + "> " + big;
  std::string hexBytes;
  for (int i = 0; i < 10000; ++i) hexBytes += "\\xAA";
  std::string expect =
      "/" + big + " (" + big + ") <" + hexBytes + "> " + big + kEndOfData + " " + kTokenError;
  // About 320000 bytes in windows of 7 make some 45000 window changes.
  EXPECT_EQ(expect, Lex(input, {}, 7));
  EXPECT_EQ(expect, Lex(input, {}, 4096, true));
}

TEST(SyntaxParserIO, RangeAndOffsets) {
  TestIO io("123456789 abc", 4);
  SyntaxParser p;
  // Bytes 2 to 4 are "345". The digit 6 follows in the stream but lies outside the range, so the
  // end of the range ends the number just as the end of the data would.
  p.SetIO(&io, 2, 3);
  EXPECT_EQ(2, p.GetCurOffset());
  EXPECT_EQ(ostrel_code::kInfoTokenEndOfData, p.GetNextElement());
  EXPECT_EQ(345, p.intValue);
  EXPECT_EQ(5, p.GetCurOffset());
  EXPECT_EQ(ostrel_code::kTokenError, p.GetNextElement());

  // A negative start is the stream's position; a long length is cut.
  io.Seek(dsioFromStart, 9);
  // Position 9 is the space before abc. The length 1000 is cut to the 4 bytes left, so the offset
  // ends at 13, the size of the data.
  p.SetIO(&io, -1, 1000);
  EXPECT_EQ(ostrel_code::kInfoTokenEndOfData, p.GetNextElement());
  EXPECT_EQ("abc", testobj::Bytes(&p.tokenText));
  EXPECT_EQ(13, p.GetCurOffset());

  // The next token starts right after the one consumed.
  TestIO io2("<>x [1]", 1 << 20);
  p.SetIO(&io2, 0, 0);
  EXPECT_EQ(0, p.GetNextElement());
  EXPECT_EQ(2, p.GetCurOffset());
  EXPECT_EQ(0, p.GetNextElement());
  EXPECT_EQ(3, p.GetCurOffset());  // the space ended it and is not consumed

  // A start beyond the data is the end of the data.
  p.SetIO(&io2, 100, 0);
  // The stream holds 7 bytes, so the range from 100 is empty, and the failure comes from the first
  // read.
  EXPECT_EQ(ostrel_code::kTokenError, p.GetNextElement());
}

TEST(SyntaxParserIO, StreamFailuresAreReturned) {
  TestIO io("[1 2 3 4 5 6]", 4, false, 6);
  // The first window holds "[1 2". The digit 2 might continue in the next window, and fetching
  // that one fails, so 2 is not yet a complete token and only 1 is in the partial array. The
  // stream's own code is returned in place of a token error.
  EXPECT_EQ("[1] end!8202001F", Lex(&io));
  SyntaxParser p;
  // This parser was never given a stream through SetIO.
  EXPECT_EQ(ostrel_code::kIONotInitialized, p.GetNextElement());
}

TEST(SyntaxParserIO, MemoryWindowIsReadOnce) {
  TestIO io("<< /Type /Page /MediaBox [0 0 612 792] >> 1 2 3", 1 << 20);
  Lex(&io);
  // Lex runs to the end of the data, so this also shows that the end is recognised from the count
  // of remaining bytes, with no further request.
  EXPECT_EQ(1, io.requests);
}

// ---- Decryption ----

struct RC4Handler {
  Encrypt enc;
  RC4Handler() {
    const uint8_t key[5] = {1, 2, 3, 4, 5};
    // The key is copied into a block from the library's allocator because the local array ends
    // with the constructor.
    enc.objKey = (uint8_t*)MKallocI(16, 255);
    std::memcpy(enc.objKey, key, 5);
    enc.objKeyLength = 5;
    enc.strMethod = emRC4;
  }
  std::string Cipher(const std::string& plain) {
    std::string out(plain.size(), 0);
    // RC4 uses the same operation to encrypt and decrypt, so what is made here comes back as plain
    // text in the parser. Each call starts a new cipher state, as each string must begin at the
    // start of the key stream.
    AAC c;
    c.Init(enc.objKey, enc.objKeyLength);
    c.Process((const uint8_t*)plain.data(), (uint8_t*)out.data(), (uint32_t)out.size());
    return out;
  }
};

std::string HexForm(const std::string& s) {
  std::string out = "<";
  char buf[4];
  // The unsigned loop variable matters: a negative char would be widened and printed as ffffff
  // followed by the two digits, overrunning the form.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out + ">";
}

std::string OctalForm(const std::string& s) {
  std::string out = "(";
  char buf[8];
  for (unsigned char c : s) {
    // Three digits are always written, so a digit that follows cannot be taken into the escape.
    // Escaping each byte also keeps parentheses, backslashes and carriage returns in the cipher
    // text from being read as syntax.
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  }
  return out + ")";
}

TEST(SyntaxParserDecryption, StringTokensAreDecryptedOthersNot) {
  RC4Handler h;
  const std::string plain = "\xFE\xFF\x00h\x00i";
  const std::string secret = h.Cipher(plain);
  SyntaxParser p;
  // The parser keeps only this pointer, so later changes to the method or key in h.enc take effect
  // on the next string token without setting it again.
  p.encrypt = &h.enc;
  std::string input =
      HexForm(secret) + " " + OctalForm(secret) + " [" + HexForm(secret) + "] /Name abc";
  // Windows of 3 bytes cut the encoded strings, so decryption has to work on the completed token
  // and not on each window's part.
  TestIO io(input, 3);
  p.SetIO(&io, 0, 0);

  // The order follows the input: first the hexadecimal form, then the octal one, which must not
  // gain the hexadecimal flag.
  for (uint32_t hexForm : {(uint32_t)DPDFString::sfHexForm, 0u}) {
    ASSERT_EQ(0, p.GetNextElement());
    EXPECT_EQ(SyntaxParser::tkString, p.tokenKind);
    EXPECT_EQ(plain, testobj::Bytes(&p.tokenText));
    // Flags follow the plain text and keep the hexadecimal form.
    EXPECT_EQ(DPDFString::sfUTF16 | DPDFString::sfBigEndian | hexForm, p.tokenText.flags);
  }
  ASSERT_EQ(0, p.GetNextElement());
  // The string has already been decrypted when it joins the array. The pointer belongs to element
  // and is valid only until the next GetNextElement.
  DPDFString* inArray = p.element->arrayValue->Get(0)->GetString();
  EXPECT_EQ(plain, testobj::Bytes(inArray));
  ASSERT_EQ(0, p.GetNextElement());
  EXPECT_EQ("Name", testobj::Bytes(&p.tokenText));
  ASSERT_EQ(kEndOfData, Hex(p.GetNextElement()));
  EXPECT_EQ("abc", testobj::Bytes(&p.tokenText));

  // Identity strings pass as they are.
  h.enc.strMethod = emNone;
  TestIO io2(HexForm(secret), 100);
  // Seating the parser again is required when the stream changes; the encrypt setting stays as it
  // was.
  p.SetIO(&io2, 0, 0);
  ASSERT_EQ(0, p.GetNextElement());
  EXPECT_EQ(secret, testobj::Bytes(&p.tokenText));

  // Without a key the string cannot be read.
  h.enc.strMethod = emRC4;
  h.enc.GenerateObjKey(1, 0, emNone);
  p.SetIO(&io2, 0, 0);
  EXPECT_EQ(ostrel_code::kNoPasswordSet, p.GetNextElement());
}

// ---- Protected operations ----

TEST(SyntaxParserValues, TokenToVariantKinds) {
  struct K {
    std::string input, expect;
  } cases[] = {{"(s)", "(s)"},   {"<41>", "<A>"}, {"word", "w:word"}, {"true", "true"},
               {"null", "null"}, {"/N", "/N"},    {"-3", "-3"},       {"2.5", "r2.5"},
               {"R", "?"},       {"]", "?"},      {">>", "?"},        {"endobj", "?"}};
  for (const K& k : cases) {
    OpenParser p;
    TestIO io(k.input, 100);
    p.SetIO(&io, 0, 0);
    // The result is not checked, because inputs such as "word" end with the data and return the
    // positive end-of-data code with a valid token.
    p.GetNextElement();
    // The caller owns the variant. For "true" and "null" it is the parser's own element handed
    // over, for the other values a new one. Kinds that carry no value return null, shown as "?".
    std::unique_ptr<DPDFVariant> v(p.TokenToVariant());
    EXPECT_EQ(k.expect, Render(v.get())) << k.input;
  }
  // A value element is handed over, and the parser forgets it.
  OpenParser p;
  TestIO io("[1]", 100);
  p.SetIO(&io, 0, 0);
  ASSERT_EQ(0, p.GetNextElement());
  DPDFVariant* element = p.element;
  std::unique_ptr<DPDFVariant> v(p.TokenToVariant());
  EXPECT_EQ(element, v.get());
  // If the pointer stayed set, the parser would still count itself as owner and the value would be
  // freed twice.
  EXPECT_EQ(nullptr, p.element);
}

TEST(SyntaxParserValues, ArrayToLinkKeepsArrayWhenItCannotLink) {
  SmallDoc d;
  auto make = [](std::initializer_list<DPDFVariant*> items) {
    // The unique_ptr owns the outer variant with its array and members; ArrayToLink only borrows
    // arrayValue and changes it in place.
    std::unique_ptr<DPDFVariant> v(testobj::Arr(items));
    return v;
  };
  OpenParser p;
  auto one = make({testobj::Int(1)});
  // One integer is too few, since a reference needs a number and a generation. The next case has
  // two members but the last is real, and the last case passes no array at all; each returns 0.
  EXPECT_EQ(0, p.ArrayToLink(one->arrayValue));
  auto real = make({testobj::Int(1), testobj::Real(0)});
  EXPECT_EQ(0, p.ArrayToLink(real->arrayValue));
  EXPECT_EQ(0, p.ArrayToLink(nullptr));

  p.doc = &d.m.doc;
  // A number the table does not hold names no object: the reference is
  // null (it used to stay two integers, which a rewrite wrote as "9 0 R").
  auto far = make({testobj::Int(7), testobj::Int(9), testobj::Int(0)});
  // Only the last two members are used: 9 is the number and 0 the generation, while 7 stays in
  // front. The result is 1 even though the reference becomes null, because the pair was replaced.
  EXPECT_EQ(1, p.ArrayToLink(far->arrayValue));
  EXPECT_EQ("[7 null]", Render(far.get()));
  // Numbers are taken in their low 32 bits: 4294967298 is object 2.
  auto wide = make({testobj::Int(4294967298), testobj::Int(0)});
  // 4294967298 is 2^32 + 2, so its low 32 bits are 2.
  EXPECT_EQ(1, p.ArrayToLink(wide->arrayValue));
  EXPECT_EQ("[@2]", Render(wide.get()));

  p.doc = nullptr;
  auto temp = make({testobj::Int(4294967298), testobj::Int(65537)});
  // Without a document the number is cut in the same way, but the generation 65537 is kept whole
  // and not reduced to 16 bits.
  EXPECT_EQ(1, p.ArrayToLink(temp->arrayValue));
  EXPECT_EQ("[T2,65537]", Render(temp.get()));
}

// ---- Hostile input ----

TEST(SyntaxParserHostile, DeepNestingFailsCleanly) {
  const uint32_t limit = ostrel_limit::kMaxNestingDepth;
  struct Nest {
    const char* what;
    std::string open, close;
  } nests[] = {{"arrays", "[", "]"}, {"dictionaries", "<</A ", ">>"}};
  for (const Nest& n : nests) {
    SCOPED_TRACE(n.what);
    std::string atLimit, beyond;
    // Exactly limit levels, all closed, must still parse. In the dictionary form the innermost key
    // has no value, and such a key is dropped without an error.
    for (uint32_t i = 0; i < limit; ++i) atLimit += n.open;
    for (uint32_t i = 0; i < limit; ++i) atLimit += n.close;
    // The containers are never closed, so the failure must come from the depth check on the way
    // in, before the nesting can use up the call stack.
    for (uint32_t i = 0; i < 100000; ++i) beyond += n.open;

    TestIO ok(atLimit, 1 << 20);
    SyntaxParser p;
    p.SetIO(&ok, 0, 0);
    EXPECT_EQ(0, p.GetNextElement());
    EXPECT_EQ(SyntaxParser::tkValue, p.tokenKind);

    TestIO deep(beyond, 1 << 20);
    p.SetIO(&deep, 0, 0);
    EXPECT_EQ(ostrel_code::kInvalidObjectStructure, p.GetNextElement());
    // The partial value holds every level that was allowed.
    uint32_t levels = 0;
    // Follows the first array member or the value of /A in a loop, counting the outermost
    // container as 1. The count can reach limit only if each failed inner container was still
    // placed in its parent.
    for (DPDFVariant* v = p.element; v;) {
      ++levels;
      if (v->type == vtArray) {
        v = v->arrayValue->Get(0);
      } else if (v->type == vtDictionary) {
        v = v->dictValue->Get("A");
      } else {
        v = nullptr;
      }
    }
    EXPECT_EQ(limit, levels);
  }
}

TEST(SyntaxParserHostile, EveryAllocationFailureIsReported) {
  // The input uses many paths that allocate: names, both string forms, widening of /K into an
  // array, a temporary reference, nested arrays, a bare word and an inner dictionary.
  const std::string input =
      "<< /Type /Page /K 1 2 3 /R 4 0 R /A [(str) <41> 1.5 true /N [[]] word] /D << /X 1 >> >>";
  const std::string whole = Lex(input);
  // Each round makes a later allocation fail. The loop ends when the text equals that of an
  // undisturbed run, which means the parse finished without meeting a failure.
  for (uint64_t n = 1;; ++n) {
    // Built before the failure is armed, so its own allocations are not the ones that fail. The
    // window of 16 bytes makes tokens cross window edges.
    TestIO io(input, 16);
    MKFailAllocationAt(n, false);
    std::string got = Lex(&io);
    // Switched off before the checks, so the test's own work is not affected by a failure still
    // pending.
    MKFailAllocationAt(0);
    if (got == whole) break;
    // Out of memory ends the parse; it never yields a value with a hole.
    EXPECT_NE(std::string::npos, got.find("!820F03E8")) << "allocation " << n << ": " << got;
    // Stops the test if the results never match, which would otherwise loop forever.
    ASSERT_LT(n, 1000u);
  }
}

}  // namespace

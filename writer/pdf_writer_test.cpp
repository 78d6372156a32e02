// Value serialisation, numbering and the per-object protocol.
#include "writer/pdf_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "objects/object_limits.h"
#include "platform/codec/aac.h"
#include "reader/doc_parser.h"
#include "writer/obj_walker.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"
#include "writer/test_writer_util.h"

using namespace testobj;
using testwriter::MemOut;

namespace {

// A writer aimed at a memory block, for writing single values.
class Serialise : public ::testing::Test {
 protected:
  // The constructor body runs after both members are built, so the block exists when the writer is
  // pointed at it. Because out is declared before w, it is also destroyed after it.
  Serialise() { w.io = &out.block; }
  std::string Text() const { return out.Bytes(); }
  // Takes over v and frees it even when the write fails. The result is everything in the block so
  // far, so a second call in one test would return both texts joined; tests that write more than
  // once use a fresh MemOut.
  std::string Of(DPDFVariant* v) {
    DResult r = w.WriteVariant(v);
    delete v;
    EXPECT_EQ(r, 0);
    return Text();
  }
  MemOut out;
  PDFWriter14 w;
};

// Digits are rounded to the given precision first and trailing zeros dropped after. The sign
// survives even if no other digit does: -0.000001 at 5 decimals gives "-0", while 0.000004 gives
// "0". A tie goes to the even digit, so 2.5 at precision 0 is "2". Not-a-number is written as "0",
// since PDF has no text for it.
TEST_F(Serialise, RealsAreFixedPointWithoutTrailingZeros) {
  struct Case {
    double value;
    uint32_t precision;
    const char* text;
  } cases[] = {
      {3.0, 5, "3"},
      {0.1, 5, "0.1"},
      {-0.0, 5, "-0"},
      {-0.000001, 5, "-0"},
      {123456.78901234, 5, "123456.78901"},
      {0.5, 5, "0.5"},
      {12.0, 5, "12"},
      {-1.25, 5, "-1.25"},
      {0.000004, 5, "0"},
      {1e20, 5, "100000000000000000000"},
      {42.0, 0, "42"},
      {2.5, 0, "2"},
      {1.5, 2, "1.5"},
      {100.0, 1, "100"},
      {std::nan(""), 5, "0"},
  };
  // A new block for each case, because Bytes() returns all that was written and earlier cases
  // would show up in the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MemOut o;
    w.io = &o.block;
    ASSERT_EQ(w.WriteDouble(c.value, c.precision), 0);
    EXPECT_EQ(o.Bytes(), c.text);
  }
  // Every precision rounds as the C formatter's "%.*f" does (short ones
  // take a faster path than long ones).
  for (double v : {0.1, 2.000005, 1.0 / 3, -123456789.123456789, 1e-7, -2.5e-6, 7.0e300, 0.125}) {
    for (uint32_t p : {0u, 1u, 5u, 17u, 32u, 33u, 40u}) {
      // The longest reference here is 7.0e300 at 40 decimals: 301 digits, a point and 40 more,
      // which is 342 characters and fits in 512.
      std::vector<char> ref(512);
      std::snprintf(ref.data(), ref.size(), "%.*f", (int)p, v);
      std::string want = ref.data();
      // Zeros may go only if there is a decimal point, or 100 would turn into 1. The point also
      // ends the loop: 1e-7 at 5 decimals is "0.00000", is cut to "0." and then loses the point.
      if (p > 0) {
        while (want.back() == '0') want.pop_back();
        if (want.back() == '.') want.pop_back();
      }
      MemOut o;
      w.io = &o.block;
      ASSERT_EQ(w.WriteDouble(v, p), 0);
      EXPECT_EQ(o.Bytes(), want) << v << " at precision " << p;
    }
  }
  // No exponent and no "inf" even at the ends of the range.
  MemOut o;
  w.io = &o.block;
  // Minus infinity comes out as the lowest finite double, whose digits begin with 1797693. That
  // value is a whole number, so after trimming no point is left, and the search for "i" and "n"
  // would catch "inf" or "nan".
  ASSERT_EQ(w.WriteDouble(-std::numeric_limits<double>::infinity(), 5), 0);
  EXPECT_EQ(o.Bytes().substr(0, 8), "-1797693");
  EXPECT_EQ(o.Bytes().find_first_of("eEin."), std::string::npos);
}

// The writers' fixed 5 decimals rounded small coordinates and matrix
// entries away; a real now gets the fewest decimals that read back as the
// same double, so short values come out as before.
TEST_F(Serialise, RealsGetTheFewestDecimalsThatReadBack) {
  // Five decimals could not hold 0.001845 or 0.00048828125; the second needs eleven. Values such
  // as 612 still come out without a point.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {612.0, "612"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-1.25, "-1.25"},
      {-0.0, "-0"},
      {0.001845, "0.001845"},
      {.00048828125, "0.00048828125"},
      {123456.78901234, "123456.78901234"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.5e-6, "-0.0000025"},
      {1e20, "100000000000000000000"},
      {std::nan(""), "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MemOut o;
    w.io = &o.block;
    DPDFVariant* v = Real(c.value);
    EXPECT_EQ(w.WriteVariant(v), 0);
    delete v;
    EXPECT_EQ(o.Bytes(), c.text);
  }
  // Over every magnitude: the writers' text is WriteDouble's at the chosen
  // precision, reads back exactly, has no exponent, and one decimal fewer
  // would not read back.
  std::vector<double> values = {
      5e-324,     2.2250738585072014e-308, 1e-300, 1.7976931348623157e308, 0.1f, 72.000001,
      1e15 + 0.5, 9007199254740993.0};
  // The fixed seed makes this xorshift sequence the same on every run, so a failing value can be
  // reproduced.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 400; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Shifting by 11 leaves 53 bits, as many as a double's significand holds, and dividing by 2^53
    // maps them exactly into the range from 0 up to but not including 1.
    double mantissa = (double)(x >> 11) / 9007199254740992.0;
    // The power of ten runs from -20 to 19, and odd steps are negative, so tiny and huge values of
    // both signs are covered.
    values.push_back((i % 2 ? -1 : 1) * mantissa * std::pow(10.0, (int)(x % 40) - 20));
  }
  for (double v : values) {
    SCOPED_TRACE(v);
    MemOut real, fixed;
    w.io = &real.block;
    auto* rv = Real(v);
    ASSERT_EQ(w.WriteVariant(rv), 0);
    delete rv;
    const uint32_t p = PDFWriter::RealPrecision(v);
    w.io = &fixed.block;
    ASSERT_EQ(w.WriteDouble(v, p), 0);
    const std::string text = real.Bytes();
    EXPECT_EQ(text, fixed.Bytes());
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v);
    // At precision 0 there is nothing shorter to try, and p - 1 would wrap around because p is
    // unsigned.
    if (p > 0) {
      MemOut shorter;
      w.io = &shorter.block;
      ASSERT_EQ(w.WriteDouble(v, p - 1), 0);
      EXPECT_NE(std::strtod(shorter.Bytes().c_str(), nullptr), v);
    }
  }
}

// Integers are held in 64 bits but written within the signed 32-bit range, so 5000000000 is
// clamped to 2147483647 instead of losing its upper bits.
TEST_F(Serialise, ScalarsByType) {
  struct Case {
    const char* name;
    DPDFVariant* value;
    const char* text;
  } cases[] = {
      {"integer above 32 bits saturates", Int(5000000000LL), "2147483647"},
      {"integer below 32 bits saturates", Int(-5000000000LL), "-2147483648"},
      {"negative integer", Int(-7), "-7"},
      {"zero", Int(0), "0"},
      {"real in a value", Real(2.5), "2.5"},
      {"true", Bool(1), "true"},
      {"any non-zero is true", Bool(7), "true"},
      {"false", Bool(0), "false"},
      {"null", Null(), "null"},
      {"empty array", Arr({}), "[]"},
      {"array", Arr({Int(1), Real(2.5), Null()}), "[1 2.5 null]"},
      {"nested arrays", Arr({Arr({Int(1)}), Arr({})}), "[[1] []]"},
      {"empty dictionary", Dict({}), "<<\n>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemOut o;
    w.io = &o.block;
    // An expectation that does not end the test, so the delete below is reached and the remaining
    // cases still run.
    EXPECT_EQ(w.WriteVariant(c.value), 0);
    EXPECT_EQ(o.Bytes(), c.text);
    delete c.value;
  }
}

// An empty value in an array leaves no text but its separator stays, hence the two spaces between
// 1 and null. In a dictionary the whole entry goes, key included.
TEST_F(Serialise, EmptyValuesWriteNothingAndReferencesToNoObjectWriteNull) {
  auto* empty = new DPDFVariant();
  auto* temp = new DPDFVariant();
  temp->SetTempRef(12, 0);
  // A number the table does not have reads as null: an array keeps its
  // length.
  EXPECT_EQ(Of(Arr({Int(1), empty, temp, Int(2)})), "[1  null 2]");

  MemOut o;
  w.io = &o.block;
  auto* d = Dict({{"A", Int(1)}, {"B", new DPDFVariant()}, {"C", Int(3)}});
  // Turns the value 3 into a reference to number 4, which no object has. The key stays and its
  // value reads null, unlike the empty B, which vanishes with its key.
  d->GetDict()->Get("C")->SetTempRef(4, 0);
  ASSERT_EQ(w.WriteVariant(d), 0);
  EXPECT_EQ(o.Bytes(), "<<\n/A 1\n/C null\n>>");
  delete d;
  EXPECT_EQ(w.WriteVariant(nullptr), ostrel_code::kBadArgument);
}

TEST_F(Serialise, LiteralStringsEscapeOnlyWhatMust) {
  // The byte columns are std::string because one case contains a NUL, which would cut a plain C
  // string short; that case passes its lengths, 4 and 6, explicitly.
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"parentheses, backslash, line feed", "a(b)c\\d\n", "(a\\(b\\)c\\\\d\\n)"},
      {"carriage return and form feed", "\r\f", "(\\r\\f)"},
      {"tab, 0xE9, NUL and backspace unchanged", std::string("\t\xE9\0\b", 4),
       std::string("(\t\xE9\0\b)", 6)},
      {"empty", "", "()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemOut o;
    w.io = &o.block;
    auto* v = Str(c.bytes);
    EXPECT_EQ(w.WriteVariant(v), 0);
    EXPECT_EQ(o.Bytes(), c.text);
    delete v;
  }
}

// The text is far longer than the input of the other string tests, so an escape pair that was
// split or lost between two pieces of output would show up here.
TEST_F(Serialise, LongStringsKeepEveryEscapeAcrossChunks) {
  std::string bytes;
  // Repeats "(", "x" and a backslash, so 2000 of the 3000 bytes need an escape.
  for (int i = 0; i < 3000; ++i) bytes += (i % 3 == 0) ? "(" : (i % 3 == 1) ? "x" : "\\";
  std::string text = Of(Str(bytes));
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.front(), '(');
  EXPECT_EQ(text.back(), ')');
  EXPECT_EQ(testwriter::Unescape(text.substr(1, text.size() - 2)), bytes);
  // Two parentheses, 3000 bytes and 2000 added backslashes make 5002.
  EXPECT_EQ(text.size(), 2 + bytes.size() + 2000);
}

// Each escaped byte becomes "#" and two uppercase hex digits: the space in "A B#" is 20 and the
// number sign 23. A leading UTF-8 mark is dropped only if ASCII text follows, so "Name" with and
// without the mark gives the same PDF name.
TEST_F(Serialise, NamesEscapeDelimitersAndNonAscii) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"space and number sign", "A B#", "/A#20B#23"},
      {"UTF-8 letters", "\xC3\x84", "/#C3#84"},
      {"mark before ASCII is dropped", "\xEF\xBB\xBFName", "/Name"},
      {"mark before non-ASCII is kept", "\xEF\xBB\xBF\xC3\x84", "/#EF#BB#BF#C3#84"},
      {"a bare mark is kept", "\xEF\xBB\xBF", "/#EF#BB#BF"},
      {"delimiters", "()<>[]{}/%", "/#28#29#3C#3E#5B#5D#7B#7D#2F#25"},
      {"DEL and controls", "\x7F\x01", "/#7F#01"},
      {"plain", "Type", "/Type"},
      {"empty", "", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemOut o;
    w.io = &o.block;
    auto* v = Name(c.bytes);
    EXPECT_EQ(w.WriteVariant(v), 0);
    EXPECT_EQ(o.Bytes(), c.text);
    delete v;
  }
}

// Units are converted to UTF-8 and then escaped like any name, so 0xC4 becomes the bytes C3 84. A
// first unit of 0xFFFE says that the others are byte-swapped: 0x4100 is read as 0x0041, the letter
// A.
TEST_F(Serialise, Utf16NamesBecomeUtf8) {
  struct Case {
    const char* name;
    std::vector<unsigned short> units;
    const char* text;
  } cases[] = {
      {"ASCII", {'N', 'a', 'm', 'e'}, "/Name"},
      {"non-ASCII keeps the mark", {0xC4}, "/#EF#BB#BF#C3#84"},
      {"leading FEFF is the mark", {0xFEFF, 'A'}, "/A"},
      {"byte-swapped text", {0xFFFE, 0x4100, 0x4200}, "/AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemOut o;
    w.io = &o.block;
    // The length counts 16-bit units, not bytes.
    EXPECT_EQ(w.WriteName(c.units.data(), (int32_t)c.units.size()), 0);
    EXPECT_EQ(o.Bytes(), c.text);
  }
}

// Whatever the order or mark of the input, the output starts with the bytes FF FE once, followed
// by each unit with its low byte first.
TEST_F(Serialise, Utf16StringsAreLittleEndianWithTheirMark) {
  struct Case {
    const char* name;
    std::vector<unsigned short> units;
    std::string text;
  } cases[] = {
      {"no mark", {'H', 'i'}, std::string("(\xFF\xFEH\0i\0)", 8)},
      {"FEFF mark kept once", {0xFEFF, 'H', 'i'}, std::string("(\xFF\xFEH\0i\0)", 8)},
      {"byte-swapped", {0xFFFE, 0x4800, 0x6900}, std::string("(\xFF\xFEH\0i\0)", 8)},
      // Laid out first, escaped after: 0x0A28 is the bytes "(" and LF.
      {"escapes apply to the bytes", {0x0A28}, std::string("(\xFF\xFE\\(\\n)", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemOut o;
    w.io = &o.block;
    EXPECT_EQ(w.WriteEncStr(c.units.data(), (int32_t)c.units.size()), 0);
    EXPECT_EQ(o.Bytes(), c.text);
  }
  // A length of -1 means that the text ends at the first zero unit, which is itself not written.
  const unsigned short terminated[] = {'o', 'k', 0};
  MemOut o;
  w.io = &o.block;
  EXPECT_EQ(w.WriteEncStr(terminated, -1), 0);
  EXPECT_EQ(o.Bytes(), std::string("(\xFF\xFEo\0k\0)", 8));
}

// The outer dictionary puts each entry on its own line, and dictionaries held directly inside it
// stay on one line. Entries need not come out in the order they were set: Parent precedes
// Resources here.
TEST_F(Serialise, DictionariesOneEntryPerLineNestedOnOneLine) {
  MemDoc m;
  DPDFObject* parent = m.Add(Dict({}));
  DPDFObject* font = m.Add(Dict({}));
  // Marks set beforehand stand for numbers already given out, so the references print 3 and 7 and
  // nothing is added to the queue.
  parent->mark = 3;
  font->mark = 7;
  w.maxObjNum = 7;  // numbers given out earlier in this write
  std::string text = Of(Dict({{"Type", Name("Page")},
                              {"Resources", Dict({{"Font", Dict({{"F1", Ref(font)}})}})},
                              {"Parent", Ref(parent)}}));
  EXPECT_EQ(text, "<<\n/Type /Page\n/Parent 3 0 R\n/Resources <</Font <</F1 7 0 R >> >>\n>>");
  EXPECT_EQ(w.pending.count, 0u);  // both had numbers
}

// The array does not change the style by itself. Under the top dictionary the inner one is still
// spread over lines, but below R, which is already being written on one line, it stays on that
// line.
TEST_F(Serialise, DictionaryInsideAnArrayIsMultiLineUnlessAlreadyInline) {
  EXPECT_EQ(Of(Dict({{"K", Arr({Dict({{"A", Int(1)}})})}})), "<<\n/K [<<\n/A 1\n>>]\n>>");
  MemOut o;
  w.io = &o.block;
  auto* v = Dict({{"R", Dict({{"K", Arr({Dict({{"A", Int(1)}})})}})}});
  ASSERT_EQ(w.WriteVariant(v), 0);
  delete v;
  EXPECT_EQ(o.Bytes(), "<<\n/R <</K [<</A 1 >>] >>\n>>");
  // The inline state has to be back at 0 afterwards, or the next top-level dictionary would be
  // written on one line.
  EXPECT_EQ(w.inlineDict, 0);
}

TEST_F(Serialise, NestingBeyondTheLimitFailsInsteadOfOverflowingTheStack) {
  auto* v = Arr({});
  DPDFVariant* inner = v;
  // Each pass puts an empty array inside the innermost one, so the value ends up more than
  // kMaxNestingDepth levels deep.
  for (uint32_t i = 0; i < ostrel_limit::kMaxNestingDepth + 5; ++i) {
    inner->GetArray()->ncInsertAt(-1, Arr({}));
    inner = inner->GetArray()->Get(0);
  }
  EXPECT_EQ(w.WriteVariant(v), ostrel_code::kInvalidObjectStructure);
  delete v;
}

// The first reference to an object gives it the next number and queues it. A later one finds the
// mark and prints the same number, so a appears twice in the text but once in the queue.
TEST_F(Serialise, ReferenceNumbersItsTargetOnceAndQueuesIt) {
  MemDoc m;
  DPDFObject* a = m.Add(Int(1));
  DPDFObject* b = m.Add(Int(2));
  EXPECT_EQ(Of(Arr({Ref(a), Ref(b), Ref(a)})), "[1 0 R 2 0 R 1 0 R]");
  ASSERT_EQ(w.pending.count, 2u);
  EXPECT_EQ(w.pending[0], a);
  EXPECT_EQ(w.pending[1], b);
  EXPECT_EQ(a->mark, 1);
  EXPECT_EQ(w.maxObjNum, 2);
}

// The mark field serves as the object number while writing, but other operations leave their own
// values in it. Printing such a value would make a reference to an object that is not in the file.
TEST_F(Serialise, AStaleMarkIsRefusedRatherThanWrittenAsANumber) {
  MemDoc m;
  DPDFObject* a = m.Add(Int(1));
  a->mark = clCopy;  // left by a copy selection
  auto* v = Ref(a);
  EXPECT_EQ(w.WriteVariant(v), ostrel_code::kMissingItem);
  delete v;
}

// A length of 0 makes the text overload measure the string up to its NUL, so "ab" is written
// whole, whereas a repeat count of 0 writes no character. A format that produces no text is an
// error.
TEST_F(Serialise, RawOutputHelpers) {
  ASSERT_EQ(w.Write("ab", 0), 0);
  ASSERT_EQ(w.Write('x', 3), 0);
  ASSERT_EQ(w.Write('y', 0), 0);
  const unsigned char hex[] = {0x00, 0xAB, 0xFF, 0x10};
  ASSERT_EQ(w.WriteHex(hex, 4), 0);
  ASSERT_EQ(w.Writef("%d-%s", 5, "z"), 0);
  EXPECT_EQ(Text(), "abxxx00ABFF105-z");
  EXPECT_EQ(w.Writef("%s", ""), ostrel_code::kMissingItem);
  EXPECT_EQ(w.Write(nullptr, -1), 0);
}

// A smaller request keeps both the buffer and its address. When growing fails, pointer and size
// are cleared together, so the size never promises memory that is gone.
TEST_F(Serialise, ScratchBufferOnlyGrowsAndFailsClean) {
  ASSERT_EQ(w.EnsureSize(100), 0);
  uint8_t* p = w.privateBuf;
  EXPECT_EQ(w.privateBufSize, 100u);
  ASSERT_EQ(w.EnsureSize(40), 0);
  EXPECT_EQ(w.privateBuf, p);
  MKFailAllocationAt(1);
  EXPECT_EQ(w.EnsureSize(1000), ostrel_code::kOutOfMemory);
  MKFailAllocationAt(0);
  EXPECT_EQ(w.privateBuf, nullptr);
  EXPECT_EQ(w.privateBufSize, 0u);
}

TEST_F(Serialise, EncryptedStringsAreCipherBytesEscapedAndBareWordsStayPlain) {
  uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto e = testwriter::MakeRC4(128, "", "owner", id);
  ASSERT_TRUE(e);
  // The string is written outside of any object, so the key for object 9, generation 0 is derived
  // by hand, and the writer's cipher fields are filled in below in the same way.
  ASSERT_EQ(e->GenerateObjKey(9, 0, emRC4), 0);
  w.encrypt = e.get();
  w.cryptOn = 1;
  w.cryptFlags = 1;
  w.strMethod = emRC4;
  const std::string plain = "secret (text)\n with bytes \x01\x02";
  std::string text = Of(Str(plain));
  ASSERT_EQ(text.front(), '(');
  // Escapes are applied to the cipher bytes, so they must be undone before decrypting. RC4 keeps
  // the length, which makes the size check below valid.
  std::string cipher = testwriter::Unescape(text.substr(1, text.size() - 2));
  ASSERT_EQ(cipher.size(), plain.size());
  // RC4 is its own inverse: running the cipher bytes through a fresh state with the same key gives
  // back the plain text.
  AAC rc4;
  rc4.Init(e->objKey, e->objKeyLength);
  std::string back(cipher.size(), 0);
  rc4.Process((const uint8_t*)cipher.data(), (uint8_t*)back.data(), (uint32_t)cipher.size());
  EXPECT_EQ(back, plain);

  MemOut o;
  w.io = &o.block;
  auto* bare = Str("word");
  // The flag alone exempts this string; the cipher settings from above are still in force.
  bare->stringValue->flags |= DPDFString::sfBareWord;
  ASSERT_EQ(w.WriteVariant(bare), 0);
  delete bare;
  EXPECT_EQ(o.Bytes(), "(word)");
}

// ---- Whole objects and the queue --------------------------------------------

struct ProgressLog {
  std::vector<int32_t> events;
  int stopAt = -1;  // tick number (1-based) that answers stop
  int ticks = 0;
  // Returning 0 asks for a stop and 1 lets the write go on. Only dcbTick events advance the count,
  // and the default stopAt of -1 is not reached because the count starts at 0 and rises.
  static int Hook(void* ctx, int32_t event, int64_t, int64_t) {
    auto* log = (ProgressLog*)ctx;
    log->events.push_back(event);
    if (event == dcbTick && ++log->ticks == log->stopAt) return 0;
    return 1;
  }
};

// Root is written first and numbers a and b as 2 and 3. Writing a then numbers c as 4, and writing
// b numbers d as 5 and reuses 2 for a.
TEST(WriteObjectQueue, NumbersBreadthFirstInTextOrder) {
  MemDoc m;
  DPDFObject* c = m.Add(Str("c"));
  DPDFObject* d = m.Add(Str("d"));
  DPDFObject* a = m.Add(Arr({Ref(c)}));
  DPDFObject* b = m.Add(Arr({Ref(d), Ref(a)}));
  DPDFObject* root = m.Add(Arr({Ref(a), Ref(b)}));
  MemOut out;
  PDFWriter14 w;
  w.io = &out.block;
  w.doc = &m.doc;
  ASSERT_EQ(w.WriteObject(root), 0);
  EXPECT_EQ(root->mark, 1);
  EXPECT_EQ(a->mark, 2);
  EXPECT_EQ(b->mark, 3);
  EXPECT_EQ(c->mark, 4);  // depth-first would have given c 3
  EXPECT_EQ(d->mark, 5);
  EXPECT_EQ(out.Bytes(),
            "1 0 obj\n[2 0 R 3 0 R]\nendobj\n"
            "2 0 obj\n[4 0 R]\nendobj\n"
            "3 0 obj\n[5 0 R 2 0 R]\nendobj\n"
            "4 0 obj\n(c)\nendobj\n"
            "5 0 obj\n(d)\nendobj\n");
  EXPECT_EQ(w.pending.count, 0u);
  // Offsets point at each object's line.
  for (int n = 1; n <= 5; ++n) {
    // The offsets are indexed by object number, so entry 3 must be the position of the text "3 0
    // obj".
    std::string head = std::to_string(n) + " 0 obj\n";
    EXPECT_EQ(out.Bytes().compare(w.offsets[n], head.size(), head), 0) << n;
  }
}

TEST(WriteObjectQueue, ObjectWithoutValueIsWrittenAsNull) {
  MemDoc m;
  DPDFObject* o = m.Add();
  MemOut out;
  PDFWriter14 w;
  w.io = &out.block;
  ASSERT_EQ(w.WriteObject(o), 0);
  EXPECT_EQ(out.Bytes(), "1 0 obj\nnull\nendobj\n");
}

TEST(WriteObjectQueue, CallbackAnsweringStopCancelsAfterTheFirstObject) {
  MemDoc m;
  DPDFObject* b = m.Add(Int(2));
  DPDFObject* a = m.Add(Arr({Ref(b)}));
  ProgressLog log;
  log.stopAt = 1;
  m.doc.progress->SetHook(&ProgressLog::Hook, &log);
  MemOut out;
  PDFWriter14 w;
  w.io = &out.block;
  w.doc = &m.doc;
  // The stop takes effect between objects: the first one is complete, but the object it refers to
  // as 2 was numbered and never written. The output of a cancelled write is therefore not a usable
  // file.
  EXPECT_EQ(w.WriteObject(a), ostrel_code::kCancelled);
  EXPECT_EQ(out.Bytes(), "1 0 obj\n[2 0 R]\nendobj\n");
}

TEST(WriteObjectQueue, NoProgressCallbackMeansNoCancel) {
  MemDoc m;
  DPDFObject* a = m.Add(Int(2));
  m.doc.progress = nullptr;
  MemOut out;
  PDFWriter14 w;
  w.io = &out.block;
  w.doc = &m.doc;
  EXPECT_EQ(w.WriteObject(a), 0);
}

// The dictionary is adjusted to the data really written: Length goes from 999 to 22 and the null
// Filter is left out. The carriage return before endstream is not counted in the length.
TEST(WriteObjectQueue, StreamObjectGetsItsDictionaryInStepAndItsData) {
  teststream::StreamDoc m;
  const std::string data = "stream body\nwith lines";
  DPDFObject* s = m.AddStream(Dict({{"Length", Int(999)}, {"Filter", Null()}}), data);
  MemOut out;
  PDFWriter14 w;
  w.io = &out.block;
  ASSERT_EQ(w.WriteObject(s), 0);
  EXPECT_EQ(out.Bytes(),
            "1 0 obj\n<<\n/Length 22\n>>\nstream\r\n" + data + "\rendstream\nendobj\n");
}

TEST(WriteObjectQueue, StreamWithoutDataSourceFails) {
  MemDoc m;
  DPDFObject* o = m.Add(Dict({}));
  o->stream = new DPDFStream();
  o->stream->doc = &m.doc;
  // The states claim plain data, yet no source was attached to read it from, so the write must
  // report an error.
  o->stream->state = o->stream->srcState = DPDFStream::dsPlain;
  MemOut out;
  PDFWriter14 w;
  w.io = &out.block;
  EXPECT_EQ(w.WriteObject(o), ostrel_code::kMissingItem);
}

// Writing the same object again succeeds and adds nothing. The lower-level call is stricter:
// number 1 is refused as already written, number 2 because it was never given out, and a stream
// cannot begin with no object open.
TEST(WriteObjectQueue, AnObjectIsWrittenOnce) {
  MemDoc m;
  DPDFObject* a = m.Add(Int(5));
  MemOut out;
  PDFWriter14 w;
  w.io = &out.block;
  ASSERT_EQ(w.WriteObject(a), 0);
  ASSERT_EQ(w.WriteObject(a), 0);
  EXPECT_EQ(out.Bytes(), "1 0 obj\n5\nendobj\n");
  EXPECT_EQ(w.BeginObject(1, 0), ostrel_code::kAlreadyWritten);
  EXPECT_EQ(w.BeginObject(2, 0), ostrel_code::kMissingItem);
  EXPECT_EQ(w.BeginStream(), ostrel_code::kMissingItem);
}

}  // namespace

// A document read from a file: what the writer reads for itself it lets go
// once written, so the document is as it was before (and a second write
// reads it again); what the host loaded, and changed, stays as it is.
TEST(PDFWriter, ObjectsReadForWritingAreLetGoAndTheHostsAreKept) {
  testwriter::SmallDoc small(3);
  MemOut file;
  {
    PDFWriter14 w;
    ASSERT_EQ(w.WriteDocument(&small.doc, &file.block), 0);
  }
  for (int layout : {14, 15}) {
    SCOPED_TRACE(layout);
    DPDFDocument doc;
    DocParser parser;
    ASSERT_EQ(parser.ParseDocument(&file.block, &doc, 0), 0);
    // The Info dictionary: the host loads it and changes it.
    DPDFVariant* infoRef = doc.trailer->Get("Info");
    ASSERT_NE(infoRef, nullptr);
    DResult r = 0;
    DPDFObject* info = infoRef->GetObjectA(1, r);
    ASSERT_EQ(r, 0);
    DPDFVariant title;
    DPDFString text((const unsigned char*)"Changed", 7);
    title.SetValue(&text);
    ASSERT_EQ(info->GetDict()->Set("Title", &title), 0);

    // Collects the numbers of the objects that are loaded at this moment. Table slots can be null,
    // and number 0 is skipped.
    auto loadedSet = [&] {
      std::vector<uint32_t> numbers;
      for (uint32_t i = 1; i < doc.objects.count; ++i) {
        if (doc.objects[i] && doc.objects[i]->loadState == DPDFObject::lsLoaded)
          numbers.push_back(i);
      }
      return numbers;
    };
    const std::vector<uint32_t> before = loadedSet();  // the catalog and Info
    // Every call creates a new writer, so numbering, offsets and the queue start afresh and two
    // outputs can be compared byte by byte.
    auto write = [&] {
      MemOut out;
      std::unique_ptr<PDFWriter> w;
      if (layout == 14) w = std::make_unique<PDFWriter14>();
      else w = std::make_unique<PDFWriter15>();
      EXPECT_EQ(w->WriteDocument(&doc, &out.block), 0);
      return out.Bytes();
    };
    std::string first = write();
    if (layout == 14) {
      EXPECT_NE(first.find("(Changed)"), std::string::npos);
    }
    EXPECT_EQ(info->loadState, (int32_t)DPDFObject::lsLoaded);
    EXPECT_EQ(Bytes(info->GetDict()->Get("Title")->stringValue), "Changed");
    // Comparing the whole set catches both an object left loaded by the writer and one of the
    // host's that was released.
    EXPECT_EQ(loadedSet(), before);
    // The second write reads the objects again and gives the same file.
    if (layout == 14) {
      EXPECT_EQ(write(), first);
    } else {
      idClener().Start(doc.trailer);  // marks from the first write
      EXPECT_EQ(write(), first);
    }
  }
}

#include "functions/type4func_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/test_function_util.h"

namespace {

using function_test::Bytes;
namespace oc = ostrel_code;

// Bytes served in windows of at most `window` bytes. `held` < size makes
// the stream promise more data than it has, answering like a short stream;
// `failAt` >= 0 refuses every window from that offset on.
class WindowedIO : public DSIO {
 public:
  WindowedIO(std::string bytes, uint32_t window, int64_t held = -1, int64_t failAt = -1)
      : bytes_(std::move(bytes)), window_(window), failAt_(failAt) {
    held_ = held < 0 ? (int64_t)bytes_.size() : held;
    dataEnd = totalSize = (int64_t)bytes_.size();
  }
  int64_t Seek(int32_t, int64_t offset) override { return position = offset; }
  int64_t Read(void*, uint32_t) override { return DSIOResult(oc::kNotSupported, 0); }
  int64_t Write(const void*, uint32_t) override { return DSIOResult(oc::kNotSupported, 0); }
  const uint8_t* GetReadBuffer(int32_t origin, int64_t offset, uint32_t count,
                               int64_t* status) override {
    ++calls;
    if (origin != dsioFromStart) {
      *status = DSIOResult(oc::kRtInvalidArg, 0);
      return nullptr;
    }
    if (failAt_ >= 0 && offset + count > failAt_) {
      *status = DSIOResult(oc::kRtIOError, 0);
      return nullptr;
    }
    int64_t avail = held_ > offset ? held_ - offset : 0;
    if ((int64_t)count > avail) {
      *status = DSIOResult(oc::kNotEnoughData, (uint32_t)avail);
      return nullptr;
    }
    *status = DSIOResult(0, count);
    return reinterpret_cast<const uint8_t*>(bytes_.data()) + offset;
  }
  uint8_t* GetWriteBuffer(int32_t, int64_t, uint32_t, int64_t* status) override {
    *status = DSIOResult(oc::kNotSupported, 0);
    return nullptr;
  }
  int64_t RandomRead(int64_t, void*, uint32_t) override { return DSIOResult(oc::kNotSupported, 0); }
  int64_t CopyFrom(DSIO*, int64_t, int64_t) override { return DSIOResult(oc::kNotSupported, 0); }
  int64_t SetNewSize(int64_t) override { return DSIOResult(oc::kNotSupported, 0); }
  int64_t Collapse() override { return 0; }
  int64_t FreeTempBuffers() override { return 0; }
  int64_t SetAvaibleSize(uint32_t s) override { return window_ = s; }
  uint32_t GetAvaibleSize() override { return window_; }
  int64_t Close() override { return 0; }
  int32_t GetType() override { return dsioUnknown; }

  int calls = 0;

 private:
  std::string bytes_;
  uint32_t window_;
  int64_t held_;
  int64_t failAt_;
};

// One element as the lexer delivered it, written compactly: "i42", "r2.5",
// "{", "}", "op19", "?" (unknown word), with "~" appended for the
// end-of-data information code.
std::string Describe(const Type4funcParser& p, DResult r) {
  std::string s;
  switch (p.element) {
    case pseUnknown:
      s = "?";
      break;
    case pseInteger:
      s = "i" + std::to_string(p.intValue);
      break;
    case pseReal: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "r%.17g", p.realValue);
      s = buf;
      break;
    }
    case pseOpenBrace:
      s = "{";
      break;
    case pseCloseBrace:
      s = "}";
      break;
    default:
      s = "op" + std::to_string(p.element);
      break;
  }
  if (r == oc::kInfoTokenEndOfData) s += "~";
  return s;
}

// Every element up to the end of the data, space-separated, then the code
// that ended the run if it was not the end-of-data failure.
std::string Lex(DSIO* io, int64_t offset = 0, int64_t length = 0) {
  Type4funcParser p;
  p.SetIO(io, offset, length);
  std::string out;
  for (int guard = 0; guard < 10000; ++guard) {
    DResult r = p.GetNextElement();
    if (r == oc::kTokenError) return out;
    if (r < 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "!%08X", (uint32_t)r);
      return out + (out.empty() ? "" : " ") + buf;
    }
    out += (out.empty() ? "" : " ") + Describe(p, r);
  }
  return out + " !endless";
}

std::string Lex(const std::string& text) {
  auto io = Bytes(text);
  return Lex(io.get());
}

TEST(Type4funcParser, ElementsOfTheLanguage) {
  struct Case {
    const char* text;
    const char* elements;
  } cases[] = {
      {"{ 1 2 add }", "{ i1 i2 op6 }"},
      {"{1 2 add}", "{ i1 i2 op6 }"},
      {"-7 +3 007", "i-7 i3 i7~"},
      {"2.5 -0.125 .5 -.5 5.", "r2.5 r-0.125 r0.5 r-0.5 r5~"},
      {"0.1 2.7 123456.789", "r0.10000000000000001 r2.7000000000000002 r123456.789~"},
      // A number ends where it cannot go on; that character starts the next.
      {"1-2+3", "i1 i-2 i3~"},
      {"1.2.3", "r1.2 r0.29999999999999999~"},
      {"3abs", "i3 op5~"},
      {"2{3}", "i2 { i3 }"},
      // A lone sign is the integer 0, a lone point the real 0.
      {"- + .", "i0 i0 r0~"},
      // No exponents and no radix numbers: the rest is an unknown word.
      {"1e5 16#FF", "i1 ? i16 ?~"},
      // Integers keep their low 64 bits.
      {"18446744073709551617", "i1~"},
      // White space is NUL, HT, LF, FF, CR and space; VT is not.
      {"1\v2", "i1 ?~"},
      {"", ""},
      {"   \n ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Lex(c.text), c.elements);
  }
  EXPECT_EQ(Lex(std::string("1\0\t\n\f\r 2", 8)), "i1 i2~");
}

TEST(Type4funcParser, OperatorWordsMatchTheTableExactly) {
  const char* names[] = {"abs",    "add",      "atan",  "ceiling", "cos",   "cvi", "cvr",
                         "div",    "exp",      "floor", "idiv",    "ln",    "log", "mod",
                         "mul",    "neg",      "round", "sin",     "sqrt",  "sub", "truncate",
                         "and",    "bitshift", "eq",    "false",   "ge",    "gt",  "le",
                         "lt",     "ne",       "not",   "or",      "true",  "xor", "if",
                         "ifelse", "copy",     "dup",   "exch",    "index", "pop", "roll"};
  for (uint32_t i = 0; i < 42; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(Lex(names[i]), "op" + std::to_string(5 + i) + "~");
    EXPECT_EQ(Lex(std::string(names[i]) + " "), "op" + std::to_string(5 + i));
  }
  // Prefixes, extensions, case and near misses name nothing.
  for (const char* w : {"i", "a", "ad", "ifelsex", "iff", "abss", "Add", "ADD", "at", "x",
                        "truncat", "truncates", "e", "%", "add%comment", "mul1"}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(Lex(w), "?~");
  }
}

TEST(Type4funcParser, WordTextIsKeptAndLongWordsAreCut) {
  auto io = Bytes("ifelse " + std::string(100000, 'q') + "}");
  Type4funcParser p;
  p.SetIO(io.get(), 0, 0);
  ASSERT_EQ(p.GetNextElement(), 0);
  EXPECT_STREQ(p.token.CStr(), "ifelse");
  ASSERT_EQ(p.GetNextElement(), 0);
  EXPECT_EQ(p.element, (uint32_t)pseUnknown);
  EXPECT_EQ(p.token.GetLength(), Type4funcParser::kMaxTokenText);
  ASSERT_EQ(p.GetNextElement(), 0);
  EXPECT_EQ(p.element, (uint32_t)pseCloseBrace);
  EXPECT_EQ(p.token.GetLength(), 0u);  // each call clears it
}

TEST(Type4funcParser, ElementsCrossWindowBoundaries) {
  const std::string program =
      "{ 2 copy 1.25 mul 3 1 roll -17 exch ifelse 0.5 gt { 1 } { 0 } ifelse bitshift }";
  const std::string expected = Lex(program);
  for (uint32_t window = 1; window <= 9; ++window) {
    SCOPED_TRACE(window);
    WindowedIO io(program, window);
    EXPECT_EQ(Lex(&io), expected);
  }
}

TEST(Type4funcParser, WindowsFollowOffsetAndLength) {
  auto io = Bytes("xx{ 1 2 add }yy");
  EXPECT_EQ(Lex(io.get(), 2, 11), "{ i1 i2 op6 }");
  EXPECT_EQ(Lex(io.get(), 2, 6), "{ i1 i2");
  // Length past the end, or 0, read to the end of the data.
  EXPECT_EQ(Lex(io.get(), 13, 1000), "?~");
  EXPECT_EQ(Lex(io.get(), 13, 0), "?~");
  EXPECT_EQ(Lex(io.get(), 100, 5), "");
  // A negative offset starts at the stream's position.
  io->position = 5;
  EXPECT_EQ(Lex(io.get(), -1, 0), "i2 op6 } ?~");

  Type4funcParser p;
  p.SetIO(io.get(), 2, 0);
  EXPECT_EQ(p.GetCurOffset(), 2);
  ASSERT_EQ(p.GetNextElement(), 0);  // "{"
  ASSERT_EQ(p.GetNextElement(), 0);  // "1", ended by the space, not consumed
  EXPECT_EQ(p.GetCurOffset(), 5);
}

TEST(Type4funcParser, StreamShortagesAndRefusals) {
  // A stream holding less than it promised: the lexer takes what there is.
  WindowedIO shorter("{ 1 2 add } 99", 64, /*held=*/9);
  EXPECT_EQ(Lex(&shorter), "{ i1 i2 op6~");
  // Any other refusal ends the call with its code.
  WindowedIO failing("{ 1 2 add }", 4, -1, /*failAt=*/6);
  EXPECT_EQ(Lex(&failing), "{ i1 !8202001F");
  // Without a stream.
  Type4funcParser p;
  EXPECT_EQ(p.GetNextElement(), oc::kIONotInitialized);
}

TEST(Type4funcParser, CopiesReadOnFromTheSamePlace) {
  auto io = Bytes("{ 1 2 }");
  Type4funcParser p;
  p.SetIO(io.get(), 0, 0);
  ASSERT_EQ(p.GetNextElement(), 0);
  Type4funcParser q(p);
  ASSERT_EQ(q.GetNextElement(), 0);
  EXPECT_EQ(q.intValue, 1);
  ASSERT_EQ(p.GetNextElement(), 0);
  EXPECT_EQ(p.intValue, 1);
}

}  // namespace

/*
 * Exercises the compiler and evaluator of calculator programs through GoogleTest. RunProgram takes
 * program text through lexer, compile and a run from an empty stack, and the tests compare the
 * result with stacks written as text. One table of operator cases serves two tests: the first
 * holds results to this library's rules, the second feeds the same programs to Ghostscript and
 * checks that both agree or differ as each row says. The remaining tests cover compile errors,
 * limits and allocation failures.
 */
#include "functions/dpdf_ps_program.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "functions/function_limits.h"
#include "functions/test_function_util.h"

extern char** environ;

namespace {

using function_test::Bytes;
namespace oc = ostrel_code;
using Status = DPDF_PSProgram::RunStatus;

// Result of one RunProgram call. When `compiled` is negative the program never ran, so the stack
// is empty and `status` still holds its default psCompleted; check `compiled` first.
struct Outcome {
  DResult compiled = 0;
  std::vector<DPDF_PSValue> stack;
  Status status = DPDF_PSProgram::psCompleted;
};

Outcome RunProgram(const std::string& text) {
  Outcome o;
  auto io = Bytes(text);
  Type4funcParser lexer;
  lexer.SetIO(io.get(), 0, 0);
  DPDF_PSProgram program;
  o.compiled = program.Compile(lexer);
  if (o.compiled < 0) return o;
  DPDF_PSValue stack[kPSStackEntries];
  uint32_t depth = program.Execute(stack, 0, &o.status);
  o.stack.assign(stack, stack + depth);
  return o;
}

// Stacks are written bottom first, as PostScript prints values: integers
// bare, reals with a point, booleans as words.
std::vector<DPDF_PSValue> ParseStack(const std::string& text) {
  std::vector<DPDF_PSValue> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    DPDF_PSValue v{};
    // The words true and false contain an e, so they must be matched before the search for a point
    // or exponent, which would take them for reals.
    if (w == "true" || w == "false") {
      v.kind = psvBoolean;
      v.boolean = w == "true";
    } else if (w.find_first_of(".eE") != std::string::npos || w == "nan" || w == "-nan") {
      v.kind = psvReal;
      v.real = std::strtod(w.c_str(), nullptr);
    } else {
      long long x = std::strtoll(w.c_str(), nullptr, 10);
      // An integer beyond 32 bits cannot be one of ours.
      if (x < INT32_MIN || x > INT32_MAX) {
        // Such a value, for example 4294967296 from 65536 65536 mul, becomes a real, so SameStack
        // sees a kind mismatch with the integer 0 the evaluator leaves.
        v.kind = psvReal;
        v.real = (double)x;
      } else {
        v.kind = psvInteger;
        v.integer = (int32_t)x;
      }
    }
    out.push_back(v);
  }
  return out;
}

// Gives a whole real the ending .0, so that real 3 shows as 3.0 and integer 3 as 3, the notation
// ParseStack reads.
std::string Show(const std::vector<DPDF_PSValue>& s) {
  std::string out;
  for (const DPDF_PSValue& v : s) {
    char buf[64];
    if (v.kind == psvBoolean) std::snprintf(buf, sizeof buf, "%s", v.boolean ? "true" : "false");
    else if (v.kind == psvInteger) std::snprintf(buf, sizeof buf, "%d", v.integer);
    else std::snprintf(buf, sizeof buf, "%.9g%s", v.real, std::floor(v.real) == v.real ? ".0" : "");
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

// Kinds must match, so integer 2 and real 2.0 differ. The margin for reals is tolerance * (1 +
// |b|), absolute near zero and relative for large values: with 1e-8 and b = 1024 it is about
// 1.0e-5. `b` is the reference stack.
bool SameStack(const std::vector<DPDF_PSValue>& a, const std::vector<DPDF_PSValue>& b,
               double tolerance) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    switch (a[i].kind) {
      case psvBoolean:
        if (a[i].boolean != b[i].boolean) return false;
        break;
      case psvInteger:
        if (a[i].integer != b[i].integer) return false;
        break;
      default:
        // NaN compares unequal even to itself, so two NaNs are matched by isnan. Without this a
        // single NaN would pass the margin test below, because any ordered comparison with NaN is
        // false.
        if (std::isnan(a[i].real) != std::isnan(b[i].real)) return false;
        if (!std::isnan(a[i].real) &&
            std::fabs(a[i].real - b[i].real) > tolerance * (1 + std::fabs(b[i].real)))
          return false;
    }
  }
  return true;
}

// Whether a PostScript interpreter gives the same stack. Where it does
// not, the rule of this library holds and `why` says what PostScript does.
enum Oracle { kSame, kDiffers };

// The defaults let a row of two strings mean that PostScript agrees and the program completes. For
// a program that stops early, `stack` is what stood before the failing operator.
struct OperatorCase {
  const char* program;
  const char* stack;  // bottom first
  Oracle oracle = kSame;
  const char* why = "";
  Status status = DPDF_PSProgram::psCompleted;
};

// A row's index is also its tag in the Ghostscript script. Some rows pin an edge:
// 0.49999999999999994 round must give 0, though adding 0.5 in double precision yields exactly 1.
// In { true { pop 7 } if 8 } the if consumes true, pop finds nothing, and the stop ends the whole
// program, so neither 7 nor 8 is pushed.
const OperatorCase kOperatorCases[] = {
    // Arithmetic: integers stay integers and wrap in 32 bits.
    {"{ 1 2 add }", "3"},
    {"{ 1 2.5 add }", "3.5"},
    {"{ 2147483647 1 add }", "-2147483648", kDiffers, "integers do not wrap at 32 bits"},
    {"{ 5 7 sub }", "-2"},
    {"{ -2147483648 1 sub }", "2147483647", kDiffers, "integers do not wrap at 32 bits"},
    {"{ 6 7 mul }", "42"},
    {"{ 1.5 2 mul }", "3.0"},
    {"{ 65536 65536 mul }", "0", kDiffers, "integers do not wrap at 32 bits"},
    {"{ 7 2 div }", "3.5"},
    {"{ 6 2 div }", "3.0"},
    {"{ 7 2 idiv }", "3"},
    {"{ -7 2 idiv }", "-3"},
    {"{ 7.5 2 idiv }", "7.5", kDiffers, "idiv of a real is a typecheck error"},
    {"{ 7 0 idiv }", "7", kDiffers, "a zero divisor is an undefinedresult error"},
    {"{ -2147483648 -1 idiv }", "-2147483648", kDiffers, "integers do not wrap at 32 bits"},
    {"{ -7 2 mod }", "-1"},
    {"{ 7 -2 mod }", "1"},
    {"{ 7.9 2 mod }", "1", kDiffers, "mod of a real is a typecheck error"},
    {"{ 7 0 mod }", "7", kDiffers, "a zero divisor is an undefinedresult error"},
    {"{ -2147483648 -1 mod }", "0"},
    {"{ 3 neg }", "-3"},
    {"{ 2.5 neg }", "-2.5"},
    {"{ -2147483648 neg }", "-2147483648", kDiffers, "integers do not wrap at 32 bits"},
    {"{ -3 abs }", "3"},
    {"{ -2.5 abs }", "2.5"},
    {"{ true abs }", "true", kDiffers, "abs of a boolean is a typecheck error"},
    // Angles in degrees, atan in [0, 360).
    {"{ -1 0 atan }", "270.0"},
    {"{ 1 0 atan }", "90.0"},
    {"{ 0 1 atan }", "0.0"},
    {"{ 4 4 atan }", "45.0"},
    {"{ 0 -1 atan }", "180.0"},
    {"{ -1 1 atan }", "315.0"},
    {"{ 0 0 atan }", "0.0", kDiffers, "atan of (0, 0) is an undefinedresult error"},
    {"{ 90 sin }", "1.0"},
    {"{ 30 sin }", "0.5"},
    {"{ 180 sin }", "0.0"},
    {"{ -90 sin }", "-1.0"},
    {"{ 450 sin }", "1.0"},
    {"{ 180 cos }", "-1.0"},
    {"{ 90 cos }", "0.0"},
    {"{ 360 cos }", "1.0"},
    {"{ 60 cos }", "0.5"},
    {"{ 2 10 exp }", "1024.0"},
    {"{ 4 0.5 exp }", "2.0"},
    {"{ 2 -1 exp }", "0.5"},
    {"{ 10 ln }", "2.30258509"},
    {"{ 100 log }", "2.0"},
    {"{ 16 sqrt }", "4.0"},
    {"{ 2 sqrt }", "1.41421356"},
    // Rounding: reals give reals, integers stay.
    {"{ 2.3 ceiling }", "3.0"},
    {"{ -2.3 ceiling }", "-2.0"},
    {"{ 2 ceiling }", "2"},
    {"{ 2.7 truncate }", "2.0"},
    {"{ -2.7 truncate }", "-2.0"},
    {"{ 3 truncate }", "3"},
    {"{ 2.5 round }", "3.0"},
    {"{ -2.5 round }", "-2.0"},
    {"{ -2.6 round }", "-3.0"},
    {"{ 2.4999 round }", "2.0"},
    {"{ 5 round }", "5"},
    {"{ 0.49999999999999994 round }", "0.0", kDiffers,
     "reals are single precision there, so the input is 0.5"},
    {"{ 2.7 floor }", "2.0"},
    {"{ -2.3 floor }", "-3.0"},
    {"{ 2 floor }", "2.0", kDiffers, "floor of an integer stays an integer"},
    {"{ 2.7 cvi }", "2"},
    {"{ -2.7 cvi }", "-2"},
    {"{ 10000000000.0 cvi }", "2147483647", kDiffers, "a real out of range is a rangecheck error"},
    {"{ true cvi }", "1", kDiffers, "cvi of a boolean is a typecheck error"},
    {"{ 3 cvr }", "3.0"},
    // Comparisons of numbers.
    {"{ 1 1.0 eq }", "true"},
    {"{ 1 2 eq }", "false"},
    {"{ 1 2 ne }", "true"},
    {"{ 2 1 gt }", "true"},
    {"{ 1.5 2 gt }", "false"},
    {"{ 1 1 ge }", "true"},
    {"{ 1 2 lt }", "true"},
    {"{ 2 2 le }", "true"},
    {"{ true true eq }", "true"},
    {"{ true 1 eq }", "true", kDiffers, "a boolean never equals a number"},
    // Booleans and bits.
    {"{ 12 10 and }", "8"},
    {"{ true false and }", "false"},
    {"{ true true and }", "true"},
    {"{ 12 10 or }", "14"},
    {"{ false true or }", "true"},
    {"{ 12 10 xor }", "6"},
    {"{ true true xor }", "false"},
    {"{ 5 not }", "-6"},
    {"{ true not }", "false"},
    {"{ 2.5 not }", "2.5", kDiffers, "not of a real is a typecheck error"},
    {"{ 1 true or }", "1", kDiffers, "mixed kinds are a typecheck error"},
    {"{ 1.5 2 and }", "1.5", kDiffers, "and of a real is a typecheck error"},
    {"{ 1 4 bitshift }", "16"},
    {"{ 16 -2 bitshift }", "4"},
    {"{ -16 -2 bitshift }", "-4"},
    {"{ 1 31 bitshift }", "-2147483648", kDiffers, "integers are wider than 32 bits"},
    {"{ 1 32 bitshift }", "0", kDiffers, "integers are wider than 32 bits"},
    {"{ 1 30 bitshift }", "1073741824"},
    {"{ -1 -40 bitshift }", "-1"},
    {"{ 5.9 1 bitshift }", "10", kDiffers, "bitshift of a real is a typecheck error"},
    {"{ true false }", "true false"},
    // Stack operators.
    {"{ 1 2 pop }", "1"},
    {"{ 1 2 exch }", "2 1"},
    {"{ 1 dup }", "1 1"},
    {"{ 1 2 3 2 copy }", "1 2 3 2 3"},
    {"{ 1 2 0 copy }", "1 2"},
    {"{ 1 2 -1 copy }", "1 2", kDiffers, "a negative count is a rangecheck error"},
    {"{ 1 2 3 1 index }", "1 2 3 2"},
    {"{ 1 2 3 0 index }", "1 2 3 3"},
    {"{ 1 2 3 3 1 roll }", "3 1 2"},
    {"{ 1 2 3 3 -1 roll }", "2 3 1"},
    {"{ 1 2 3 3 0 roll }", "1 2 3"},
    {"{ 1 2 3 3 4 roll }", "3 1 2"},
    {"{ 1 2 3 2 1 roll }", "1 3 2"},
    {"{ 1 2 3 4 4 -6 roll }", "3 4 1 2"},
    {"{ 1 2 3 0 1 roll }", "1 2 3"},
    {"{ 1 2 3 -2 1 roll }", "1 2 3", kDiffers, "a negative count is a rangecheck error"},
    // Conditionals take the blocks written before them.
    {"{ true { 1 } if }", "1"},
    {"{ false { 1 } if }", ""},
    {"{ 0.7 0.5 gt { 1 } { 0 } ifelse }", "1"},
    {"{ 0.2 0.5 gt { 1 } { 0 } ifelse }", "0"},
    {"{ 1 2 lt { 3 4 gt { 5 } { 6 } ifelse } if }", "6"},
    {"{ 1 { 2 } { 3 } ifelse }", "2", kDiffers, "the condition must be a boolean"},
    {"{ 0.0 { 2 } { 3 } ifelse }", "3", kDiffers, "the condition must be a boolean"},
    {"{ true { 1 } { 2 } if }", "2", kDiffers, "blocks are values; if finds a block as condition"},
    {"{ { 1 } 2 3 lt if }", "1", kDiffers, "if finds the boolean under the block"},
    // Too few operands: the program stops before the operator.
    {"{ add }", "", kDiffers, "stackunderflow", DPDF_PSProgram::psUnderflow},
    {"{ 1 add 5 }", "1", kDiffers, "stackunderflow", DPDF_PSProgram::psUnderflow},
    {"{ 1 2 3 5 index }", "1 2 3 5", kDiffers, "rangecheck", DPDF_PSProgram::psUnderflow},
    {"{ 1 2 5 1 roll }", "1 2 5 1", kDiffers, "rangecheck", DPDF_PSProgram::psUnderflow},
    {"{ 1 2 3 copy }", "1 2 3", kDiffers, "rangecheck", DPDF_PSProgram::psUnderflow},
    {"{ true { pop 7 } if 8 }", "", kDiffers, "stackunderflow", DPDF_PSProgram::psUnderflow},
    {"{ { 1 } if }", "", kDiffers, "stackunderflow", DPDF_PSProgram::psUnderflow},
};

TEST(PSProgram, EveryOperatorLeavesTheExpectedStack) {
  for (const OperatorCase& c : kOperatorCases) {
    SCOPED_TRACE(c.program);
    Outcome o = RunProgram(c.program);
    ASSERT_EQ(o.compiled, 0);
    EXPECT_EQ(o.status, c.status);
    // The 1e-8 below covers expected values written with nine digits: ln 10 is 2.302585093 and the
    // row says 2.30258509, a gap of 3e-9 against a margin of 3.3e-8.
    std::vector<DPDF_PSValue> want = ParseStack(c.stack);
    EXPECT_TRUE(SameStack(o.stack, want, 1e-8)) << "got " << Show(o.stack) << ", want " << c.stack;
  }
}

// Runs PostScript text through Ghostscript (read from its standard input);
// false when it cannot be run.
bool RunGhostscript(const std::string& script, std::string& out) {
  int toGs[2], fromGs[2];
  if (pipe(toGs) != 0) return false;
  if (pipe(fromGs) != 0) {
    close(toGs[0]);
    close(toGs[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toGs[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromGs[1], 1);
  // The child must not keep the write end of its own input, or it would never see end of file
  // there.
  posix_spawn_file_actions_addclose(&actions, toGs[1]);
  posix_spawn_file_actions_addclose(&actions, fromGs[0]);
  char* argv[] = {(char*)"gs",        (char*)"-q",      (char*)"-dNODISPLAY", (char*)"-dBATCH",
                  (char*)"-dNOPAUSE", (char*)"-dSAFER", (char*)"-",           nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "gs", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Drop the parent's copies of the child's ends. While fromGs[1] stayed open here, the read loop
  // below would never reach end of file.
  close(toGs[0]);
  close(fromGs[1]);
  if (rc != 0) {
    close(toGs[1]);
    close(fromGs[0]);
    return false;
  }
  // The script is far smaller than a pipe's buffer, so writing it all
  // before reading cannot block on Ghostscript's output.
  const char* p = script.data();
  size_t left = script.size();
  while (left > 0) {
    ssize_t w = write(toGs[1], p, left);
    if (w <= 0) break;
    p += w;
    left -= (size_t)w;
  }
  // End of input is what makes gs finish, so this close has to come before the loop that reads
  // until gs closes its output.
  close(toGs[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fromGs[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fromGs[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// The Ghostscript stacks of every case (bottom first), or "!" when it
// raised an error.
bool GhostscriptStacks(std::vector<std::string>& stacks) {
  std::string script;
  const size_t n = sizeof(kOperatorCases) / sizeof(kOperatorCases[0]);
  // A calculator program in braces is also a PostScript procedure, so the same text serves both
  // sides. Each row prints its tag, such as #0, then a #! line if the procedure raised an error,
  // then its stack; clear keeps leftovers out of the next row.
  for (size_t i = 0; i < n; ++i)
    script += "(#" + std::to_string(i) + ") = " + kOperatorCases[i].program +
              " stopped { (#!) = } if pstack clear\n";
  std::string out;
  if (!RunGhostscript(script, out)) return false;
  stacks.assign(n, "");
  std::vector<std::vector<std::string>> lines(n);
  std::istringstream in(out);
  std::string line;
  long current = -1;
  bool failed = false;
  while (std::getline(in, line)) {
    if (line.size() > 1 && line[0] == '#') {
      if (line == "#!") {
        // The error mark follows the tag of its own row, so it is only noted here; the next tag,
        // or the end of the output for the last row, writes it to `stacks`.
        failed = true;
        continue;
      }
      if (current >= 0 && failed) stacks[current] = "!";
      current = std::strtol(line.c_str() + 1, nullptr, 10);
      failed = false;
      continue;
    }
    if (current >= 0 && (size_t)current < n) lines[current].insert(lines[current].begin(), line);
  }
  if (current >= 0 && failed) stacks[current] = "!";
  for (size_t i = 0; i < n; ++i) {
    if (stacks[i] == "!") continue;
    for (const std::string& l : lines[i]) stacks[i] += (stacks[i].empty() ? "" : " ") + l;
  }
  return true;
}

TEST(PSProgram, AgreesWithGhostscriptWhereTheRulesMeet) {
  std::vector<std::string> gs;
  if (!GhostscriptStacks(gs)) GTEST_SKIP() << "Ghostscript (gs) is not installed or failed to run";
  for (size_t i = 0; i < gs.size(); ++i) {
    const OperatorCase& c = kOperatorCases[i];
    SCOPED_TRACE(c.program);
    Outcome o = RunProgram(c.program);
    // Ghostscript computes reals in single precision.
    bool same = gs[i] != "!" && SameStack(o.stack, ParseStack(gs[i]), 2e-6);
    // A kDiffers row is checked as strictly as a kSame one: it fails when gs gives the same stack,
    // and an error in gs counts as a difference.
    if (c.oracle == kSame) {
      EXPECT_TRUE(same) << "Ghostscript: " << gs[i] << ", here: " << Show(o.stack);
    } else {
      EXPECT_FALSE(same) << "expected PostScript to differ here (" << c.why << ")";
    }
  }
}

TEST(PSProgram, CompileFailures) {
  // An if or ifelse takes blocks still pending at its level, even with other elements between: in
  // { { 1 } 2 { 3 } if if if } the first if takes { 3 }, the second { 1 }, and the third finds
  // none. Add fails because operator names are case-sensitive.
  struct Case {
    std::string program;
    DResult code;
  } cases[] = {
      {"", oc::kTokenError},
      {"   ", oc::kTokenError},
      {"1 2 add", oc::kInvalidPSOperator},
      {"} {", oc::kInvalidPSOperator},
      {"{ 1 2 foo }", oc::kInvalidPSOperator},
      {"{ 1 2 Add }", oc::kInvalidPSOperator},
      {"{ 1 2 add", oc::kTokenError},
      {"{ 1 { 2 }", oc::kTokenError},
      {"{ if }", oc::kInvalidPSOperator},
      {"{ 0.5 gt { 1 } ifelse }", oc::kInvalidPSOperator},
      {"{ { 1 } 2 { 3 } if if if }", oc::kInvalidPSOperator},
      // Blocks belong to the level they are written in.
      {"{ { 1 } { true if } }", oc::kInvalidPSOperator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(RunProgram(c.program).compiled, c.code);
  }
}

// The text after the closing brace would itself fail to compile, foo being an unknown word, so
// success shows that reading stopped in time.
TEST(PSProgram, CompilationStopsAtTheOutermostBrace) {
  Outcome o = RunProgram("{ 1 2 add } 3 foo {");
  ASSERT_EQ(o.compiled, 0);
  EXPECT_EQ(Show(o.stack), "3");
  // Blocks that no operator takes are dropped.
  o = RunProgram("{ { 1 } { 2 } 5 }");
  ASSERT_EQ(o.compiled, 0);
  EXPECT_EQ(Show(o.stack), "5");
}

TEST(PSProgram, NestingIsBoundedAndDeepProgramsFailCleanly) {
  const uint32_t limit = ostrel_limit::kMaxPostScriptNesting;
  // Builds `levels` nested blocks. For 2 it gives { true { true 7 } if }: each if consumes the
  // true of the level around it, so at any depth only the innermost true and the 7 remain.
  auto nested = [](uint32_t levels) {
    std::string s = "{ true ";
    for (uint32_t i = 1; i < levels; ++i) s += "{ true ";
    s += "7 ";
    for (uint32_t i = 1; i < levels; ++i) s += "} if ";
    return s + "}";
  };
  Outcome o = RunProgram(nested(limit));
  ASSERT_EQ(o.compiled, 0);
  EXPECT_EQ(Show(o.stack), "true 7");
  EXPECT_EQ(RunProgram(nested(limit + 1)).compiled, oc::kInvalidObjectStructure);
  // The braces are balanced, so the depth alone is at fault; the compiler has to refuse at the
  // limit instead of descending 100000 levels.
  EXPECT_EQ(RunProgram(std::string(100000, '{') + std::string(100000, '}')).compiled,
            oc::kInvalidObjectStructure);
}

TEST(PSProgram, LongProgramsAndDeepStacksAreBounded) {
  // A million pushes are past the node limit.
  std::string pushes = "{";
  for (int i = 0; i < 1000000; ++i) pushes += " 1";
  EXPECT_EQ(RunProgram(pushes + " }").compiled, oc::kInvalidObjectStructure);

  // 200 pushes compile; the stack stops at 128 entries.
  std::string deep = "{";
  // Pushes 0 to 199. The values 0 to 127 fill the stack and the push of 128 stops the program,
  // which is why the top must be 127.
  for (int i = 0; i < 200; ++i) deep += " " + std::to_string(i);
  Outcome o = RunProgram(deep + " }");
  ASSERT_EQ(o.compiled, 0);
  EXPECT_EQ(o.status, DPDF_PSProgram::psOverflow);
  ASSERT_EQ(o.stack.size(), kPSStackEntries);
  EXPECT_EQ(o.stack.back().integer, 127);

  // Operators that grow the stack stop at the same bound.
  for (const char* grow : {" dup", " 0 index", " true", " 2 copy"}) {
    SCOPED_TRACE(grow);
    // Two entries to start with, as 2 copy needs them. Each repeat adds at least one entry, so 200
    // of them would pass 128 whatever the operator.
    std::string p = "{ 1 1";
    for (int i = 0; i < 200; ++i) p += grow;
    o = RunProgram(p + " }");
    ASSERT_EQ(o.compiled, 0);
    EXPECT_EQ(o.status, DPDF_PSProgram::psOverflow);
    EXPECT_LE(o.stack.size(), kPSStackEntries);
  }
  o = RunProgram("{ 1 2 3 100 copy }");
  EXPECT_EQ(o.status, DPDF_PSProgram::psUnderflow);
  o = RunProgram("{ 1 2147483647 copy }");
  EXPECT_EQ(o.status, DPDF_PSProgram::psUnderflow);
  // The most negative amount has no positive 32-bit counterpart, so it cannot simply be negated.
  // Modulo 3 it equals a roll by 1.
  o = RunProgram("{ 1 2 3 3 -2147483648 roll }");
  EXPECT_EQ(Show(o.stack), "3 1 2");  // 2^31 mod 3 = 2 entries from the bottom to the top
}

TEST(PSProgram, FailedAllocationsLeaveNothingBehind) {
  const std::string text = "{ 1 2 add { 3 } { 4 { 5 } if } ifelse dup mul 7 2 idiv }";
  auto io = Bytes(text);
  // Makes the nth allocation fail for n = 1, 2, 3 and so on, with a fresh lexer and program each
  // round, so failures also land inside nested blocks. The loop ends when a compile succeeds with
  // fewer than n allocations.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    Type4funcParser lexer;
    lexer.SetIO(io.get(), 0, 0);
    DPDF_PSProgram program;
    MKFailAllocationAt(n);
    DResult r = program.Compile(lexer);
    uint64_t used = MKAllocationCount();
    MKFailAllocationAt(0);
    if (r == 0 && used < n) break;  // no allocation failed
    if (r == 0) continue;           // a failure the code worked around
    // Running out of memory is reported either as kOutOfMemory or as a code whose upper 16 bits
    // equal kStringAllocBase, the low 16 bits being free to vary.
    ASSERT_TRUE(r == oc::kOutOfMemory ||
                ((uint32_t)r & 0xFFFF0000u) == (uint32_t)oc::kStringAllocBase)
        << std::hex << r;
    EXPECT_EQ(program.body.count, 0u);
  }
}

}  // namespace

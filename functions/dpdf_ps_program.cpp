/*
 * Compiles the text of a PostScript calculator function into a tree of nodes and runs that tree on
 * a stack supplied by the caller. Compile lets Compiler read elements from the lexer, with one
 * recursive Block call per brace pair, and the finished tree is owned by body. Execute has Machine
 * walk the tree and change the stack in place, without changing the program. A run ends early at
 * the first stack underflow or overflow, and the entries present at that moment remain for the
 * caller.
 */
#include "functions/dpdf_ps_program.h"

#include <algorithm>
#include <cmath>

#include "functions/function_limits.h"

namespace {

using Value = DPDF_PSValue;

// ---- Building ---------------------------------------------------------------

void FreeBlock(DPDF_PSBlock& b) {
  // Nested blocks go first, since their pointers are stored in the node array freed below. Other
  // node kinds own no blocks. The block is left empty, so freeing it again does nothing.
  for (uint32_t i = 0; i < b.count; ++i) {
    DPDF_PSNode& n = b.nodes[i];
    if (n.kind == psnIf || n.kind == psnIfElse) FreeBlock(n.blocks[0]);
    if (n.kind == psnIfElse) FreeBlock(n.blocks[1]);
  }
  if (b.nodes) MKfree(b.nodes);
  b.nodes = nullptr;
  b.count = 0;
}

constexpr DPDF_PSBlock kEmptyBlock = {nullptr, 0};

// A growing array of T on the runtime allocator.
template <typename T>
struct Growing {
  // Items are moved as raw bytes, so T must be trivially copyable. There is no destructor: the
  // owner has to call Free or hand the array on.
  T* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  DResult Append(const T& v) {
    if (count == capacity) {
      uint32_t cap = capacity ? capacity * 2 : 8;
      // Capacity goes 8, 16, 32 and so on. If resizing fails, a new array is allocated and the old
      // one copied and freed. If that fails too, items and count are unchanged, so the caller can
      // still release them.
      void* p = items ? MKreallocI(items, (size_t)cap * sizeof(T), 0) : nullptr;
      if (!p) {
        p = MKallocI((size_t)cap * sizeof(T), 255);
        if (!p) return ostrel_code::kOutOfMemory;
        if (items) {
          mki_CopyMemory(p, items, (size_t)count * sizeof(T));
          MKfree(items);
        }
      }
      items = static_cast<T*>(p);
      capacity = cap;
    }
    items[count++] = v;
    return 0;
  }
  // Does not check for an empty array, so the caller tests count first.
  T Pop() { return items[--count]; }
  void Free() {
    if (items) MKfree(items);
    items = nullptr;
    count = capacity = 0;
  }
};

class Compiler {
 public:
  explicit Compiler(Type4funcParser& lexer) : lexer_(lexer) {}

  // Reads the elements after an opening brace up to its closing brace.
  DResult Block(DPDF_PSBlock& out, uint32_t depth) {
    Growing<DPDF_PSNode> nodes;
    Growing<DPDF_PSBlock> pending;
    DResult r = Fill(nodes, pending, depth);
    // Blocks that no if or ifelse has taken are dropped, after success as well as failure: { 1 { 2
    // } } compiles to the push of 1 alone.
    for (uint32_t i = 0; i < pending.count; ++i) FreeBlock(pending.items[i]);
    pending.Free();
    if (r < 0) {
      DPDF_PSBlock partial = {nodes.items, nodes.count};
      FreeBlock(partial);
      return r;
    }
    out = {nodes.items, nodes.count};
    return 0;
  }

 private:
  // The count runs over the whole program, and a nested brace pair adds one of its own: { dup { 1
  // } if } counts 4.
  DResult Count() {
    return ++nodes_ > ostrel_limit::kMaxPostScriptNodes ? ostrel_code::kInvalidObjectStructure : 0;
  }

  DResult Fill(Growing<DPDF_PSNode>& nodes, Growing<DPDF_PSBlock>& pending, uint32_t depth) {
    for (;;) {
      if (DResult r = lexer_.GetNextElement(); r < 0) return r;
      DPDF_PSNode n{};
      uint32_t e = lexer_.element;
      switch (e) {
        case pseUnknown:
          return ostrel_code::kInvalidPSOperator;
        case pseCloseBrace:
          return 0;
        case pseOpenBrace: {
          // Checked before descending, which also bounds the recursion of FreeBlock and
          // Machine::Run over the finished tree.
          if (depth >= ostrel_limit::kMaxPostScriptNesting)
            return ostrel_code::kInvalidObjectStructure;
          if (DResult r = Count(); r < 0) return r;
          DPDF_PSBlock b = kEmptyBlock;
          if (DResult r = Block(b, depth + 1); r < 0) return r;
          if (DResult r = pending.Append(b); r < 0) {
            FreeBlock(b);
            return r;
          }
          continue;
        }
        case pseInteger:
          n.kind = psnPush;
          n.value.kind = psvInteger;
          // Keeps the low 32 bits, so 4294967297 becomes 1.
          n.value.integer = (int32_t)(uint32_t)(uint64_t)lexer_.intValue;
          break;
        case pseReal:
          n.kind = psnPush;
          n.value.kind = psvReal;
          n.value.real = lexer_.realValue;
          break;
        case psIf:
          if (pending.count < 1) return ostrel_code::kInvalidPSOperator;
          n.kind = psnIf;
          n.blocks[0] = pending.Pop();
          break;
        case psIfelse:
          if (pending.count < 2) return ostrel_code::kInvalidPSOperator;
          n.kind = psnIfElse;
          // The block read last is the false branch, so it comes off first; Run takes blocks[0]
          // for true.
          n.blocks[1] = pending.Pop();
          n.blocks[0] = pending.Pop();
          break;
        default:
          if (e < psAbs || e > psRoll) return ostrel_code::kInvalidPSOperator;
          n.kind = psnOperator;
          n.op = e;
          break;
      }
      DResult r = Count();
      if (r >= 0) r = nodes.Append(n);
      // The node did not reach the array, so the blocks it took from pending would have no owner.
      if (r < 0) {
        if (n.kind == psnIf || n.kind == psnIfElse) FreeBlock(n.blocks[0]);
        if (n.kind == psnIfElse) FreeBlock(n.blocks[1]);
        return r;
      }
    }
  }

  Type4funcParser& lexer_;
  uint32_t nodes_ = 0;
};

// ---- Running ----------------------------------------------------------------

inline double Num(const Value& v) {
  switch (v.kind) {
    case psvInteger:
      return v.integer;
    case psvBoolean:
      return v.boolean;
    default:
      return v.real;
  }
}

// NaN gives 0, 3e9 gives INT32_MAX and -2.7 gives -2. The range is tested first because converting
// an out-of-range double to an integer is undefined.
inline int32_t Saturate(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return (int32_t)x;  // truncates toward zero
}

inline int32_t ToInt(const Value& v) {
  switch (v.kind) {
    case psvInteger:
      return v.integer;
    case psvBoolean:
      return v.boolean;
    default:
      return Saturate(v.real);
  }
}

inline bool Truthy(const Value& v) {
  switch (v.kind) {
    case psvInteger:
      return v.integer != 0;
    case psvBoolean:
      return v.boolean == 1;
    default:
      return v.real != 0.0;
  }
}

inline void SetReal(Value& v, double x) {
  v.kind = psvReal;
  v.real = x;
}
inline void SetInt(Value& v, int32_t x) {
  v.kind = psvInteger;
  v.integer = x;
}
inline void SetBool(Value& v, bool b) {
  v.kind = psvBoolean;
  v.boolean = b ? 1 : 0;
}

// Integer arithmetic is done unsigned and converted back, because signed overflow is undefined:
// 2147483647 + 1 gives -2147483648.
inline int32_t Wrap(uint32_t x) { return (int32_t)x; }

constexpr double kPi = 3.14159265358979323846;

// Sine or cosine of an angle in degrees, exact at multiples of 90.
double DegreeTrig(double deg, bool cosine) {
  if (!std::isfinite(deg)) return NAN;
  // fmod keeps the sign of the angle, so -90 stays -90 and the next line makes it 270.
  double r = std::fmod(deg, 360.0);
  if (r < 0) r += 360.0;
  // The sum is brought back below 360: cos 300 becomes the sine of 300 - 270 = 30.
  if (cosine) r = r + 90.0 >= 360.0 ? r - 270.0 : r + 90.0;  // cos x = sin(x + 90)
  if (r == 0.0 || r == 180.0) return 0.0;
  if (r == 90.0) return 1.0;
  if (r == 270.0) return -1.0;
  return std::sin(r * (kPi / 180.0));
}

double Atan(double num, double den) {
  // atan2 gives -180 to 180 degrees; negative angles move up a full turn, so -1 over 0 gives 270.
  double deg = std::atan2(num, den) * (180.0 / kPi);
  if (deg < 0) deg += 360.0;
  // A tiny negative angle would round up to 360 itself.
  if (deg >= 360.0 || deg == 0.0) deg = 0.0;
  return deg;
}

double RoundHalfUp(double x) {
  // Halves go up for negative numbers too: 2.5 gives 3 and -2.5 gives -2, where std::round would
  // give -3.
  double f = std::floor(x);
  return x - f >= 0.5 ? f + 1.0 : f;
}

class Machine {
 public:
  Machine(Value* s, uint32_t depth) : s_(s), d_(depth) {}

  bool Run(const DPDF_PSBlock& b);
  uint32_t depth() const { return d_; }
  DPDF_PSProgram::RunStatus status() const { return status_; }

 private:
  bool Stop(DPDF_PSProgram::RunStatus st) {
    status_ = st;
    return false;
  }
  // The operator families follow the codes' ranges (PSOperatorCode).
  bool Operator(uint32_t op) {
    if (op <= psTruncate) return Arithmetic(op);
    if (op <= psXor) return Logic(op);
    return StackOperator(op);
  }
  bool Arithmetic(uint32_t op);
  bool Unary(uint32_t op);
  bool Binary(uint32_t op);
  bool Logic(uint32_t op);
  bool Relational(uint32_t op);
  bool Bitwise(uint32_t op);
  bool StackOperator(uint32_t op);

  Value* s_;
  uint32_t d_;
  DPDF_PSProgram::RunStatus status_ = DPDF_PSProgram::psCompleted;
};

bool Machine::Run(const DPDF_PSBlock& b) {
  const DPDF_PSNode* n = b.nodes;
  const DPDF_PSNode* end = n + b.count;
  for (; n != end; ++n) {
    switch (n->kind) {
      case psnPush:
        if (d_ >= kPSStackEntries) return Stop(DPDF_PSProgram::psOverflow);
        s_[d_++] = n->value;
        break;
      case psnOperator:
        if (!Operator(n->op)) return false;
        break;
      case psnIf:
        if (d_ < 1) return Stop(DPDF_PSProgram::psUnderflow);
        // The condition is popped before the block runs, so the block sees the stack beneath it. A
        // false result from a nested Run ends the enclosing blocks as well.
        if (Truthy(s_[--d_]) && !Run(n->blocks[0])) return false;
        break;
      case psnIfElse:
        if (d_ < 1) return Stop(DPDF_PSProgram::psUnderflow);
        if (!Run(n->blocks[Truthy(s_[--d_]) ? 0 : 1])) return false;
        break;
    }
  }
  return true;
}

// abs to truncate: numbers in, a number out.
bool Machine::Arithmetic(uint32_t op) {
  switch (op) {
    case psAdd:
    case psAtan:
    case psDiv:
    case psExp:
    case psIdiv:
    case psMod:
    case psMul:
    case psSub:
      return Binary(op);
    default:
      return Unary(op);
  }
}

// One operand, replaced by the result.
bool Machine::Unary(uint32_t op) {
  if (d_ < 1) return Stop(DPDF_PSProgram::psUnderflow);
  Value& x = s_[d_ - 1];
  switch (op) {
    case psAbs:
      // The most negative integer has no positive counterpart and stays as it is.
      if (x.kind == psvInteger && x.integer < 0) x.integer = Wrap(0u - (uint32_t)x.integer);
      else if (x.kind == psvReal) x.real = std::fabs(x.real);
      break;
    case psNeg:
      if (x.kind == psvInteger) x.integer = Wrap(0u - (uint32_t)x.integer);
      else SetReal(x, -Num(x));
      break;
    case psCeiling:
      if (x.kind == psvReal) x.real = std::ceil(x.real);
      break;
    case psTruncate:
      if (x.kind == psvReal) x.real = std::trunc(x.real);
      break;
    case psRound:
      if (x.kind == psvReal) x.real = RoundHalfUp(x.real);
      break;
    case psFloor:
      SetReal(x, std::floor(Num(x)));
      break;
    case psCvi:
      SetInt(x, ToInt(x));
      break;
    case psCvr:
      SetReal(x, Num(x));
      break;
    case psSin:
      SetReal(x, DegreeTrig(Num(x), false));
      break;
    case psCos:
      SetReal(x, DegreeTrig(Num(x), true));
      break;
    case psLn:
      // Zero or a negative operand is not an error here: the result is minus infinity or NaN and
      // the run goes on.
      SetReal(x, std::log(Num(x)));
      break;
    case psLog:
      SetReal(x, std::log10(Num(x)));
      break;
    case psSqrt:
      SetReal(x, std::sqrt(Num(x)));
      break;
  }
  return true;
}

// Two operands, a the deeper and b the top; a is replaced by the result.
bool Machine::Binary(uint32_t op) {
  if (d_ < 2) return Stop(DPDF_PSProgram::psUnderflow);
  Value& a = s_[d_ - 2];
  const Value& b = s_[d_ - 1];
  // Add, sub and mul stay integer for two integers: 1 2 add gives integer 3, and 1 2.0 add gives
  // real 3.
  const bool ints = a.kind == psvInteger && b.kind == psvInteger;
  switch (op) {
    case psAdd:
      if (ints) a.integer = Wrap((uint32_t)a.integer + (uint32_t)b.integer);
      else SetReal(a, Num(a) + Num(b));
      break;
    case psSub:
      if (ints) a.integer = Wrap((uint32_t)a.integer - (uint32_t)b.integer);
      else SetReal(a, Num(a) - Num(b));
      break;
    case psMul:
      if (ints) a.integer = Wrap((uint32_t)a.integer * (uint32_t)b.integer);
      else SetReal(a, Num(a) * Num(b));
      break;
    case psDiv:
      SetReal(a, Num(a) / Num(b));
      break;
    case psIdiv:
      // With a real or boolean operand, or a zero divisor, a keeps its value and b is still
      // popped. INT32_MIN / -1 is set apart because the quotient does not fit.
      if (ints && b.integer != 0)
        a.integer = (a.integer == INT32_MIN && b.integer == -1) ? INT32_MIN : a.integer / b.integer;
      break;
    case psMod: {
      int32_t y = ToInt(b);
      if (y == 0) break;
      int32_t x = ToInt(a);
      // A divisor of -1 is answered directly, as INT32_MIN % -1 is undefined. The sign follows a:
      // -7 3 mod gives -1.
      SetInt(a, y == -1 ? 0 : x % y);
      break;
    }
    case psAtan:
      SetReal(a, Atan(Num(a), Num(b)));
      break;
    case psExp:
      SetReal(a, std::pow(Num(a), Num(b)));
      break;
  }
  --d_;
  return true;
}

// and to xor: comparisons, booleans and bits.
bool Machine::Logic(uint32_t op) {
  switch (op) {
    case psTrue:
    case psFalse:
      if (d_ >= kPSStackEntries) return Stop(DPDF_PSProgram::psOverflow);
      SetBool(s_[d_++], op == psTrue);
      return true;
    case psNot: {
      if (d_ < 1) return Stop(DPDF_PSProgram::psUnderflow);
      Value& x = s_[d_ - 1];
      if (x.kind == psvInteger) x.integer = ~x.integer;
      else if (x.kind == psvBoolean) x.boolean ^= 1;
      return true;
    }
    case psEq:
    case psNe:
    case psGt:
    case psGe:
    case psLt:
    case psLe:
      return Relational(op);
    default:
      return Bitwise(op);
  }
}

// Two numbers in, a boolean out.
bool Machine::Relational(uint32_t op) {
  if (d_ < 2) return Stop(DPDF_PSProgram::psUnderflow);
  Value& a = s_[d_ - 2];
  const double x = Num(a), y = Num(s_[d_ - 1]);
  switch (op) {
    case psEq:
      SetBool(a, x == y);
      break;
    case psNe:
      SetBool(a, x != y);
      break;
    case psGt:
      SetBool(a, x > y);
      break;
    case psGe:
      SetBool(a, x >= y);
      break;
    case psLt:
      SetBool(a, x < y);
      break;
    case psLe:
      SetBool(a, x <= y);
      break;
  }
  --d_;
  return true;
}

// and, or, xor and bitshift: two operands, a replaced by the result.
bool Machine::Bitwise(uint32_t op) {
  if (d_ < 2) return Stop(DPDF_PSProgram::psUnderflow);
  Value& a = s_[d_ - 2];
  const Value& b = s_[d_ - 1];
  const bool ints = a.kind == psvInteger && b.kind == psvInteger;
  // With mixed kinds or reals, and, or and xor leave a as it was and drop b.
  const bool bools = a.kind == psvBoolean && b.kind == psvBoolean;
  switch (op) {
    case psAnd:
      if (ints) a.integer &= b.integer;
      else if (bools) a.boolean &= b.boolean;
      break;
    case psOr:
      if (ints) a.integer |= b.integer;
      else if (bools) a.boolean |= b.boolean;
      break;
    case psXor:
      if (ints) a.integer ^= b.integer;
      else if (bools) a.boolean ^= b.boolean;
      break;
    case psBitshift: {
      int32_t x = ToInt(a);
      int32_t sh = ToInt(b);
      int32_t r;
      // Positive counts shift left and negative ones right, keeping the sign: -8 -1 bitshift gives
      // -4. Counts of 32 or more either way are handled apart, since C++ does not define such
      // shifts.
      if (sh > 0) r = sh >= 32 ? 0 : Wrap((uint32_t)x << sh);
      else if (sh <= -32) r = x < 0 ? -1 : 0;
      else r = x >> -sh;
      SetInt(a, r);
      break;
    }
  }
  --d_;
  return true;
}

// copy to roll: the stack itself.
bool Machine::StackOperator(uint32_t op) {
  using P = DPDF_PSProgram;
  switch (op) {
    case psPop:
      if (d_ < 1) return Stop(P::psUnderflow);
      --d_;
      return true;
    case psDup:
      if (d_ < 1) return Stop(P::psUnderflow);
      if (d_ >= kPSStackEntries) return Stop(P::psOverflow);
      s_[d_] = s_[d_ - 1];
      ++d_;
      return true;
    case psExch: {
      if (d_ < 2) return Stop(P::psUnderflow);
      Value t = s_[d_ - 2];
      s_[d_ - 2] = s_[d_ - 1];
      s_[d_ - 1] = t;
      return true;
    }
    case psCopy: {
      if (d_ < 1) return Stop(P::psUnderflow);
      int32_t n = std::max(ToInt(s_[d_ - 1]), 0);
      uint32_t below = d_ - 1;
      if ((uint32_t)n > below) return Stop(P::psUnderflow);
      // The count entry is overwritten by the first copy, so it takes no room. With a b c 2, below
      // is 3 and the result is a b c b c.
      if (below + (uint32_t)n > kPSStackEntries) return Stop(P::psOverflow);
      d_ = below;
      for (int32_t i = 0; i < n; ++i) s_[d_ + i] = s_[d_ - n + i];
      d_ += n;
      return true;
    }
    case psIndex: {
      if (d_ < 1) return Stop(P::psUnderflow);
      int32_t n = std::max(ToInt(s_[d_ - 1]), 0);
      // The count itself is not a candidate, so n must be below d_ - 1. With a b c 1, the 1 is
      // replaced by b.
      if ((uint32_t)n >= d_ - 1) return Stop(P::psUnderflow);
      s_[d_ - 1] = s_[d_ - 2 - n];
      return true;
    }
    case psRoll: {
      if (d_ < 2) return Stop(P::psUnderflow);
      int32_t j = ToInt(s_[d_ - 1]);
      int32_t n = ToInt(s_[d_ - 2]);
      uint32_t below = d_ - 2;
      // Decided before the underflow check, so with j zero even an n larger than the stack just
      // drops the two operands.
      if (j == 0 || n < 1) {
        d_ = below;
        return true;
      }
      if ((uint32_t)n > below) return Stop(P::psUnderflow);
      d_ = below;
      // Brings j into 0 to n - 1, negative values included. For a b c 3 1, k is 1 and the result
      // is c a b; with j -1, k is 2 and the result is b c a.
      int64_t k = ((int64_t)j % n + n) % n;  // entries moved from the top to the bottom
      Value* first = s_ + d_ - n;
      std::rotate(first, first + (n - k), s_ + d_);
      return true;
    }
    default:
      return true;  // not an operator node; the compiler makes none
  }
}

}  // namespace

DPDF_PSProgram::DPDF_PSProgram() : body(kEmptyBlock) {}

DPDF_PSProgram::~DPDF_PSProgram() { Clear(); }

void DPDF_PSProgram::Clear() { FreeBlock(body); }

DResult DPDF_PSProgram::Compile(Type4funcParser& lexer) {
  // The earlier program goes first, and Block fills body on success alone, so a failed compile
  // leaves an empty program.
  Clear();
  if (DResult r = lexer.GetNextElement(); r < 0) return r;
  if (lexer.element != pseOpenBrace) return ostrel_code::kInvalidPSOperator;
  Compiler c(lexer);
  // Reading stops at the matching closing brace, so text after it is not looked at.
  return c.Block(body, 1);
}

uint32_t DPDF_PSProgram::Execute(DPDF_PSValue* stack, uint32_t depth, RunStatus* status) const {
  // The array must have room for kPSStackEntries values whatever depth is, because the program may
  // push up to that many. A larger depth is cut to it.
  Machine m(stack, depth < kPSStackEntries ? depth : kPSStackEntries);
  m.Run(body);
  // The returned depth is valid after an early stop too; a caller that passes null for status
  // cannot tell the two apart.
  if (status) *status = m.status();
  return m.depth();
}

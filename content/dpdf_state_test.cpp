// The graphics-state family: matrix products, dash patterns, colours set up
// from the device spaces, flag words, inheritance and comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "content/dpdf_state.h"
#include "objects/dpdf_document.h"

namespace {

// A fatal ASSERT returns from the test body at once; the destructor still runs then and disarms
// the injector, so an armed failure can't reach the next test.
struct FaultOff {
  ~FaultOff() { MKFailAllocationAt(0); }
};

// Gives the entries in the order Set takes them, so one EXPECT_EQ compares a whole matrix exactly
// and prints all six numbers on a mismatch.
std::vector<double> Six(const DPDF_Matrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

// Every flagged field of a state part set to a value that differs from the
// defaults and from every other field.
void FillGraphic(DPDF_GraphicState& g, double base) {
  // Each field gets base plus its own offset, so a value read from the wrong field shows up. With
  // base 500 the lengths are 501 to 503, the phase 504, the matrix 505 to 510 and pair2[1] 524.
  // The flag word is left alone; callers set it themselves.
  const double lengths[] = {base + 1, base + 2, base + 3};
  g.dash.Set(lengths, 3, base + 4);
  g.ctm.Set(base + 5, base + 6, base + 7, base + 8, base + 9, base + 10);
  g.int1 = (uint32_t)base + 11;
  g.int2 = (uint32_t)base + 12;
  g.miterLimit = base + 13;
  g.number4 = base + 14;
  g.int6 = (uint32_t)base + 15;
  g.number7 = base + 16;
  g.int8 = (uint32_t)base + 17;
  g.number9 = base + 18;
  g.number10 = base + 19;
  g.int11 = (uint32_t)base + 20;
  g.pair1[0] = base + 21;
  g.pair1[1] = base + 22;
  g.pair2[0] = base + 23;
  g.pair2[1] = base + 24;
}

// Same scheme as FillGraphic, with offsets 1 to 15. Only the first entry of each matrix varies;
// the others keep their identity values, so a test can later change e or f by hand from a known 0.
void FillText(DPDF_TextState& t, double base) {
  t.charSpacing = base + 1;
  t.wordSpacing = base + 2;
  t.horizScaling = base + 3;
  t.leading = base + 4;
  t.fontSize = base + 5;
  t.font = (uint32_t)base + 6;
  t.renderMode = (uint32_t)base + 7;
  t.rise = base + 8;
  t.knockout = (uint32_t)base + 9;
  t.pair1[0] = base + 10;
  t.pair1[1] = base + 11;
  t.pair2[0] = base + 12;
  t.pair2[1] = base + 13;
  t.textMatrix.Set(base + 14, 0, 0, 1, 0, 0);
  t.textLineMatrix.Set(base + 15, 0, 0, 1, 0, 0);
}

// One graphic-state field: its flag bit (-1: none) and whether two states
// agree on it.
struct GraphicField {
  // Used as the trace text, and in the Compare test also to pick which flagless field to change by
  // hand.
  const char* name;
  int bit;
  // Compares exactly, without a tolerance: the values are copied between states, never recomputed.
  std::function<bool(const DPDF_GraphicState&, const DPDF_GraphicState&)> same;
};

const std::vector<GraphicField>& GraphicFields() {
  using G = const DPDF_GraphicState&;
  // The bit numbers are written out as literals, so the table states the expected layout
  // independently of the constants in the class. The two pairs have no flag, and ApplyByFlags must
  // therefore leave them alone.
  static const std::vector<GraphicField> fields = {
      {"dash", 5, [](G x, G y) { return x.dash.Compare(y.dash) == 0; }},
      {"ctm", 0, [](G x, G y) { return Six(x.ctm) == Six(y.ctm); }},
      {"int1", 1, [](G x, G y) { return x.int1 == y.int1; }},
      {"int2", 2, [](G x, G y) { return x.int2 == y.int2; }},
      {"miterLimit", 3, [](G x, G y) { return x.miterLimit == y.miterLimit; }},
      {"number4", 4, [](G x, G y) { return x.number4 == y.number4; }},
      {"int6", 6, [](G x, G y) { return x.int6 == y.int6; }},
      {"number7", 7, [](G x, G y) { return x.number7 == y.number7; }},
      {"int8", 8, [](G x, G y) { return x.int8 == y.int8; }},
      {"number9", 9, [](G x, G y) { return x.number9 == y.number9; }},
      {"number10", 10, [](G x, G y) { return x.number10 == y.number10; }},
      {"int11", 11, [](G x, G y) { return x.int11 == y.int11; }},
      {"pair1", -1, [](G x, G y) { return x.pair1[0] == y.pair1[0] && x.pair1[1] == y.pair1[1]; }},
      {"pair2", -1, [](G x, G y) { return x.pair2[0] == y.pair2[0] && x.pair2[1] == y.pair2[1]; }},
  };
  return fields;
}

// The text counterpart of GraphicField; a bit of -1 again means that ApplyByFlags never changes
// the field.
struct TextField {
  const char* name;
  int bit;
  std::function<bool(const DPDF_TextState&, const DPDF_TextState&)> same;
};

const std::vector<TextField>& TextFields() {
  using T = const DPDF_TextState&;
  // Rows follow the fields, not the bits: fontSize is bit 7 and font is bit 6. Bits 0 and 1 have
  // no row, so setting only one of them protects nothing and every flagged field is taken from the
  // other state.
  static const std::vector<TextField> fields = {
      {"charSpacing", 2, [](T x, T y) { return x.charSpacing == y.charSpacing; }},
      {"wordSpacing", 3, [](T x, T y) { return x.wordSpacing == y.wordSpacing; }},
      {"horizScaling", 4, [](T x, T y) { return x.horizScaling == y.horizScaling; }},
      {"leading", 5, [](T x, T y) { return x.leading == y.leading; }},
      {"fontSize", 7, [](T x, T y) { return x.fontSize == y.fontSize; }},
      {"font", 6, [](T x, T y) { return x.font == y.font; }},
      {"renderMode", 8, [](T x, T y) { return x.renderMode == y.renderMode; }},
      {"rise", 9, [](T x, T y) { return x.rise == y.rise; }},
      {"knockout", 10, [](T x, T y) { return x.knockout == y.knockout; }},
      {"pair1", 11, [](T x, T y) { return x.pair1[0] == y.pair1[0] && x.pair1[1] == y.pair1[1]; }},
      {"pair2", 12, [](T x, T y) { return x.pair2[0] == y.pair2[0] && x.pair2[1] == y.pair2[1]; }},
      {"textMatrix", -1, [](T x, T y) { return Six(x.textMatrix) == Six(y.textMatrix); }},
      {"textLineMatrix", -1,
       [](T x, T y) { return Six(x.textLineMatrix) == Six(y.textLineMatrix); }},
  };
  return fields;
}

}  // namespace

// ---- DPDF_Matrix ----

TEST(Matrix, ProductsComposeInTheirDocumentedOrder) {
  using V = std::vector<double>;
  // With row vectors, Multiply gives this x M and MultiplyR gives M x this. In the general case
  // this x M has a = 1*7 + 2*9 = 25 and e = 5*7 + 6*9 + 11 = 100, while M x this has a = 7*1 + 8*3
  // = 31 and e = 11*1 + 12*3 + 5 = 52.
  struct Case {
    const char* name;
    V start;
    bool right;  // MultiplyR (the "cm" rule) rather than Multiply
    V by;
    V expect;
  } cases[] = {
      {"cm on the identity", {1, 0, 0, 1, 0, 0}, true, {2, 0, 0, 2, 10, 20}, {2, 0, 0, 2, 10, 20}},
      {"a translation applied first scales with the CTM",
       {2, 0, 0, 2, 10, 20},
       true,
       {1, 0, 0, 1, 5, 0},
       {2, 0, 0, 2, 20, 20}},
      {"a translation applied last does not",
       {2, 0, 0, 2, 10, 20},
       false,
       {1, 0, 0, 1, 5, 0},
       {2, 0, 0, 2, 15, 20}},
      {"Multiply scales the translation",
       {1, 0, 0, 1, 5, 0},
       false,
       {2, 0, 0, 2, 0, 0},
       {2, 0, 0, 2, 10, 0}},
      {"MultiplyR keeps it", {1, 0, 0, 1, 5, 0}, true, {2, 0, 0, 2, 0, 0}, {2, 0, 0, 2, 5, 0}},
      {"rotation then translation",
       {0, 1, -1, 0, 0, 0},
       false,
       {1, 0, 0, 1, 3, 4},
       {0, 1, -1, 0, 3, 4}},
      {"general entries, this x M",
       {1, 2, 3, 4, 5, 6},
       false,
       {7, 8, 9, 10, 11, 12},
       {25, 28, 57, 64, 100, 112}},
      {"general entries, M x this",
       {1, 2, 3, 4, 5, 6},
       true,
       {7, 8, 9, 10, 11, 12},
       {31, 46, 39, 58, 52, 76}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDF_Matrix m(c.start.data());
    DPDF_Matrix by(c.by.data());
    DPDF_Matrix& r = c.right ? m.MultiplyR(by) : m.Multiply(by);
    // Both products change the matrix in place and return it, so calls can be chained.
    EXPECT_EQ(&r, &m);
    // Exact equality is fine here because the inputs are small integers, which doubles multiply
    // and add without rounding.
    EXPECT_EQ(Six(m), c.expect);
  }
}

TEST(Matrix, SelfProductAndTranslate) {
  DPDF_Matrix m(1, 2, 3, 4, 5, 6);
  // The operand is also the target, so the product must read its old entries before storing
  // results. If a were stored first as 7, b would come out as 7*2 + 2*4 = 22 instead of 1*2 + 2*4
  // = 10.
  m.Multiply(m);
  EXPECT_EQ(Six(m), (std::vector<double>{7, 10, 15, 22, 28, 40}));
  DPDF_Matrix r(1, 2, 3, 4, 5, 6);
  r.MultiplyR(r);
  EXPECT_EQ(Six(r), (std::vector<double>{7, 10, 15, 22, 28, 40}));

  // Translate is a translation applied first, as the text operators use it.
  DPDF_Matrix t(2, 0, 0, 3, 10, 20);
  DPDF_Matrix expect = t;
  expect.MultiplyR(DPDF_Matrix(1, 0, 0, 1, 4, 5));
  // The offset is scaled by the matrix before it is added: e = 4*2 + 10 = 18 and f = 5*3 + 20 =
  // 35.
  EXPECT_EQ(Six(t.Translate(4, 5)), Six(expect));
  EXPECT_EQ(Six(t), (std::vector<double>{2, 0, 0, 3, 18, 35}));

  EXPECT_EQ(Six(t.Reset()), (std::vector<double>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Six(t.Load_From(nullptr)), (std::vector<double>{1, 0, 0, 1, 0, 0}));
}

// ---- DPDF_Dash ----

TEST(Dash, SetCopiesAndSolidMeansNoLengths) {
  DPDF_Dash d;
  EXPECT_EQ(d.IsSolid(), 1);
  const double on_off[] = {3, 2};
  ASSERT_EQ(d.Set(on_off, 2, 1.5), 0);
  EXPECT_EQ(d.IsSolid(), 0);
  // The dash keeps an array of its own, so the caller's array may go away after Set.
  EXPECT_NE(d.lengths, on_off);
  EXPECT_EQ(d.lengths[1], 2.0);
  EXPECT_EQ(d.phase, 1.5);

  ASSERT_EQ(d.Set(on_off, 0, 7.0), 0);
  EXPECT_EQ(d.IsSolid(), 1) << "a phase alone does not make a dash";
  EXPECT_EQ(d.lengths, nullptr);
  EXPECT_EQ(d.phase, 7.0);

  // A null source counts as no lengths, whatever count is passed with it.
  ASSERT_EQ(d.Set(nullptr, 5, 0), 0);
  EXPECT_EQ(d.count, 0u);

  ASSERT_EQ(d.Set(on_off, 2, 0), 0);
  // Set must finish reading the source before it releases the old array, because here the source
  // lies in that array. From {3, 2} the one length kept is 2.
  ASSERT_EQ(d.Set(d.lengths + 1, 1, 0), 0) << "a source inside the dash's own array";
  EXPECT_EQ(d.count, 1u);
  EXPECT_EQ(d.lengths[0], 2.0);
  // Setting a dash from itself is the same hazard with the whole array as the source.
  ASSERT_EQ(d.Set(d), 0);
  EXPECT_EQ(d.lengths[0], 2.0);

  DPDF_Dash copy;
  ASSERT_EQ(copy.Set(d), 0);
  EXPECT_NE(copy.lengths, d.lengths);
  EXPECT_EQ(copy.Compare(d), 0);
  d.SetOffset(9);
  EXPECT_EQ(d.phase, 9.0);
  EXPECT_EQ(d.count, 1u);
  // Unlike Set with a count of 0, which stored the phase 7 above, SetNoDash also puts the phase
  // back to 0.
  d.SetNoDash();
  EXPECT_EQ(d.IsSolid(), 1);
  EXPECT_EQ(d.phase, 0.0);
}

TEST(Dash, FailedSetLeavesThePatternUnchanged) {
  FaultOff off;
  DPDF_Dash d;
  const double a[] = {1, 2}, b[] = {5, 6, 7};
  ASSERT_EQ(d.Set(a, 2, 0.5), 0);
  // The next allocation fails. Set has to get its new array before it changes the count, the phase
  // or the old lengths, otherwise the checks below would find a half-written pattern.
  MKFailAllocationAt(1);
  EXPECT_EQ(d.Set(b, 3, 9), ostrel_code::kOutOfMemory);
  MKFailAllocationAt(0);
  EXPECT_EQ(d.count, 2u);
  EXPECT_EQ(d.phase, 0.5);
  EXPECT_EQ(d.lengths[1], 2.0);
}

TEST(Dash, CompareOrdersPhaseThenCountThenBytes) {
  struct Case {
    const char* name;
    std::vector<double> l1;
    double p1;
    std::vector<double> l2;
    double p2;
    // Byte order need not follow numeric order, since it depends on how the platform lays out a
    // double. Such a case demands only a non-zero result.
    int32_t expect;  // 2: not equal, in an order only the bytes decide
  } cases[] = {
      {"both solid", {}, 0, {}, 0, 0},
      {"no lengths against two", {}, 0, {3, 1}, 0, -1},
      {"two against none", {3, 1}, 0, {}, 0, 1},
      {"smaller phase decides first", {9, 9, 9}, 1, {1}, 2, -1},
      {"larger phase", {}, 3, {1, 1}, 2, 1},
      {"same lengths", {3, 1}, 2, {3, 1}, 2, 0},
      {"different lengths (ordered by bytes, not value)", {3, 1}, 0, {3, 2}, 0, 2},
      {"a solid dash with a phase is still unequal to one without", {}, 1, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDF_Dash x, y;
    // An empty vector may give a null or a non-null pointer; with a count of 0 both make a solid
    // dash.
    x.Set(c.l1.data(), (uint32_t)c.l1.size(), c.p1);
    y.Set(c.l2.data(), (uint32_t)c.l2.size(), c.p2);
    int32_t r = x.Compare(y);
    // Zero must come back exactly when the case expects equality; the sign is checked separately,
    // and only where it is fixed.
    EXPECT_EQ(c.expect == 0, r == 0) << r;
    if (c.expect == -1 || c.expect == 1) {
      EXPECT_EQ(r, c.expect);
    }
    // The result is held to -1, 0 or 1 even where the sign is open, so a raw byte difference must
    // not leak out.
    EXPECT_TRUE(r >= -1 && r <= 1);
  }
}

// ---- DPDF_Color ----

TEST(Color, DeviceSpacesConvertToRGB) {
  DPDFDocument doc;
  struct Case {
    const char* name;
    // For CMYK each result is 1 minus the sum of the ink and black, with the sum capped at 1. So
    // 0.2 + 0.9 passes 1 and gives 0, while {0.5, 0.25, 0, 0} gives 0.5, 0.75 and 1.
    DPDF_ColorSpaceType type;
    std::vector<double> in;
    uint32_t components;
    double r, g, b;
  } cases[] = {
      {"RGB passes through", csDeviceRGB, {0.25, 0.5, 0.75}, 3, 0.25, 0.5, 0.75},
      {"gray to all three", csDeviceGray, {0.4}, 1, 0.4, 0.4, 0.4},
      {"CMYK sums that reach 1 are black", csDeviceCMYK, {0.2, 0.3, 0.4, 0.9}, 4, 0, 0, 0},
      {"CMYK zero is white", csDeviceCMYK, {0, 0, 0, 0}, 4, 1, 1, 1},
      {"CMYK without black", csDeviceCMYK, {0.5, 0.25, 0, 0}, 4, 0.5, 0.75, 1},
      {"too few CMYK values: the rest are 0", csDeviceCMYK, {0.5}, 4, 0.5, 1, 1},
      {"too few RGB values", csDeviceRGB, {}, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDF_Color col;
    // Differs from the default of 1, so the last check also catches a call that resets the fourth
    // value rather than keeping it.
    col.values[3] = 0.125;
    col.SetColorSpace(&doc, c.type);
    // Asking the document again for the same type must yield the same object, because colours
    // compare their spaces by address.
    ASSERT_EQ(col.colorSpace, doc.GetColorSpace(c.type));
    ASSERT_NE(col.colorSpace, nullptr);
    EXPECT_EQ(col.colorSpaceType, c.type);
    EXPECT_EQ(col.GetComponentsCount(), c.components);
    // A buffer with poison past the given values: a conversion that read
    // past the count would use it.
    std::vector<double> buf = c.in;
    // For the CMYK case {0.5}, a magenta of 100 read from here would make the second result 0
    // instead of 1.
    buf.resize(8, 100.0);
    col.SetColor(buf.data(), (uint32_t)c.in.size());
    // The conversion subtracts and adds fractions, so these checks allow a few units in the last
    // place; the fourth value is only kept and is compared exactly.
    EXPECT_DOUBLE_EQ(col.values[0], c.r);
    EXPECT_DOUBLE_EQ(col.values[1], c.g);
    EXPECT_DOUBLE_EQ(col.values[2], c.b);
    EXPECT_EQ(col.values[3], 0.125) << "the fourth value is kept";
  }
}

TEST(Color, WithoutASpaceNothingConverts) {
  DPDFDocument doc;
  DPDF_Color col;
  EXPECT_EQ(col.colorSpace, nullptr);
  // The type has a default although no space is attached, so the type alone doesn't tell whether
  // SetColor can convert.
  EXPECT_EQ(col.colorSpaceType, csDeviceRGB);
  EXPECT_EQ(col.GetComponentsCount(), 0u);
  const double v[] = {0.5, 0.5, 0.5};
  // With a null space SetColor is a no-op: the values stay at their defaults of 0, 0, 0 and 1.
  col.SetColor(v, 3);
  EXPECT_EQ(col.values[0], 0.0);
  EXPECT_EQ(col.values[3], 1.0);

  // Only the device spaces come by type; the type is stored anyway.
  col.SetColorSpace(&doc, csCalRGB);
  EXPECT_EQ(col.colorSpaceType, csCalRGB);
  EXPECT_EQ(col.colorSpace, nullptr);
  col.SetColor(v, 3);
  EXPECT_EQ(col.values[0], 0.0);
  // Without a document there is nowhere to look up a space, yet the type is still recorded.
  col.SetColorSpace(nullptr, csDeviceGray);
  EXPECT_EQ(col.colorSpace, nullptr);
  EXPECT_EQ(col.colorSpaceType, csDeviceGray);
}

TEST(Color, CompareAndCopy) {
  DPDFDocument doc;
  DPDF_Color a, b;
  EXPECT_EQ(a.Compare(b), 0);
  a.SetColorSpace(&doc, csDeviceGray);
  b.CopyFrom(a);
  EXPECT_EQ(a.Compare(b), 0);
  const double g = 0.3;
  a.SetColor(&g, 1);
  EXPECT_NE(a.Compare(b), 0) << "values differ";
  b = a;
  EXPECT_EQ(a.Compare(b), 0);
  // Only the type changes; the space pointer and the values still match, so the type must be what
  // Compare notices.
  b.colorSpaceType = csDeviceRGB;
  EXPECT_NE(a.Compare(b), 0) << "types differ";
  b.CopyFrom(a);
  b.SetColorSpace(&doc, csDeviceRGB);
  // With the types made equal again, the space pointer is left to decide the result.
  b.colorSpaceType = a.colorSpaceType;
  int32_t r = a.Compare(b);
  // Addresses can change from run to run, so the expected sign is worked out from the two pointers
  // rather than fixed.
  EXPECT_EQ(r, (uintptr_t)a.colorSpace < (uintptr_t)b.colorSpace ? -1 : 1) << "spaces by address";
  EXPECT_EQ(b.Compare(a), -r);
}

// ---- Flag words ----

TEST(StateFlags, BitsAddressTheirFlagOnly) {
  DPDF_GraphicState g;
  DPDF_TextState t;
  DPDF_ColorState c;
  for (uint32_t n = 0; n < 16; ++n) {
    SCOPED_TRACE(n);
    // g starts each round with an empty word so that one bit can be checked alone, while t and c
    // collect all sixteen bits and must end at 0xFFFF.
    g.ClearFlags();
    g.SetFlag(n);
    EXPECT_EQ(g.flags, 1u << n);
    EXPECT_EQ(g.IsFlagSet(n), 1);
    // The neighbour must read as clear; the modulo makes flag 15 look at flag 0 and keeps the
    // number in range.
    EXPECT_EQ(g.IsFlagSet((n + 1) % 16), 0);
    g.ClearFlag(n);
    EXPECT_EQ(g.flags, 0u);
    t.SetFlag(n);
    c.SetFlag(n);
  }
  EXPECT_EQ(t.flags, 0xFFFFu);
  EXPECT_EQ(c.flags, 0xFFFFu);
  t.ClearFlags();
  EXPECT_EQ(t.flags, 0u);

  // Numbers past 15 would land in the fields after the word.
  DPDF_GraphicState before;
  g.Init();
  // The range check has to come before the shift, since C++ leaves a 32-bit shift by 32 or more
  // undefined; 64 and UINT32_MAX cover that, 16 to 31 cover bits outside the word.
  for (uint32_t n : {16u, 17u, 31u, 64u, UINT32_MAX}) {
    g.SetFlag(n);
    EXPECT_EQ(g.IsFlagSet(n), 0);
    g.ClearFlag(n);
  }
  // Compare looks at the fields as well as the word, so a stray write into a neighbouring field
  // would show here.
  EXPECT_EQ(g.Compare(before), 0);
}

TEST(StateFlags, CompareFlagsOfStates) {
  DPDF_State a, b;
  EXPECT_EQ(a.CompareFlags(b), 1);
  a.graphicState.SetFlag(3);
  EXPECT_EQ(a.CompareFlags(b), 0);
  b.graphicState.SetFlag(3);
  EXPECT_EQ(a.CompareFlags(b), 1);
  b.textState.SetFlag(0);
  EXPECT_EQ(a.CompareFlags(b), 0);
  // Brings the text flags level again, so the colour flag set next is the only difference.
  a.textState.SetFlag(0);
  a.colorState.SetFlag(1);
  EXPECT_EQ(a.CompareFlags(b), 0);
  EXPECT_EQ(a.colorState.CompareFlags(b.colorState), 0);
  EXPECT_EQ(a.graphicState.CompareFlags(b.graphicState), 1);
}

// ---- Defaults, Init, CopyFrom ----

TEST(State, DefaultsAndInit) {
  DPDF_State s;
  const DPDF_GraphicState& g = s.graphicState;
  EXPECT_EQ(g.flags, 0u);
  EXPECT_EQ(g.dash.IsSolid(), 1);
  EXPECT_EQ(Six(g.ctm), (std::vector<double>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(g.miterLimit, 10.0);
  EXPECT_EQ(g.number4, 0.0);
  EXPECT_EQ(g.number7, 1.0);
  EXPECT_EQ(g.number9, 1.0);
  EXPECT_EQ(g.number10, 1.0);
  // ORing the five integers gives 0 only if each of them is 0.
  EXPECT_EQ(g.int1 | g.int2 | g.int6 | g.int8 | g.int11, 0u);
  const DPDF_TextState& t = s.textState;
  EXPECT_EQ(t.horizScaling, 100.0);
  EXPECT_EQ(t.fontSize, 0.0);
  EXPECT_EQ(t.font, 0u);
  EXPECT_EQ(Six(t.textLineMatrix), (std::vector<double>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(s.colorState.color1.values[3], 1.0);
  EXPECT_EQ(s.colorState.color2.colorSpaceType, csDeviceRGB);

  DPDF_State fresh;
  FillGraphic(s.graphicState, 100);
  FillText(s.textState, 200);
  s.colorState.color2.values[0] = 0.5;
  s.graphicState.SetFlag(4);
  s.textState.SetFlag(9);
  s.colorState.SetFlag(0);
  // Makes sure the state really differs from a fresh one; otherwise the check after Init would
  // pass even if Init did nothing.
  ASSERT_NE(s.Compare(fresh), 0);
  s.Init();
  EXPECT_EQ(s.Compare(fresh), 0);
  // Init must also drop the dash array that FillGraphic had allocated.
  EXPECT_EQ(s.graphicState.dash.lengths, nullptr);

  FillText(s.textState, 5);
  s.textState.InitMatrix();
  EXPECT_EQ(Six(s.textState.textMatrix), (std::vector<double>{1, 0, 0, 1, 0, 0}));
  // FillText with base 5 stored 5 + 8 = 13 here.
  EXPECT_EQ(s.textState.rise, 13.0) << "InitMatrix touches the matrices only";
}

TEST(State, CopyFromIsDeepAndEqual) {
  DPDFDocument doc;
  DPDF_State src;
  FillGraphic(src.graphicState, 10);
  FillText(src.textState, 20);
  src.graphicState.SetFlag(0);
  src.textState.SetFlag(1);
  src.colorState.SetFlag(1);
  src.colorState.color1.SetColorSpace(&doc, csDeviceCMYK);
  const double cmyk[] = {0, 0, 0, 0.5};
  src.colorState.color1.SetColor(cmyk, 4);

  DPDF_State dst;
  ASSERT_EQ(dst.CopyFrom(src), 0);
  EXPECT_EQ(dst.Compare(src), 0);
  EXPECT_EQ(dst.CompareFlags(src), 1);
  EXPECT_NE(dst.graphicState.dash.lengths, src.graphicState.dash.lengths);
  // The copy points to the same colour space object, whereas the dash lengths are duplicated. The
  // document is declared before both states and so outlives them.
  EXPECT_EQ(dst.colorState.color1.colorSpace, src.colorState.color1.colorSpace);
  src.graphicState.dash.lengths[0] = -1;  // the copy owns its own lengths
  EXPECT_NE(dst.Compare(src), 0);
  // Copying a state onto itself must not release the lengths before they are read.
  ASSERT_EQ(dst.CopyFrom(dst), 0);
  EXPECT_EQ(dst.graphicState.dash.count, 3u);
}

TEST(State, FailedCopyLeavesTheTargetUnchanged) {
  FaultOff off;
  DPDF_State src, dst, before;
  FillGraphic(src.graphicState, 1);
  FillText(src.textState, 2);
  // Changes the colours too, so a colour or text part copied before the failing dash allocation
  // would be noticed.
  src.colorState.color1.values[0] = 0.5;
  // Both calls below must fail under this one arming, so the failure has to last beyond the first
  // allocation.
  MKFailAllocationAt(1, true);
  EXPECT_EQ(dst.CopyFrom(src), ostrel_code::kOutOfMemory);
  EXPECT_EQ(dst.ApplyByFlags(src), ostrel_code::kOutOfMemory);
  MKFailAllocationAt(0);
  EXPECT_EQ(dst.Compare(before), 0);
}

// ---- ApplyByFlags ----

// With exactly one flag set, every field but the flagged one (and those no
// flag governs) comes from the other state.
TEST(ApplyByFlags, GraphicFieldsFollowTheirFlagBit) {
  // Bits 12 to 15 govern no graphic field, so those rounds expect every flagged field to come from
  // the other state.
  for (int bit = 0; bit < 16; ++bit) {
    SCOPED_TRACE("flag " + std::to_string(bit));
    DPDF_GraphicState own, other, before;
    // Bases 100 and 500 give the ranges 101 to 124 and 501 to 524. They don't overlap, so a value
    // shows which state it came from.
    FillGraphic(own, 100);
    FillGraphic(other, 500);
    own.ClearFlags();
    own.SetFlag((uint32_t)bit);
    // ApplyByFlags changes own in place, so its old values are saved first for the fields that
    // must be kept.
    ASSERT_EQ(before.CopyFrom(own), 0);
    ASSERT_EQ(own.ApplyByFlags(other), 0);
    EXPECT_EQ(own.flags, 1u << bit) << "the flag word stays";
    for (const GraphicField& f : GraphicFields()) {
      // With bit 5 set, for example, the dash keeps 101 to 103 and the matrix becomes 505 to 510,
      // while the pairs keep own's values.
      bool keeps = f.bit < 0 || f.bit == bit;
      EXPECT_TRUE(f.same(own, keeps ? before : other)) << f.name;
    }
  }
}

TEST(ApplyByFlags, OnlyTheMatrixFlagKeepsMatrixAndPairs) {
  DPDF_State own, other;
  FillGraphic(other.graphicState, 50);
  own.graphicState.ctm.Set(3, 0, 0, 3, 1, 1);
  own.graphicState.SetFlag(DPDF_GraphicState::gsfMatrix);
  ASSERT_EQ(own.ApplyByFlags(other), 0);
  const DPDF_GraphicState& g = own.graphicState;
  EXPECT_EQ(Six(g.ctm), (std::vector<double>{3, 0, 0, 3, 1, 1}));
  // The other state holds 71 here and 74 in pair2[1]. Own's zeros remain because no flag governs
  // the pairs, not because the matrix flag is set.
  EXPECT_EQ(g.pair1[0], 0.0);
  EXPECT_EQ(g.pair2[1], 0.0);
  EXPECT_EQ(g.dash.Compare(other.graphicState.dash), 0);
  // An inherited dash is a copy of its own, so either state can be destroyed first.
  EXPECT_NE(g.dash.lengths, other.graphicState.dash.lengths);
  // 50 + 13 from FillGraphic; int11 is likewise 50 + 20.
  EXPECT_EQ(g.miterLimit, 63.0);
  EXPECT_EQ(g.int11, 70u);
}

TEST(ApplyByFlags, TextFieldsFollowTheirFlagBit) {
  for (int bit = 0; bit < 16; ++bit) {
    SCOPED_TRACE("flag " + std::to_string(bit));
    DPDF_TextState own, other;
    FillText(own, 100);
    FillText(other, 500);
    own.SetFlag((uint32_t)bit);
    DPDF_TextState before = own;
    own.ApplyByFlags(other);
    EXPECT_EQ(own.flags, 1u << bit);
    for (const TextField& f : TextFields()) {
      // The two matrices have no flag and stay own's in every round.
      bool keeps = f.bit < 0 || f.bit == bit;
      EXPECT_TRUE(f.same(own, keeps ? before : other)) << f.name;
    }
  }
}

TEST(ApplyByFlags, ColoursFollowTheirFlagBit) {
  struct Case {
    // Bit 0 guards the first colour and bit 1 the second. With flags 2 the first becomes 0.7 while
    // the second keeps 0.2 and its RGB type.
    uint32_t flags;
    bool firstFromOther, secondFromOther;
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}, {3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    DPDF_ColorState own, other;
    own.color1.values[0] = 0.1;
    own.color2.values[0] = 0.2;
    other.color1.values[0] = 0.7;
    other.color2.values[0] = 0.8;
    // A colour is inherited whole: its type must travel with its values.
    other.color2.colorSpaceType = csDeviceGray;
    own.flags = (uint16_t)c.flags;
    own.ApplyByFlags(other);
    EXPECT_EQ(own.color1.values[0], c.firstFromOther ? 0.7 : 0.1);
    EXPECT_EQ(own.color2.values[0], c.secondFromOther ? 0.8 : 0.2);
    EXPECT_EQ(own.color2.colorSpaceType, c.secondFromOther ? csDeviceGray : csDeviceRGB);
    EXPECT_EQ(own.flags, c.flags);
  }
}

// ---- Compare ----

TEST(Compare, EveryFieldTakesPart) {
  for (const GraphicField& f : GraphicFields()) {
    SCOPED_TRACE(f.name);
    DPDF_GraphicState a, b;
    FillGraphic(a, 1);
    FillGraphic(b, 1);
    ASSERT_EQ(a.Compare(b), 0);
    DPDF_GraphicState other;
    FillGraphic(other, 2);
    // Make b differ in this one field by applying other with every other
    // flag set; fields without a flag are changed by hand.
    if (f.bit >= 0) {
      // Flags mark what b keeps, so clearing one bit lets just that field through. For miterLimit
      // the word is 0xFFF7, and the field goes from 14 to 15.
      b.flags = (uint16_t) ~(1u << f.bit);
      ASSERT_EQ(b.ApplyByFlags(other), 0);
      // The flag word takes part in Compare; left different, it would make the states unequal and
      // hide a field that Compare skips.
      b.flags = a.flags;
    } else if (std::string(f.name) == "pair1") {
      b.pair1[1] += 1;
    } else {
      b.pair2[0] += 1;
    }
    EXPECT_NE(a.Compare(b), 0);
    // Swapping the operands must flip the sign, which an ordering needs to be usable for sorting.
    EXPECT_EQ(a.Compare(b), -b.Compare(a));
  }
  for (const TextField& f : TextFields()) {
    SCOPED_TRACE(f.name);
    DPDF_TextState a, b;
    FillText(a, 1);
    FillText(b, 1);
    ASSERT_EQ(a.Compare(b), 0);
    if (f.bit >= 0) {
      DPDF_TextState other;
      FillText(other, 2);
      b.flags = (uint16_t) ~(1u << f.bit);
      b.ApplyByFlags(other);
      b.flags = a.flags;
    } else if (std::string(f.name) == "textMatrix") {
      // Changes an entry that FillText left at 0, so comparing only the first entry of the matrix
      // would not be enough.
      b.textMatrix.e = 5;
    } else {
      b.textLineMatrix.f = 5;
    }
    EXPECT_NE(a.Compare(b), 0);
  }
}

TEST(Compare, FlagWordsAndPartsOfAState) {
  DPDFDocument doc;
  struct Case {
    const char* name;
    std::function<void(DPDF_State&)> change;
  } cases[] = {
      {"a graphic flag", [](DPDF_State& s) { s.graphicState.SetFlag(7); }},
      {"a text flag the library never tests", [](DPDF_State& s) { s.textState.SetFlag(1); }},
      {"a colour flag", [](DPDF_State& s) { s.colorState.SetFlag(0); }},
      {"the dash",
       [](DPDF_State& s) {
         // A local is enough as the source, because Set copies the length before the lambda
         // returns.
         const double l = 2;
         s.graphicState.dash.Set(&l, 1, 0);
       }},
      {"the first colour's space",
       [&](DPDF_State& s) { s.colorState.color1.SetColorSpace(&doc, csDeviceGray); }},
      {"the second colour's values", [](DPDF_State& s) { s.colorState.color2.values[2] = 0.5; }},
      {"the text line matrix", [](DPDF_State& s) { s.textState.textLineMatrix.Translate(0, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDF_State a, b;
    c.change(b);
    EXPECT_NE(a.Compare(b), 0);
    EXPECT_EQ(a.Compare(b), -b.Compare(a));
    // CopyFrom must carry over whatever the case changed, flag words included, so the two states
    // become equal again.
    ASSERT_EQ(a.CopyFrom(b), 0);
    EXPECT_EQ(a.Compare(b), 0);
  }
}

// The parts have padding between fields; equal states must compare equal
// whatever those bytes hold.
TEST(Compare, PaddingTakesNoPart) {
  // A plain byte array has no alignment guarantee for a DPDF_State, hence the alignas.
  alignas(DPDF_State) unsigned char m1[sizeof(DPDF_State)], m2[sizeof(DPDF_State)];
  std::memset(m1, 0xAA, sizeof m1);
  std::memset(m2, 0x55, sizeof m2);
  // Constructing over the filled bytes leaves different patterns in padding the constructor
  // doesn't write, so a comparison of raw memory would see 0xAA against 0x55.
  DPDF_State* a = new (m1) DPDF_State();
  DPDF_State* b = new (m2) DPDF_State();
  EXPECT_EQ(a->Compare(*b), 0);
  EXPECT_EQ(a->graphicState.Compare(b->graphicState), 0);
  EXPECT_EQ(a->textState.Compare(b->textState), 0);
  EXPECT_EQ(a->colorState.Compare(b->colorState), 0);
  // The states live in local arrays, so they are destroyed by hand; delete would try to free
  // memory that was never allocated.
  a->~DPDF_State();
  b->~DPDF_State();
}

/*
 * Builds PDF function objects from dictionaries written as text and checks the result codes and
 * numbers they give. A dictionary is either handed to a FunctionTree or built directly with
 * Construct and an Init call, and Evaluate then fills an output array from an input array. Objects
 * supplies indirect objects, so that dictionaries can refer to one another or to themselves.
 * Further tests cover malformed dictionaries, nesting depth, shared subfunctions and failing
 * allocations.
 */
#include "functions/dpdf_function_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "functions/function_limits.h"
#include "functions/test_function_util.h"
#include "objects/dpdf_document.h"

namespace {

using function_test::Bytes;
using function_test::FunctionTree;
using function_test::Value;
namespace oc = ostrel_code;

// Codes are compared as eight hexadecimal digits, so a failed check prints a readable code instead
// of a signed decimal number.
std::string Hex(DResult r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", (uint32_t)r);
  return buf;
}

// Indirect objects for `@k` references, loaded and owned by the test.
class Objects {
 public:
  // Entry i of list points to the object that entry i of owned_ keeps alive. Growing owned_ moves
  // the smart pointers and not the objects, so the raw pointers stay valid.
  explicit Objects(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      owned_.emplace_back(new DPDFObject());
      owned_.back()->loadState = DPDFObject::lsLoaded;
      list.push_back(owned_.back().get());
    }
  }
  // The text may refer to object i itself or to a later one, because the constructor has already
  // filled list. A failed ASSERT_TRUE returns from Set alone; the calling test goes on.
  void Set(size_t i, const std::string& text) {
    auto v = Value(text, &list);
    ASSERT_TRUE(v) << text;
    list[i]->value.CopyFrom(v.get());
  }
  std::vector<DPDFObject*> list;

 private:
  std::vector<std::unique_ptr<DPDFObject>> owned_;
};

// Without C0 and C1 the result is x to the power N, so N 1 returns x itself. It serves as a
// minimal valid subfunction.
const char* const kIdentity = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";

TEST(FunctionConstruct, MakesTheKindTheTypeNames) {
  // A row with a negative code expects a null pointer, and its kind is not looked at. The value
  // 4294967298 is 2^32 + 2, which would pass for kind 2 if it were cut to 32 bits.
  struct Case {
    const char* dict;
    DResult code;
    int kind;  // expected FunctionType of the class made
  } cases[] = {
      {"<< /Domain [0 1] >>", oc::kRequiredPropertyNotSet, -1},
      {"<< /FunctionType 2.0 >>", oc::kInvalidPropertyType, -1},
      {"<< /FunctionType /Two >>", oc::kInvalidPropertyType, -1},
      {"<< /FunctionType 1 >>", oc::kInvalidPropertyValue, -1},
      {"<< /FunctionType 5 >>", oc::kInvalidPropertyValue, -1},
      {"<< /FunctionType -1 >>", oc::kInvalidPropertyValue, -1},
      {"<< /FunctionType 4294967298 >>", oc::kInvalidPropertyValue, -1},
      {"<< /FunctionType 0 >>", 0, 0},
      {"<< /FunctionType 2 >>", 0, 2},
      {"<< /FunctionType 3 >>", 0, 3},
      {"<< /FunctionType 4 >>", 0, 4},
      {"<< /FunctionType @0 >>", 0, 2},
  };
  Objects objects(1);
  objects.Set(0, "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    auto v = Value(c.dict, &objects.list);
    ASSERT_TRUE(v);
    // The pointer starts out non-null, so the null check in the failing rows shows that Construct
    // itself clears it.
    DPDF_Function_Base* f = reinterpret_cast<DPDF_Function_Base*>(1);
    EXPECT_EQ(Hex(DPDF_Function_Base::Construct(v->dictValue, &f)), Hex(c.code));
    std::unique_ptr<DPDF_Function_Base> owned(f);
    if (c.code < 0) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->functionType, -1);  // nothing read before Init
    switch (c.kind) {
      case 0:
        EXPECT_NE(dynamic_cast<DPDF_Function_Sampled*>(f), nullptr);
        break;
      case 2:
        EXPECT_NE(dynamic_cast<DPDF_Function_Exponential*>(f), nullptr);
        break;
      case 3:
        EXPECT_NE(dynamic_cast<DPDF_Function_Stitching*>(f), nullptr);
        break;
      case 4:
        EXPECT_NE(dynamic_cast<DPDF_Function_PostScript*>(f), nullptr);
        break;
    }
  }
  DPDF_Function_Base* f = nullptr;
  EXPECT_EQ(DPDF_Function_Base::Construct(nullptr, &f), oc::kBadArgument);
}

TEST(FunctionInit, MalformedDictionariesAreRefused) {
  // Complete in itself, but with two inputs. A stitching function hands one number to a
  // subfunction, so listing this one must fail.
  const std::string sub2in =
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [1 1] /BitsPerSample 8 >>";
  // Valid alone, but its two outputs disagree with the one output of kIdentity beside it.
  const std::string sub2out = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>";
  // A missing key gives kRequiredPropertyNotSet, a key of the wrong type mostly
  // kInvalidPropertyType, and a wrong count, number or array element mostly kInvalidPropertyValue.
  // Bounds have to rise strictly and lie inside the Domain, so [0.5 0.5], [0] and [1.5] are
  // refused over [0 1].
  struct Case {
    std::string dict;
    DResult code;
    // Two bytes satisfy Size [2] with one 8-bit output, while Size [3] needs a third. The length
    // is passed because the leading zero byte would otherwise end the string.
    std::string data = std::string("\x00\xff", 2);
  } cases[] = {
      // Every kind: Domain and Range.
      {"<< /FunctionType 2 /N 1 >>", oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 2 /Domain [0 1 2] /N 1 >>", oc::kInvalidPropertyValue},
      {"<< /FunctionType 2 /Domain [] /N 1 >>", oc::kInvalidPropertyValue},
      {"<< /FunctionType 2 /Domain 1 /N 1 >>", oc::kInvalidPropertyType},
      {"<< /FunctionType 2 /Domain [0 /x] /N 1 >>", oc::kInvalidPropertyValue},
      {"<< /FunctionType 2 /Domain [0 1] /Range [0] /N 1 >>", oc::kInvalidPropertyValue},
      // Exponential.
      {"<< /FunctionType 2 /Domain [0 1] >>", oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 2 /Domain [0 1] /N /x >>", oc::kInvalidPropertyType},
      {"<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>", oc::kInvalidPropertyValue},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [] >>", oc::kInvalidPropertyValue},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 /C0 5 >>", oc::kInvalidPropertyType},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 /a] >>", oc::kInvalidPropertyValue},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0] /C1 [1] >>", oc::kInvalidPropertyValue},
      {"<< /FunctionType 2 /Domain [0 1] /Range [0 1] /N 1 /C0 [0 0] >>",
       oc::kInvalidPropertyValue},
      // Sampled.
      {"<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>",
       oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /BitsPerSample 8 >>",
       oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size 2 /BitsPerSample 8 >>",
       oc::kInvalidPropertyType},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8 >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2.0] /BitsPerSample 8 >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] >>", oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3 >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 64 >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8.0 >>",
       oc::kInvalidPropertyType},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Encode [0] >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 "
       "/Decode [0 1 0 1] >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 >>",
       oc::kNotEnoughDataInStream},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
       oc::kNotEnoughDataInStream, ""},
      {"<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1] /Size [65535 65535 65535] "
       "/BitsPerSample 8 >>",
       oc::kNotEnoughDataInStream},
      {"<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] "
       "/Size [4294967295 4294967295 4294967295] /BitsPerSample 32 >>",
       oc::kNotEnoughDataInStream},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4294967296] /BitsPerSample 8 >>",
       oc::kInvalidPropertyValue},
      // Stitching.
      {"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] >>", oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode [] >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 3 /Domain [0 1] /Functions 5 /Bounds [] /Encode [0 1] >>",
       oc::kInvalidPropertyType},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [5] /Bounds [] /Encode [0 1] >>",
       oc::kInvalidPropertyType},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + sub2in + "] /Bounds [] /Encode [0 1] >>",
       oc::kInvalidPropertyType},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) + sub2out +
           "] /Bounds [0.5] /Encode [0 1 0 1] >>",
       oc::kInvalidPropertyType},
      {"<< /FunctionType 3 /Domain [0 1] /Range [0 1 0 1] /Functions [" + std::string(kIdentity) +
           "] /Bounds [] /Encode [0 1] >>",
       oc::kInvalidPropertyType},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /N 1 >>] /Bounds [] "
       "/Encode [0 1] >>",
       oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) +
           "] /Encode [0 1] >>",
       oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) + kIdentity +
           kIdentity + "] /Bounds [0.5 0.5] /Encode [0 1 0 1 0 1] >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) + kIdentity +
           "] /Bounds [0] /Encode [0 1 0 1] >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) + kIdentity +
           "] /Bounds [1.5] /Encode [0 1 0 1] >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) + kIdentity +
           "] /Bounds [] /Encode [0 1 0 1] >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) + kIdentity +
           "] /Bounds [0.5] /Encode [0 1 0] >>",
       oc::kInvalidPropertyValue},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) + "] /Bounds [] >>",
       oc::kRequiredPropertyNotSet},
      {"<< /FunctionType 3 /Domain [0 1 0 1] /Functions [" + std::string(kIdentity) +
           "] /Bounds [] /Encode [0 1] >>",
       oc::kInvalidPropertyValue},
      // Calculator.
      {"<< /FunctionType 4 /Domain [0 1] >>", oc::kRequiredPropertyNotSet, "{ }"},
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", oc::kInvalidPSOperator, "{ 1 foo }"},
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", oc::kTokenError, "{ 1 2"},
      {"<< /FunctionType 4 /Domain [" +
           [] {
             std::string s;
             for (int i = 0; i < 129; ++i) s += "0 1 ";
             return s;
           }() +
           "] /Range [0 1] >>",
       oc::kInvalidPropertyValue, "{ }"},
  };
  // The largest Size row asks for about 2^96 grid points of 256 bits, more than 64 bits can count,
  // and must still end as kNotEnoughDataInStream rather than wrap to a small size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    FunctionTree tree(c.data);
    DResult r = 0;
    DPDF_Function_Base* f = tree.Build(c.dict, r);
    EXPECT_EQ(Hex(r), Hex(c.code));
    EXPECT_EQ(f, nullptr);
  }
}

TEST(FunctionInit, MissingDataAndMismatchedKinds) {
  auto d = Value("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>");
  auto p = Value("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>");
  DPDF_Function_Sampled s;
  // The dictionary is complete, so the sample data is what is missing: a null stream and a null
  // data pointer give the same code.
  EXPECT_EQ(s.Init(d->dictValue, nullptr), oc::kRequiredPropertyNotSet);
  EXPECT_EQ(s.InitFromData(d->dictValue, nullptr, 0, 0), oc::kRequiredPropertyNotSet);
  DPDF_Function_PostScript ps;
  EXPECT_EQ(ps.Init(p->dictValue, nullptr), oc::kRequiredPropertyNotSet);
  // An object of one kind refuses another kind's dictionary.
  auto data = Bytes("{ }");
  EXPECT_EQ(s.InitFromData(p->dictValue, data.get(), 0, 0), oc::kInvalidPropertyValue);
  DPDF_Function_Exponential e;
  EXPECT_EQ(e.Init(d->dictValue, nullptr), oc::kInvalidPropertyValue);
  EXPECT_EQ(e.Init(nullptr, nullptr), oc::kBadArgument);
  // Stitching functions reach their subfunctions through the document.
  auto st = Value("<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) +
                  "] /Bounds [] /Encode [0 1] >>");
  DPDF_Function_Stitching stitching;
  EXPECT_EQ(stitching.Init(st->dictValue, nullptr), oc::kBadArgument);
}

// One evaluation. The sizes of in and out must equal the function's input and output counts, and
// data holds the stream bytes for the kinds that read them.
struct EvalCase {
  std::string dict;
  std::vector<double> in;
  std::vector<double> out;
  std::string data = {};
};

// The ASSERT lines return from this helper, so a row that cannot be built skips the later rows of
// the call, while a wrong number is reported and the loop goes on.
void ExpectEvaluations(const std::vector<EvalCase>& cases) {
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.dict);
    FunctionTree tree(c.data);
    DResult r = 0;
    DPDF_Function_Base* f = tree.Build(c.dict, r);
    ASSERT_NE(f, nullptr) << Hex(r);
    ASSERT_EQ(f->GetInValCnt(), c.in.size());
    ASSERT_EQ(f->GetOutValCnt(), c.out.size());
    // The filler lies outside the expected results, so an output that Evaluate leaves unwritten
    // shows up as a mismatch.
    std::vector<double> out(c.out.size(), -12345);
    f->Evaluate(c.in.data(), out.data());
    for (size_t j = 0; j < out.size(); ++j) {
      SCOPED_TRACE(c.in[0]);
      EXPECT_NEAR(out[j], c.out[j], 1e-12) << "output " << j;
    }
  }
}

TEST(FunctionEvaluate, Exponential) {
  const std::string square = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>";
  const std::string squareReal = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2.0 >>";
  // An output is C0 + x^N (C1 - C0), clamped to the Range if there is one. For C0 [1 0.5], C1 [0
  // 1] and x 0.25 that is 1 - 0.25 = 0.75 and 0.5 + 0.125 = 0.625. NaN is expected to act as the
  // lower Domain end.
  ExpectEvaluations({
      {square, {0.5}, {0.25}},
      {squareReal, {0.5}, {0.25}},
      {square, {1.5}, {1}},  // clamped to the Domain
      {square, {-1}, {0}},
      {square, {NAN}, {0}},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>", {0.5}, {0.5}},
      // Without C0, C1 and Range: one output, x^N.
      {"<< /FunctionType 2 /Domain [0 1] /N 3 >>", {0.5}, {0.125}},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [1 0.5] /C1 [0 1] /N 1 >>", {0.25}, {0.75, 0.625}},
      // C1 alone sets n; C0 is zeros.
      {"<< /FunctionType 2 /Domain [0 1] /C1 [2 4] /N 1 >>", {0.5}, {1, 2}},
      {"<< /FunctionType 2 /Domain [0 1] /Range [0 0.5] /N 1 >>", {0.8}, {0.5}},
      {"<< /FunctionType 2 /Domain [0 4] /N 0.5 >>", {4}, {2}},
      {"<< /FunctionType 2 /Domain [1 2] /N -1 >>", {2}, {0.5}},
  });
}

// The input picks an interval between the Bounds, its place there is mapped onto the Encode pair,
// and the subfunction runs on the result. In two, 0.75 lies halfway through [0.5, 1], so ten gets
// 0.5 and returns 15.
TEST(FunctionEvaluate, Stitching) {
  const std::string id = kIdentity;
  const std::string ten = "<< /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [20] /N 1 >>";
  const std::string two = "<< /FunctionType 3 /Domain [0 1] /Functions [" + id + ten +
                          "] /Bounds [0.5] /Encode [0 1 0 1] >>";
  // Encode holds eight numbers where three subfunctions need six, and the spare 7 7 must have no
  // effect. Input 0.8 is halfway through [0.6, 1], which the pair 1 0 turns into 1 - 0.5 = 0.5.
  const std::string three = "<< /FunctionType 3 /Domain [0 1] /Functions [" + id + ten + id +
                            "] /Bounds [0.2 0.6] /Encode [0 1 0 1 1 0 7 7] >>";
  // The upper Domain end belongs to the last interval, so 1 gives 20. In the final row the second
  // subfunction returns 15, which the Range cuts to 12.
  ExpectEvaluations({
      {two, {0.25}, {0.5}},  // subfunction 0 at 2x
      {two, {0.4999}, {0.9998}},
      {two, {0.5}, {10}},  // subfunction 1 at 2x - 1 from the bound on
      {two, {0.75}, {15}},
      {two, {1}, {20}},
      {two, {-3}, {0}},
      {two, {7}, {20}},
      {two, {NAN}, {0}},
      {three, {0.1}, {0.5}},
      {three, {0.2}, {10}},
      {three, {0.8}, {0.5}},  // reversed Encode of the last one
      {three, {1.0}, {0}},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + id + "] /Bounds [] /Encode [1 0] >>",
       {0.25},
       {0.75}},
      {"<< /FunctionType 3 /Domain [0 1] /Range [0 12] /Functions [" + id + ten +
           "] /Bounds [0.5] /Encode [0 1 0 1] >>",
       {0.75},
       {12}},
  });
}

// Takes ints so that values above 127 can be listed without a narrowing error, and appends them
// singly so that zero bytes stay in the string.
std::string Bytes8(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += (char)b;
  return s;
}

// The clamped input is mapped to a position from 0 to Size - 1 and interpolated between the
// samples around it. The sample, divided by 2^BitsPerSample - 1, is then scaled into Decode, which
// defaults to the Range, and clamped to the Range.
TEST(FunctionEvaluate, SampledOneInput) {
  const std::string unit8 =
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>";
  const std::string unit16 =
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 16 >>";
  // Decode 0 to 255 keeps 8-bit samples at their own value. Input 0.75 lands at position 1.5,
  // halfway between 100 and 200, which gives 150.
  const std::string ramp =
      "<< /FunctionType 0 /Domain [0 1] /Range [0 255] /Decode [0 255] "
      "/Size [3] /BitsPerSample 8 >>";
  // The Domain matches the eight grid positions, so the input is the sample index. The byte 0xB0
  // is 1011 0000, high bit first: 2.5 lies between two ones, and 3.5 between a one and a zero.
  const std::string bits1 =
      "<< /FunctionType 0 /Domain [0 7] /Range [0 1] /Size [8] /BitsPerSample 1 >>";
  auto sized = [](int size, int bps) {
    return "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [" + std::to_string(size) +
           "] /BitsPerSample " + std::to_string(bps) + " >>";
  };
  // Samples are packed without padding, so 12-bit ones cross byte borders: 12 3F FF reads as 0x123
  // and 0xFFF, and 00 08 00 AB C0 as 0x000, 0x800 and 0xABC. The sample 0x80000000 has to be read
  // as unsigned to come out near one half. With two outputs the bytes alternate between them.
  ExpectEvaluations({
      {unit8, {0.5}, {127.5 / 255}, Bytes8({0, 255})},
      {unit8, {0}, {0}, Bytes8({0, 255})},
      {unit8, {1}, {1}, Bytes8({0, 255})},
      {unit8, {0.25}, {0.25}, Bytes8({0, 255})},
      {unit8, {2}, {1}, Bytes8({0, 255})},
      {unit8, {NAN}, {0}, Bytes8({0, 255})},
      {unit16, {0.5}, {0.5}, Bytes8({0, 0, 0xFF, 0xFF})},
      {unit16, {0.25}, {0.25}, Bytes8({0, 0, 0xFF, 0xFF})},
      // Size [1]: the one sample everywhere.
      {sized(1, 8), {0}, {128.0 / 255}, Bytes8({0x80})},
      {sized(1, 8), {0.7}, {128.0 / 255}, Bytes8({0x80})},
      {sized(1, 8), {1}, {128.0 / 255}, Bytes8({0x80})},
      {ramp, {0.75}, {150}, Bytes8({0, 100, 200})},
      {ramp, {1}, {200}, Bytes8({0, 100, 200})},
      // Encode reversed: 0.25 lands at 0.75 of the way.
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 255] /Decode [0 255] /Size [2] "
       "/BitsPerSample 8 /Encode [1 0] >>",
       {0.25},
       {75},
       Bytes8({0, 100})},
      // Decode maps the sample range to [1, 0]; Range clamps.
      {"<< /FunctionType 0 /Domain [0 1] /Range [0.2 1] /Decode [1 0] /Size [2] "
       "/BitsPerSample 8 >>",
       {1},
       {0.2},
       Bytes8({0, 255})},
      {bits1, {0}, {1}, Bytes8({0xB0})},
      {bits1, {1}, {0}, Bytes8({0xB0})},
      {bits1, {2.5}, {1}, Bytes8({0xB0})},
      {bits1, {3.5}, {0.5}, Bytes8({0xB0})},
      {sized(4, 2), {1}, {1}, Bytes8({0x1B})},  // 0 1 2 3
      {sized(4, 2), {0.5}, {0.5}, Bytes8({0x1B})},
      {sized(2, 4), {1}, {10.0 / 15}, Bytes8({0x5A})},
      {sized(2, 12), {0}, {0x123 / 4095.0}, Bytes8({0x12, 0x3F, 0xFF})},
      {sized(2, 12), {1}, {1}, Bytes8({0x12, 0x3F, 0xFF})},
      {sized(3, 12), {1}, {0xABC / 4095.0}, Bytes8({0x00, 0x08, 0x00, 0xAB, 0xC0})},
      {sized(2, 24), {0.5}, {0.5}, Bytes8({0, 0, 0, 0xFF, 0xFF, 0xFF})},
      {sized(2, 32), {0.5}, {0.5}, Bytes8({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {sized(1, 32), {0.5}, {2147483648.0 / 4294967295.0}, Bytes8({0x80, 0, 0, 0})},
      // Two outputs per grid point.
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size [2] /BitsPerSample 8 >>",
       {0.25},
       {0.25, 0.75},
       Bytes8({0, 255, 255, 0})},
  });
}

// The result is the lower corner plus, for each axis, the fraction times the step along that axis.
// At (0.5, 0.5) this is 0 + 0.5 * 100 + 0.5 * 200 = 150; the opposite corner, 50, plays no part.
TEST(FunctionEvaluate, SampledAxesAreInterpolatedFromTheLowerCornerWithoutCrossTerms) {
  // Grid points, first input fastest: (0,0)=0 (1,0)=100 (0,1)=200 (1,1)=50.
  const std::string square =
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 255] "
      "/Decode [0 255] /Size [2 2] /BitsPerSample 8 >>";
  const std::string grid = Bytes8({0, 100, 200, 50});
  // A 3 x 2 grid whose value is 10 (j0 + 3 j1), to check the strides.
  const std::string wide =
      "<< /FunctionType 0 /Domain [0 2 0 1] /Range [0 255] "
      "/Decode [0 255] /Size [3 2] /BitsPerSample 8 >>";
  // The first input steps one sample and the second steps three. At (0.5, 0.25) the corner 0 gains
  // 0.5 * 10 and 0.25 * 30, which is 12.5.
  const std::string linear = Bytes8({0, 10, 20, 30, 40, 50});
  ExpectEvaluations({
      {square, {0, 0}, {0}, grid},
      {square, {1, 0}, {100}, grid},
      {square, {0, 1}, {200}, grid},
      {square, {0.5, 0}, {50}, grid},
      // Bilinear interpolation would give 87.5 and 137.5.
      {square, {0.5, 0.5}, {150}, grid},
      {square, {0.25, 0.5}, {125}, grid},
      {wide, {1, 1}, {40}, linear},
      {wide, {2, 0.5}, {35}, linear},
      {wide, {0.5, 0.25}, {12.5}, linear},
  });
}

TEST(FunctionEvaluate, Calculator) {
  const std::string sq = "<< /FunctionType 4 /Domain [0 100] /Range [0 100] >>";
  const std::string step = "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>";
  const std::string two = "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 10 -1 1] >>";
  // For 0.3 and 0.7, { 5 add add add } reaches 5.7, then 6, and the third add finds a single
  // entry. The 6 still becomes the first output. The program { 9 } leaves three entries, and the 9
  // on top is not an output.
  ExpectEvaluations({
      {sq, {3}, {9}, "{ dup mul }"},
      {sq, {20}, {100}, "{ dup mul }"},  // 400, clipped
      {sq, {-5}, {0}, "{ dup mul }"},    // the input is clipped first
      {step, {0.7}, {1}, "{ 0.5 gt { 1 } { 0 } ifelse }"},
      {step, {0.2}, {0}, "{ 0.5 gt { 1 } { 0 } ifelse }"},
      {step, {0.2}, {1}, "{ 0.1 gt }"},  // booleans give 0 or 1
      // Outputs are the bottom entries; missing ones count as 0.
      {two, {0.3, 0.7}, {0.3, 0.7}, "{ 9 }"},
      {two, {0.3, 0.7}, {0, 0}, "{ pop pop }"},
      {two, {0.3, 0.7}, {1, 0}, "{ add }"},
      {two, {0.3, 0.7}, {6, 0}, "{ 5 add add add }"},  // stops at the third add
      {two, {0.5, 0.5}, {7, -1}, "{ pop pop 7 -3 }"},
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", {0.5}, {0.5}, "  { }  trailing words"},
  });
}

TEST(FunctionNesting, SelfReferenceAndDeepChainsFailCleanly) {
  Objects self(1);
  // Object 0 lists itself as its subfunction, so following the references would not end by itself.
  self.Set(0, "<< /FunctionType 3 /Domain [0 1] /Functions [@0] /Bounds [] /Encode [0 1] >>");
  FunctionTree tree;
  DResult r = 0;
  EXPECT_EQ(tree.Build(self.list[0]->GetDict(), r), nullptr);
  EXPECT_EQ(Hex(r), Hex(oc::kInvalidObjectStructure));

  // Makes depth functions in a row: a depth of 3 gives two stitching functions, each holding the
  // next object, and the identity as the last link.
  auto chain = [](uint32_t depth, Objects& objs) {
    for (uint32_t i = 0; i + 1 < depth; ++i)
      objs.Set(i, "<< /FunctionType 3 /Domain [0 1] /Functions [@" + std::to_string(i + 1) +
                      "] /Bounds [] /Encode [0 1] >>");
    objs.Set(depth - 1, kIdentity);
  };
  const uint32_t limit = ostrel_limit::kMaxFunctionNesting;
  // The limit counts the levels below the outermost function, so limit + 1 functions in a row are
  // accepted and limit + 2 are refused.
  Objects ok(limit + 1);
  chain(limit + 1, ok);
  DPDF_Function_Base* f = tree.Build(ok.list[0]->GetDict(), r);
  ASSERT_NE(f, nullptr) << Hex(r);
  double x = 0.3, y = 0;
  f->Evaluate(&x, &y);
  EXPECT_DOUBLE_EQ(y, 0.3);

  Objects deep(limit + 2);
  chain(limit + 2, deep);
  EXPECT_EQ(tree.Build(deep.list[0]->GetDict(), r), nullptr);
  EXPECT_EQ(Hex(r), Hex(oc::kInvalidObjectStructure));
}

// Through the document's cache: one function per dictionary, shared.
TEST(FunctionNesting, StitchingThroughTheDocumentCacheSharesSubfunctions) {
  // Object 1 refers to object 0 twice, so one subfunction is expected to serve both intervals.
  DPDFDocument doc;
  Objects objs(2);
  objs.Set(0, kIdentity);
  objs.Set(1,
           "<< /FunctionType 3 /Domain [0 1] /Functions [@0 @0] /Bounds [0.5] "
           "/Encode [0 1 1 0] >>");
  DResult r = 0;
  DPDF_Function_Base* f = doc.GetFunction(objs.list[1], r);
  if (!f && r == oc::kNotSupported)
    GTEST_SKIP() << "the document's function cache is not wired yet";
  ASSERT_NE(f, nullptr) << Hex(r);
  auto* st = dynamic_cast<DPDF_Function_Stitching*>(f);
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(st->functionCount, 2u);
  EXPECT_EQ(st->functions[0], st->functions[1]);
  EXPECT_EQ(doc.GetFunction(objs.list[1], r), f);
  double x = 0.75, y = 0;
  f->Evaluate(&x, &y);
  // 0.75 is halfway through [0.5, 1], and the reversed pair 1 0 turns that into 1 - 0.5 = 0.5.
  EXPECT_DOUBLE_EQ(y, 0.5);
}

// Repeats construction and initialisation with allocation number n made to fail, until a run
// succeeds without having reached n. If a dictionary takes 5 allocations, runs 1 to 5 meet a
// failure and run 6 ends the loop.
TEST(FunctionInit, FailedAllocationsReportOutOfMemoryAndLeakNothing) {
  struct Case {
    std::string dict;
    std::string data;
  } cases[] = {
      {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2] /BitsPerSample 8 >>",
       std::string(8, 'x')},
      {"<< /FunctionType 2 /Domain [0 1] /N 2 >>", ""},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [" + std::string(kIdentity) +
           "<< /FunctionType 2 /Domain [0 1] /N 3 /C0 [1] >>] /Bounds [0.5] /Encode [0 1 0 1] >>",
       ""},
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ dup 0.5 gt { 1 } { 2 } ifelse }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    auto v = Value(c.dict);
    ASSERT_TRUE(v);
    auto data = Bytes(c.data);
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      // Declared before f, so it is destroyed after f and the subfunctions outlive the stitching
      // function that uses them.
      FunctionTree subfunctions;
      MKFailAllocationAt(n);
      DPDF_Function_Base* raw = nullptr;
      DResult r = DPDF_Function_Base::Construct(v->dictValue, &raw);
      std::unique_ptr<DPDF_Function_Base> f(raw);
      // The kinds that need stream bytes take them through InitFromData, and the stitching kind
      // gets its subfunctions from a callback, so no document is needed.
      if (r >= 0) {
        if (auto* s = dynamic_cast<DPDF_Function_Sampled*>(raw))
          r = s->InitFromData(v->dictValue, data.get(), 0, 0);
        else if (auto* p = dynamic_cast<DPDF_Function_PostScript*>(raw))
          r = p->InitFromData(v->dictValue, data.get(), 0, 0);
        else if (auto* st = dynamic_cast<DPDF_Function_Stitching*>(raw))
          r = st->InitWithSource(
              v->dictValue,
              [](void* t, DPDFVariant* e, DResult& res) {
                return static_cast<FunctionTree*>(t)->Build(e->dictValue, res);
              },
              &subfunctions);
        else r = raw->Init(v->dictValue, nullptr);
      }
      uint64_t used = MKAllocationCount();
      MKFailAllocationAt(0);
      // Success alone does not end the loop, since the code may have recovered from the failure;
      // the count must also show that number n was not reached.
      if (r == 0 && used < n) break;  // no allocation failed
      if (r == 0) continue;           // a failure the code worked around
      // The lexer's word text reports the string allocator's own code.
      if (((uint32_t)r & 0xFFFF0000u) != (uint32_t)oc::kStringAllocBase) {
        ASSERT_EQ(Hex(r), Hex(oc::kOutOfMemory));
      }
    }
  }
}

}  // namespace

// The calibrated, Lab, ICC-based, Separation and Indexed spaces: reading
// their arrays through the document's cache, their conversions, their
// tables and the hand-over to a colour manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "colour/test_colour_util.h"
#include "streams/test_stream_builders.h"

using namespace testobj;
using testcolour::RecordingManager;
using testcolour::Space;
using testcolour::V;
using teststream::StreamDoc;

namespace {

// A fragment to splice into a dictionary's text. It has no closing brackets, so a case can add its
// own keys after it.
constexpr const char* kD65 = "/WhitePoint [0.9505 1 1.089]";

// Profile bytes: the big-endian size field, then filler.
std::string Profile(uint32_t length, uint32_t declared) {
  // The length must be at least 4 to hold the size field. Profile(300, 300) starts with the bytes
  // 00 00 01 2C.
  std::string p(length, '\x11');
  for (int i = 0; i < 4; ++i) p[i] = (char)(declared >> (24 - 8 * i));
  return p;
}

// An ICCBased array over a new profile stream.
DPDFVariant* IccArray(StreamDoc& m, const std::string& dict, const std::string& data) {
  // The stream becomes the newest object of the document, which the short-stream case below relies
  // on to find it again.
  DPDFObject* s = m.AddStream(V(m, dict), data);
  return V(m, "[/ICCBased @" + std::to_string(s->number) + "]");
}

// Converts whole pixels through TranslateToRGB, the row path. The buffer starts as 0xEE, so bytes
// the conversion leaves alone can be recognised: the padding byte of the 4-byte layouts, or the
// entire row when tables can't be built.
std::vector<uint8_t> Row(DPDF_ColorSpace* cs, const std::vector<uint16_t>& samples,
                         PixFormat f = pfRGB) {
  const uint32_t n = (uint32_t)(samples.size() / cs->GetComponentsCount());
  std::vector<uint8_t> out(n * (f == pfRGB || f == pfBGR ? 3 : 4), 0xEE);
  cs->TranslateToRGB(samples.data(), n, out.data(), f);
  return out;
}

// Converts one colour through GetRGB, the path without 16-bit samples. The tests compare it with
// Row. The -7 lies outside 0 to 1, so a component that was not written shows up.
std::vector<double> Rgb(DPDF_ColorSpace* cs, std::vector<double> in) {
  std::vector<double> rgb(3, -7);
  cs->GetRGB(in.data(), rgb.data());
  return rgb;
}

}  // namespace

// Each case breaks one thing in an array and names the exact error it must give. The arrays come
// from functions because many of them add objects to the document they belong to, and each case
// gets a fresh one.
TEST(ColorSpaceKinds, BadArraysFailAndLeaveNothingCached) {
  struct Case {
    const char* name;
    std::function<DPDFVariant*(StreamDoc&)> array;
    DResult result;
  } cases[] = {
      {"CalRGB without its dictionary", [](StreamDoc& m) { return V(m, "[/CalRGB]"); },
       ostrel_code::kInvalidPropertyType},
      {"CalRGB with a number for a dictionary", [](StreamDoc& m) { return V(m, "[/CalRGB 5]"); },
       ostrel_code::kInvalidPropertyType},
      {"CalRGB without WhitePoint",
       [](StreamDoc& m) { return V(m, "[/CalRGB << /Gamma [1 1 1] >>]"); },
       ostrel_code::kRequiredPropertyNotSet},
      {"CalRGB with a short WhitePoint",
       [](StreamDoc& m) { return V(m, "[/CalRGB << /WhitePoint [1 1] >>]"); },
       ostrel_code::kInvalidPropertyValue},
      {"CalRGB with a name for WhitePoint",
       [](StreamDoc& m) { return V(m, "[/CalRGB << /WhitePoint /D65 >>]"); },
       ostrel_code::kInvalidPropertyType},
      {"CalRGB with a name among its gammas",
       [](StreamDoc& m) {
         // The white point is valid here, so the bad gamma entry alone must cause the failure. The
         // cases below that splice in kD65 work the same way.
         return V(m, std::string("[/CalRGB << ") + kD65 + " /Gamma [1 /x 1] >>]");
       },
       ostrel_code::kInvalidPropertyValue},
      {"CalRGB with an 8-number Matrix",
       [](StreamDoc& m) {
         return V(m, std::string("[/CalRGB << ") + kD65 + " /Matrix [1 0 0 0 1 0 0 0] >>]");
       },
       ostrel_code::kInvalidPropertyValue},
      {"CalGray with a name for Gamma",
       [](StreamDoc& m) { return V(m, std::string("[/CalGray << ") + kD65 + " /Gamma /x >>]"); },
       ostrel_code::kInvalidPropertyType},
      {"Lab with a short Range",
       [](StreamDoc& m) { return V(m, std::string("[/Lab << ") + kD65 + " /Range [-1 1 -1] >>]"); },
       ostrel_code::kInvalidPropertyValue},
      {"ICCBased with a direct dictionary",
       [](StreamDoc& m) { return V(m, "[/ICCBased << /N 3 >>]"); },
       ostrel_code::kInvalidPropertyType},
      {"ICCBased without N", [](StreamDoc& m) { return IccArray(m, "<< >>", ""); },
       ostrel_code::kRequiredPropertyNotSet},
      {"ICCBased with N 2", [](StreamDoc& m) { return IccArray(m, "<< /N 2 >>", ""); },
       ostrel_code::kInvalidPropertyValue},
      {"ICCBased with a real N", [](StreamDoc& m) { return IccArray(m, "<< /N 3.0 >>", ""); },
       ostrel_code::kInvalidPropertyValue},
      {"ICCBased whose alternate has another count",
       [](StreamDoc& m) { return IccArray(m, "<< /N 3 /Alternate /DeviceCMYK >>", ""); },
       ostrel_code::kInvalidPropertyType},
      {"ICCBased whose alternate is no device space",
       [](StreamDoc& m) { return IccArray(m, "<< /N 3 /Alternate /Pattern >>", ""); },
       ostrel_code::kInvalidPropertyValue},
      {"ICCBased whose object has no stream",
       [](StreamDoc& m) {
         // The reference resolves, but to a plain dictionary: its N is valid, yet there is no
         // stream to read a profile from.
         DPDFObject* d = m.Add(V(m, "<< /N 1 >>"));
         return V(m, "[/ICCBased @" + std::to_string(d->number) + "]");
       },
       ostrel_code::kInvalidPropertyType},
      {"ICCBased whose stream is shorter than its Length",
       [](StreamDoc& m) {
         DPDFVariant* a = IccArray(m, "<< /N 1 >>", Profile(300, 300));
         // IccArray added its stream last, so it is the last object. Claiming 100000 bytes where
         // 300 are stored makes the read come up short, which is an error, unlike a profile whose
         // size field is wrong: that one is skipped and the space still loads.
         m.doc.objects[m.doc.objects.count - 1]->stream->srcLength = 100000;
         return a;
       },
       ostrel_code::kNotEnoughDataInStream},
      {"Separation with three entries",
       [](StreamDoc& m) { return V(m, "[/Separation /Spot /DeviceRGB]"); },
       ostrel_code::kInvalidPropertyType},
      {"Separation over the pattern space",
       [](StreamDoc& m) {
         return V(m, "[/Separation /Spot /Pattern << /FunctionType 2 /Domain [0 1] /N 1 >>]");
       },
       ostrel_code::kInvalidPropertyValue},
      {"Separation with a number for its transform",
       [](StreamDoc& m) { return V(m, "[/Separation /Spot /DeviceGray 7]"); },
       ostrel_code::kInvalidPropertyType},
      {"Separation whose transform gives 3 values for gray",
       [](StreamDoc& m) {
         // C0 and C1 with three numbers each give the function three outputs, while DeviceGray
         // takes one component.
         return V(m,
                  "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 "
                  "/C0 [0 0 0] /C1 [1 1 1] >>]");
       },
       ostrel_code::kInvalidPropertyValue},
      {"Separation whose transform takes 2 inputs",
       [](StreamDoc& m) {
         // Two pairs in Domain mean two inputs, but a Separation has a single tint to pass.
         return V(m,
                  "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1 0 1] /N 1 >>]");
       },
       ostrel_code::kInvalidPropertyValue},
      {"Separation whose transform fails to build",
       [](StreamDoc& m) { return V(m, "[/Separation /Spot /DeviceGray << /FunctionType 1 >>]"); },
       ostrel_code::kInvalidPropertyValue},
      {"Separation whose transform lacks its Domain",
       [](StreamDoc& m) {
         return V(m, "[/Separation /Spot /DeviceGray << /FunctionType 2 /N 1 >>]");
       },
       ostrel_code::kRequiredPropertyNotSet},
      {"Separation whose alternate is its own array",
       [](StreamDoc& m) {
         // The object is added empty first, because its array has to contain its own number. The
         // Indexed space then enters the loop through its base, and loading must end with an error
         // instead of recursing without end.
         DPDFObject* self = m.Add();
         MemDoc::SetValue(self, V(m, "[/Separation /Spot @" + std::to_string(self->number) +
                                         " << /FunctionType 2 /Domain [0 1] /N 1 >>]"));
         return V(m, "[/Indexed @" + std::to_string(self->number) + " 0 <<>>]");
       },
       ostrel_code::kInvalidObjectStructure},
      {"Separation that is its own alternate",
       [](StreamDoc& m) {
         // The same loop entered from a Separation: the outer array is a separate direct one, and
         // its alternate is the object that names itself.
         DPDFObject* self = m.Add();
         MemDoc::SetValue(self, V(m, "[/Separation /Spot @" + std::to_string(self->number) +
                                         " << /FunctionType 2 /Domain [0 1] /N 1 >>]"));
         return V(m, "[/Separation /Spot @" + std::to_string(self->number) +
                         " << /FunctionType 2 /Domain [0 1] /N 1 >>]");
       },
       ostrel_code::kInvalidObjectStructure},
      {"Indexed with three entries", [](StreamDoc& m) { return V(m, "[/Indexed /DeviceRGB 1]"); },
       ostrel_code::kInvalidPropertyType},
      {"Indexed over Indexed",
       [](StreamDoc& m) { return V(m, "[/Indexed [/Indexed /DeviceGray 1 0] 1 0]"); },
       ostrel_code::kInvalidPropertyValue},
      {"Indexed over DeviceN",
       [](StreamDoc& m) {
         // The DeviceN array is complete in itself, so the refusal comes from its use as a base.
         return V(
             m,
             "[/Indexed [/DeviceN [/A] /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>] 1 0]");
       },
       ostrel_code::kInvalidPropertyValue},
      {"Indexed over the pattern space",
       [](StreamDoc& m) { return V(m, "[/Indexed /Pattern 1 0]"); },
       ostrel_code::kInvalidPropertyValue},
      {"Indexed with hival 256", [](StreamDoc& m) { return V(m, "[/Indexed /DeviceGray 256 0]"); },
       ostrel_code::kInvalidPropertyValue},
      {"Indexed with hival -1", [](StreamDoc& m) { return V(m, "[/Indexed /DeviceGray -1 0]"); },
       ostrel_code::kInvalidPropertyValue},
      {"Indexed with a real hival",
       [](StreamDoc& m) { return V(m, "[/Indexed /DeviceGray 1.0 0]"); },
       ostrel_code::kInvalidPropertyValue},
      {"Indexed with a short string",
       [](StreamDoc& m) {
         // Entry 3 is the lookup table. Hival 255 over three components needs 256 * 3 = 768 bytes,
         // so 767 is one short. The 0 in the text is a placeholder that is replaced here.
         DPDFVariant* a = V(m, "[/Indexed /DeviceRGB 255 0]");
         a->arrayValue->ncSet(3, Str(std::string(767, 'x')));
         return a;
       },
       ostrel_code::kInvalidPropertyValue},
      {"Indexed with a short stream",
       [](StreamDoc& m) {
         // One byte short again, but from a stream: the code is that of missing stream data, not
         // of a bad value as for the string.
         DPDFObject* s = m.AddStream(V(m, "<< >>"), std::string(767, 'x'));
         return V(m, "[/Indexed /DeviceRGB 255 @" + std::to_string(s->number) + "]");
       },
       ostrel_code::kNotEnoughDataInStream},
      {"Indexed with a number for its table",
       [](StreamDoc& m) { return V(m, "[/Indexed /DeviceGray 1 0]"); },
       ostrel_code::kInvalidPropertyType},
      {"Indexed with a dictionary that holds no data",
       [](StreamDoc& m) {
         DPDFObject* d = m.Add(V(m, "<< >>"));
         return V(m, "[/Indexed /DeviceGray 1 @" + std::to_string(d->number) + "]");
       },
       ostrel_code::kInvalidPropertyType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDoc m;
    DPDFVariant* array = c.array(m);
    ASSERT_NE(array, nullptr);
    // Counted after the array is built and before it is read, so the comparison below covers what
    // the failed read itself may have added.
    const uint32_t cached = m.doc.colorSpaceCache.count;
    DResult r = 0;
    EXPECT_EQ(Space(m, array, r), nullptr);
    EXPECT_EQ(r, c.result) << std::hex << r;
    EXPECT_EQ(m.doc.colorSpaceCache.count, cached);
  }
}

// Reads back what the arrays set and what stands in when a key is absent. The decode array and the
// default ranges are checked apart, because a Range entry changes the first and not the second.
TEST(ColorSpaceKinds, ParametersAndDefaults) {
  StreamDoc m;
  DResult r = 0;
  auto* rgb = static_cast<DPDF_ColorSpace_CalRGB*>(
      Space(m,
            V(m,
              "[/CalRGB << /WhitePoint [0.95 1 1.09] /BlackPoint [0.1 0 0] /Gamma [1.8 2 2.2] "
              "/Matrix [1 2 3 4 5 6 7 8 9] >>]"),
            r));
  ASSERT_NE(rgb, nullptr) << std::hex << r;
  EXPECT_EQ(rgb->whitePoint[2], 1.09);
  EXPECT_EQ(rgb->blackPoint[0], 0.1);
  EXPECT_EQ(rgb->gamma[1], 2);
  EXPECT_EQ(rgb->matrix[8], 9);

  auto* bare = static_cast<DPDF_ColorSpace_CalRGB*>(
      Space(m, V(m, "[/CalRGB << /WhitePoint [1 1 1] >>]"), r));
  ASSERT_NE(bare, nullptr);
  // Without Gamma and Matrix the space uses gamma 1 and the identity matrix: element 4 lies on the
  // diagonal, element 1 beside it.
  EXPECT_EQ(bare->gamma[2], 1);
  EXPECT_EQ(bare->matrix[4], 1);
  EXPECT_EQ(bare->matrix[1], 0);

  // Lab components stand as L, a, b in every array.
  auto* lab = Space(m, V(m, "[/Lab << /WhitePoint [1 1 1] /Range [-50 60 -70 80] >>]"), r);
  ASSERT_NE(lab, nullptr);
  double d[6];
  // The decode array follows the Range entry, while the default ranges read next stay at -128 to
  // 127 for a and b whatever Range says.
  lab->GetDefaultDecode(d);
  EXPECT_EQ(std::vector<double>(d, d + 6), (std::vector<double>{0, 100, -50, 60, -70, 80}));
  lab->GetDefaultRanges(d);
  EXPECT_EQ(std::vector<double>(d, d + 6), (std::vector<double>{0, 100, -128, 127, -128, 127}));

  DPDF_ColorSpace* icc = Space(m, IccArray(m, "<< /N 4 /Range [0 1 0 2 0 3 0 4] >>", ""), r);
  ASSERT_NE(icc, nullptr);
  EXPECT_EQ(icc->GetComponentsCount(), 4u);
  double icd[8];
  icc->GetDefaultDecode(icd);
  // Pairs of low and high: index 3 is the upper bound of the second component and index 7 that of
  // the fourth. The default range of the fourth still ends at 1.
  EXPECT_EQ(icd[3], 2);
  EXPECT_EQ(icd[7], 4);
  icc->GetDefaultRanges(icd);
  EXPECT_EQ(icd[7], 1);
  // With no Alternate, N 4 selects DeviceCMYK, and it is the document's own shared object, not a
  // copy.
  EXPECT_EQ(static_cast<DPDF_ColorSpace_ICCBased*>(icc)->alternate,
            m.doc.GetColorSpace(csDeviceCMYK));

  DPDFVariant* ix = V(m, "[/Indexed /DeviceRGB 1 0]");
  ix->arrayValue->ncSet(3, Str("abcdefgh"));  // longer than needed: the first 6 bytes
  auto* indexed = static_cast<DPDF_ColorSpace_Indexed*>(Space(m, ix, r));
  ASSERT_NE(indexed, nullptr);
  // Hival is the highest index, so 1 means two entries; over three components they take the 6
  // bytes compared below.
  EXPECT_EQ(indexed->hival, 1u);
  EXPECT_EQ(indexed->baseComponents, 3u);
  EXPECT_EQ(std::string((char*)indexed->lookup, 6), "abcdef");
  double id[2];
  indexed->GetDefaultRanges(id);
  EXPECT_EQ(id[1], 1);
}

TEST(ColorSpaceKinds, CalGrayGammaAtOrBelowZeroCountsAsOne) {
  for (const char* gamma : {"-2", "0", "1"}) {
    SCOPED_TRACE(gamma);
    StreamDoc m;
    DResult r = 0;
    DPDF_ColorSpace* cs =
        Space(m, V(m, std::string("[/CalGray << ") + kD65 + " /Gamma " + gamma + " >>]"), r);
    ASSERT_NE(cs, nullptr);
    // With gamma counted as 1, the remaining exponent alone shapes the result. Using -2 or 0 as
    // given would miss this value.
    EXPECT_DOUBLE_EQ(Rgb(cs, {0.5})[1], std::pow(0.5, 0.4504504504504504));
    // The row path must agree: 32768 / 65535 raised to the exponent is about 0.7318, times 255 is
    // 186.6, and adding a half before truncating gives 187.
    const uint8_t expected = (uint8_t)(std::pow(32768 / 65535.0, 0.4504504504504504) * 255 + 0.5);
    EXPECT_EQ(Row(cs, {32768})[0], expected);
  }
}

// Channels with equal gammas share one table by pointer. For [1.0 2.2 1.0] green gets its own and
// blue points to red's; for [1 2 2] blue points to green's. Code that frees or rebuilds the tables
// must therefore not treat the three pointers as separate blocks.
TEST(ColorSpaceKinds, CalRGBBuildsOneTablePerDistinctGamma) {
  struct Case {
    const char* gamma;
    bool greenShares, blueShares, blueSharesGreen;
  } cases[] = {{"[1.8 1.8 1.8]", true, true, true},
               {"[1.0 2.2 1.0]", false, true, false},
               {"[1 2 2]", false, false, true},
               {"[1 2 3]", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gamma);
    StreamDoc m;
    DResult r = 0;
    auto* cs = static_cast<DPDF_ColorSpace_CalRGB*>(
        Space(m, V(m, std::string("[/CalRGB << ") + kD65 + " /Gamma " + c.gamma + " >>]"), r));
    ASSERT_NE(cs, nullptr);
    // The argument selects the width: 1 gives an entry for each 16-bit sample, 65536 in all, and 0
    // gives 256 entries.
    ASSERT_EQ(cs->InitTable(1), 1);
    EXPECT_EQ(cs->tableSize, 65536u);
    // Compares the pointers, not the contents: equal curves in two separate tables would fail
    // here.
    EXPECT_EQ(cs->tables[1] == cs->tables[0], c.greenShares);
    EXPECT_EQ(cs->tables[2] == cs->tables[0], c.blueShares);
    EXPECT_EQ(cs->tables[2] == cs->tables[1], c.blueSharesGreen);
    // Each table holds its channel's curve, as single colours give it.
    for (uint32_t k : {0u, 1u, 300u, 16384u, 40000u, 65535u}) {
      SCOPED_TRACE(k);
      // Table index k stands for the component k / 65535. No Matrix is given, so each output
      // channel depends on its own gamma alone and can be compared with its table.
      std::vector<double> one = Rgb(cs, {k / 65535.0, k / 65535.0, k / 65535.0});
      for (int i = 0; i < 3; ++i) EXPECT_EQ(cs->tables[i][k], (int)(one[i] * 255 + 0.5)) << i;
    }
    // A narrower width is rebuilt, the same width kept.
    uint8_t* wide = cs->tables[0];
    // A second call for the width already built must return success and keep the same memory.
    EXPECT_EQ(cs->InitTable(1), 1);
    EXPECT_EQ(cs->tables[0], wide);
    EXPECT_EQ(cs->InitTable(0), 1);
    EXPECT_EQ(cs->tableSize, 256u);
    EXPECT_EQ(cs->tables[0][255], 255);
    EXPECT_EQ(cs->tables[0][0], 0);
  }
}

// When the tables can't be allocated, InitTable returns 0 and a row conversion leaves its output
// untouched. The failure must not stick: the same space converts correctly once memory is
// available.
TEST(ColorSpaceKinds, TablesThatCannotBeAllocatedWriteNothing) {
  StreamDoc m;
  DResult r = 0;
  DPDF_ColorSpace* spaces[] = {
      Space(m, V(m, std::string("[/CalRGB << ") + kD65 + " >>]"), r),
      Space(m, V(m, std::string("[/CalGray << ") + kD65 + " >>]"), r),
      Space(m, V(m, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]"), r),
  };
  for (DPDF_ColorSpace* cs : spaces) {
    ASSERT_NE(cs, nullptr);
    SCOPED_TRACE(cs->type);
    // Full-scale samples give white in all three spaces. For the Separation, the function's
    // default C0 of 0 and C1 of 1 turn tint 1 into gray 1.
    std::vector<uint16_t> samples(cs->GetComponentsCount(), 65535);
    // Failing stays on across both InitTable and Row, because Row tries to build the missing
    // tables itself. It is switched off before the results are checked.
    MKFailAllocationAt(1, true);
    EXPECT_EQ(cs->InitTable(1), 0);
    std::vector<uint8_t> out = Row(cs, samples);
    MKFailAllocationAt(0);
    EXPECT_EQ(out, std::vector<uint8_t>(3, 0xEE));
    EXPECT_EQ(Row(cs, samples), std::vector<uint8_t>(3, 255));  // and recovers
  }
}

// Rows through tables, formulas and hand-overs give what one colour at a
// time gives, in every layout, leaving the padding byte alone.
TEST(ColorSpaceKinds, RowsAgreeWithSingleColours) {
  StreamDoc m;
  DResult r = 0;
  struct Case {
    const char* name;
    DPDFVariant* array;
    // Permitted difference in steps of 8-bit output; the cases that involve Lab get 2, the others
    // 1.
    int tolerance;
  } cases[] = {
      {"CalRGB", V(m, std::string("[/CalRGB << ") + kD65 + " /Gamma [1.0 2.2 1.8] >>]"), 1},
      {"CalGray", V(m, std::string("[/CalGray << ") + kD65 + " /Gamma 2.2 >>]"), 1},
      {"Lab", V(m, std::string("[/Lab << ") + kD65 + " >>]"), 2},
      {"ICCBased over RGB", IccArray(m, "<< /N 3 >>", ""), 1},
      {"Separation over RGB",
       V(m,
         "[/Separation /S /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 /C0 [1 1 1] /C1 [0.2 "
         "0.5 0] >>]"),
       1},
      {"Separation over Lab",
       V(m, std::string("[/Separation /S [/Lab << ") + kD65 +
                " >>] << /FunctionType 2 /Domain [0 1] /N 1 /C0 [100 0 0] /C1 [50 60 -40] >>]"),
       2},
      {"DeviceCMYK", V(m, "[/DeviceCMYK]"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDF_ColorSpace* cs = Space(m, c.array, r);
    ASSERT_NE(cs, nullptr) << std::hex << r;
    const uint32_t n = cs->GetComponentsCount();
    // Room for a low and a high value for each of up to four components, as DeviceCMYK needs.
    double decode[8], ranges[8];
    cs->GetDefaultDecode(decode);
    cs->GetDefaultRanges(ranges);
    std::vector<uint16_t> samples;
    std::vector<std::vector<double>> colours;
    for (uint32_t k = 0; k < 40; ++k) {
      std::vector<double> colour;
      for (uint32_t j = 0; j < n; ++j) {
        // Spreads the samples over the full 16 bits with a different offset per component,
        // wrapping at 65536: pixel 7 has 69811 - 65536 = 4275 as its first sample.
        const uint16_t s = (uint16_t)((k * 9973u + j * 24593u) % 65536u);
        samples.push_back(s);
        // The value a sample stands for within the space's ranges.
        colour.push_back(ranges[2 * j] + s * (ranges[2 * j + 1] - ranges[2 * j]) / 65535.0);
      }
      colours.push_back(colour);
    }
    std::vector<uint8_t> rgb = Row(cs, samples);
    for (size_t k = 0; k < colours.size(); ++k) {
      std::vector<double> one = Rgb(cs, colours[k]);
      if (cs->type == csLab) {
        // Single colours keep a and b within the space's own range.
        double a = colours[k][1], b = colours[k][2];
        // This Lab array has no Range, so single colours are held to -100 to 100, while a row
        // sample can stand for anything from -128 to 127. Pixels beyond the narrower bounds would
        // differ rightly and are left out.
        if (a < -100 || a > 100 || b < -100 || b > 100) continue;
      }
      for (int ch = 0; ch < 3; ++ch) {
        // The single colour is not rounded, so rounding the row to whole bytes can add up to half
        // a step to the tolerance.
        EXPECT_NEAR(rgb[3 * k + ch], one[ch] * 255, c.tolerance + 0.5)
            << "pixel " << k << " channel " << ch;
      }
    }
    struct Layout {
      PixFormat f;
      // Bytes per pixel, then the offset of each channel within a pixel. A pad of -1 means the
      // layout has no padding byte.
      int bpp, r, g, b, pad;
    } layouts[] = {{pfBGR, 3, 2, 1, 0, -1}, {pfXRGB, 4, 1, 2, 3, 0}, {pfBGRX, 4, 2, 1, 0, 3}};
    for (const Layout& l : layouts) {
      SCOPED_TRACE(l.f);
      std::vector<uint8_t> out = Row(cs, samples, l.f);
      for (size_t k = 0; k < colours.size(); ++k) {
        // Compared exactly with the RGB row: changing the layout may only move bytes, not alter
        // their values.
        EXPECT_EQ(out[l.bpp * k + l.r], rgb[3 * k]);
        EXPECT_EQ(out[l.bpp * k + l.g], rgb[3 * k + 1]);
        EXPECT_EQ(out[l.bpp * k + l.b], rgb[3 * k + 2]);
        if (l.pad >= 0) {
          EXPECT_EQ(out[l.bpp * k + l.pad], 0xEE);
        }
      }
    }
  }
}

TEST(ColorSpaceKinds, LabConvertsKnownColours) {
  StreamDoc m;
  DResult r = 0;
  // The wide Range is needed for the blue case: its b of -107.86 would be cut off by the default
  // bounds of -100 to 100 in the single-colour path.
  DPDF_ColorSpace* lab =
      Space(m, V(m, std::string("[/Lab << ") + kD65 + " /Range [-128 127 -128 127] >>]"), r);
  ASSERT_NE(lab, nullptr);
  struct Case {
    const char* name;
    double l, a, b;
    int red, green, blue;
  } cases[] = {
      {"white", 100, 0, 0, 255, 255, 255},          {"black", 0, 0, 0, 0, 0, 0},
      {"sRGB red", 53.24, 80.09, 67.20, 255, 0, 0}, {"sRGB blue", 32.30, 79.19, -107.86, 0, 0, 255},
      {"mid gray", 53.39, 0, 0, 128, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Turns L, a and b into samples over the default ranges, 0 to 100 and -128 to 127. White
    // becomes 65535, 32896, 32896, since 128 * 65535 / 255 is 32896.
    const std::vector<uint16_t> s = {(uint16_t)std::lround(c.l * 65535 / 100),
                                     (uint16_t)std::lround((c.a + 128) * 65535 / 255),
                                     (uint16_t)std::lround((c.b + 128) * 65535 / 255)};
    std::vector<uint8_t> px = Row(lab, s);
    EXPECT_NEAR(px[0], c.red, 2);
    EXPECT_NEAR(px[1], c.green, 2);
    EXPECT_NEAR(px[2], c.blue, 2);
    std::vector<double> one = Rgb(lab, {c.l, c.a, c.b});
    EXPECT_NEAR(one[0] * 255, c.red, 2);
    EXPECT_NEAR(one[1] * 255, c.green, 2);
    EXPECT_NEAR(one[2] * 255, c.blue, 2);
  }
}

TEST(ColorSpaceKinds, SeparationTablesHoldTheTintTransform) {
  StreamDoc m;
  DResult r = 0;
  auto* sep = static_cast<DPDF_ColorSpace_Separation*>(
      Space(m,
            V(m,
              "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 "
              "/C0 [1 1 1] /C1 [1 0 0.5] >>]"),
            r));
  ASSERT_NE(sep, nullptr) << std::hex << r;
  EXPECT_EQ(Rgb(sep, {1}), (std::vector<double>{1, 0, 0.5}));
  // Tint 0 gives C0, white. Tint 65535 gives C1, with 0.5 rounding up to 128. Tint 32768 lies just
  // above the middle, so green comes to 127.998 after the half is added and is truncated to 127;
  // blue is 0.75, or 191.
  EXPECT_EQ(Row(sep, {0, 65535, 32768}),
            (std::vector<uint8_t>{255, 255, 255, 255, 0, 128, 255, 127, 191}));
  // The row conversion above built the wide table by itself; no InitTable call came before it.
  EXPECT_EQ(sep->tableSize, 65536u);
  EXPECT_EQ(sep->InitTable(0), 1);
  EXPECT_EQ(sep->tableSize, 256u);
  // The table holds three planes one after another, red, green and blue, each tableSize entries
  // long. At width 256 green starts at 256 and blue at 512, and entry 255 of a plane is tint 1.
  EXPECT_EQ(sep->tables[255 + 256], 0);    // green at tint 1
  EXPECT_EQ(sep->tables[255 + 512], 128);  // blue at tint 1
  // The transform comes from the document's cache, as a referenced one does.
  EXPECT_EQ(m.doc.functionCache.count, 1u);
  // The same pointer, so the function cache and the space refer to one object.
  EXPECT_EQ(sep->tintTransform, m.doc.functionCache[0]);

  DPDFObject* fn = m.Add(V(m, "<< /FunctionType 2 /Domain [0 1] /N 1 >>"));
  DPDF_ColorSpace* viaRef =
      Space(m, V(m, "[/Separation /Spot /DeviceGray @" + std::to_string(fn->number) + "]"), r);
  ASSERT_NE(viaRef, nullptr) << std::hex << r;
  // The function gives no C0 or C1, so the defaults 0 and 1 apply and full tint is gray 1.
  EXPECT_EQ(Row(viaRef, {65535})[0], 255);
}

TEST(ColorSpaceKinds, IndexedClampsItsIndex) {
  StreamDoc m;
  DResult r = 0;
  DPDFVariant* a = V(m, "[/Indexed /DeviceRGB 3 0]");
  // The explicit length of 12 keeps the zero bytes, at which a plain C string would end. The four
  // entries are black, (0.2, 0.4, 0.6), a gray and red.
  a->arrayValue->ncSet(3, Str(std::string("\x00\x00\x00\x33\x66\x99\x80\x80\x80\xff\x00\x00", 12)));
  DPDF_ColorSpace* cs = Space(m, a, r);
  ASSERT_NE(cs, nullptr);
  struct Case {
    double value;
    std::vector<double> rgb;
  } cases[] = {
      {7.9, {1, 0, 0}},        {3, {1, 0, 0}},   {-0.5, {0, 0, 0}},
      {1.99, {0.2, 0.4, 0.6}}, {NAN, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The index is truncated and held between 0 and hival: 1.99 reads entry 1, 7.9 reads entry 3,
    // and -0.5 and NaN both read entry 0.
    std::vector<double> rgb = Rgb(cs, {c.value});
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(rgb[i], c.rgb[i]);
  }

  // The table from a stream, scaled to the base's decode ranges.
  DPDFObject* s = m.AddStream(V(m, "<< >>"), std::string("\x00\xff\x00\xff\x80\x00\x00\x00", 8));
  DPDF_ColorSpace* lab =
      Space(m,
            V(m, std::string("[/Indexed [/Lab << ") + kD65 + " /Range [-100 100 -100 100] >>] 1 @" +
                     std::to_string(s->number) + "]"),
            r);
  ASSERT_NE(lab, nullptr) << std::hex << r;
  RecordingManager cm(0);
  m.doc.SetColorManager(&cm);
  // Entry 0 is the bytes 00 FF 00. Scaled to the Lab space's decode ranges they are L 0, a 100 and
  // b -100. Lab then stretches its own Range onto -128 to 127 for the manager, which is why 127
  // and -128 arrive.
  Rgb(lab, {0});
  EXPECT_DOUBLE_EQ(cm.lab[0], 0);     // L from the first byte: 0 of 0..100
  EXPECT_DOUBLE_EQ(cm.lab[1], 127);   // a from the second: 100, the top of the range
  EXPECT_DOUBLE_EQ(cm.lab[2], -128);  // b from the third: -100
  // The manager is declared after the document and so destroyed before it; the document must let
  // go of the pointer first.
  m.doc.SetColorManager(nullptr);
}

// A profile that fails these checks is not an error: the space is still created, with no profile
// and a size of 0, and its alternate does the converting. A matching size field is not enough by
// itself, as the 256-byte profile shows.
TEST(ColorSpaceKinds, IccProfilesLoadOnlyWithAMatchingSizeField) {
  struct Case {
    const char* name;
    std::string data;
    uint32_t loaded;  // profile size, 0 when not loaded
  } cases[] = {
      {"a profile whose size field matches", Profile(300, 300), 300},
      {"a size field that claims more", Profile(300, 0x7FFFFFFF), 0},
      {"a size field that claims less", Profile(300, 299), 0},
      {"a profile of 256 bytes", Profile(256, 256), 0},
      {"no data", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDoc m;
    DResult r = 0;
    auto* icc =
        static_cast<DPDF_ColorSpace_ICCBased*>(Space(m, IccArray(m, "<< /N 3 >>", c.data), r));
    ASSERT_NE(icc, nullptr) << std::hex << r;
    EXPECT_EQ(icc->profileSize, c.loaded);
    EXPECT_EQ(icc->profile != nullptr, c.loaded != 0);
    if (c.loaded) {
      // The stored profile is the stream's data in full, size field included.
      EXPECT_EQ(std::string((char*)icc->profile, c.loaded), c.data);
    }

    // With a manager, only a loaded profile reaches it; otherwise the
    // alternate converts.
    RecordingManager cm(0);
    m.doc.SetColorManager(&cm);
    // One row and one single colour, in this order, so that the list of calls below shows each
    // path reaching the manager exactly once.
    std::vector<uint8_t> px = Row(icc, {65535, 0, 0});
    std::vector<double> one = Rgb(icc, {1, 0, 0});
    if (c.loaded) {
      EXPECT_EQ(cm.calls, (std::vector<std::string>{"TranslateICC", "GetRGBFromICC"}));
      EXPECT_EQ(cm.profileSize, c.loaded);
      // The value comes from the manager: the alternate would have given 255 for this sample, as
      // the other branch checks.
      EXPECT_EQ(px[0], 42);
    } else {
      EXPECT_TRUE(cm.calls.empty());
      // N 3 without an Alternate means DeviceRGB, which passes full red through unchanged on both
      // paths.
      EXPECT_EQ(px, (std::vector<uint8_t>{255, 0, 0}));
      EXPECT_EQ(one, (std::vector<double>{1, 0, 0}));
    }
    m.doc.SetColorManager(nullptr);
  }
}

// A manager created with 0 is already enough for Lab colours to be handed over, by row and singly.
// The calibrated spaces and a Separation over gray convert by themselves under the same manager.
TEST(ColorManager, LabGoesToAnyManager) {
  StreamDoc m;
  DResult r = 0;
  DPDF_ColorSpace* lab =
      Space(m, V(m, std::string("[/Lab << ") + kD65 + " /Range [-100 100 -50 50] >>]"), r);
  ASSERT_NE(lab, nullptr);
  RecordingManager cm(0);
  m.doc.SetColorManager(&cm);
  EXPECT_EQ(Row(lab, {0, 0, 0})[0], 42);
  Rgb(lab, {120, 100, -60});  // L and b beyond their ranges
  EXPECT_EQ(cm.calls, (std::vector<std::string>{"TranslateLab", "GetRGBFromLab"}));
  // Values are first held to their ranges, then a and b are stretched onto -128 to 127. L 120
  // becomes 100; a 100 is the top of its range and becomes 127; b -60 is cut to -50, the bottom,
  // and becomes -128.
  EXPECT_DOUBLE_EQ(cm.lab[0], 100);
  EXPECT_DOUBLE_EQ(cm.lab[1], 127);
  EXPECT_DOUBLE_EQ(cm.lab[2], -128);
  Rgb(lab, {50, 0, 0});
  EXPECT_DOUBLE_EQ(cm.lab[0], 50);
  // The middle of the range -100 to 100 lands on the middle of -128 to 127: 100 / 200 * 255 - 128
  // is -0.5, not 0.
  EXPECT_DOUBLE_EQ(cm.lab[1], -0.5);

  // Spaces that never hand over: the calibrated ones and Separation over a
  // device space the flags leave alone.
  DPDF_ColorSpace* gray = Space(m, V(m, std::string("[/CalGray << ") + kD65 + " >>]"), r);
  DPDF_ColorSpace* sep =
      Space(m, V(m, "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]"), r);
  // Forgets the Lab calls made so far, so an empty list at the end proves that neither of the next
  // two rows reached the manager.
  cm.calls.clear();
  EXPECT_EQ(Row(gray, {65535})[0], 255);
  EXPECT_EQ(Row(sep, {65535})[0], 255);
  EXPECT_TRUE(cm.calls.empty());
  m.doc.SetColorManager(nullptr);
}

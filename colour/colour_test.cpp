// The device colour spaces, the colour-manager hand-over and the
// document's colour-space cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour/dpdf_color_manager.h"
#include "colour/dpdf_color_space.h"
#include "colour/test_colour_util.h"
#include "functions/dpdf_function_base.h"
#include "objects/test_object_builders.h"

using namespace testobj;
using testcolour::RecordingManager;

namespace {

// The length is passed explicitly, so a NUL inside the string is kept; the NameToType cases rely
// on that.
DPDFString S(const std::string& s) {
  return DPDFString((const unsigned char*)s.data(), (uint32_t)s.size());
}

}  // namespace

// A name matches only in full and in exact case. The ten-byte "DeviceRGB" with a trailing NUL must
// not match, which shows that the comparison uses the stored length and does not stop at the NUL.
TEST(ColorSpace, NameToType) {
  struct Case {
    std::string name;
    DPDF_ColorSpaceType type;
  } cases[] = {
      {"DeviceRGB", csDeviceRGB},
      {"DeviceCMYK", csDeviceCMYK},
      {"DeviceGray", csDeviceGray},
      {"CalRGB", csCalRGB},
      {"CalGray", csCalGray},
      {"Lab", csLab},
      {"ICCBased", csICCBased},
      {"Separation", csSeparation},
      {"DeviceN", csDeviceN},
      {"Indexed", csIndexed},
      {"Pattern", csUnknown},
      {"DeviceRGBX", csUnknown},
      {std::string("DeviceRGB\0", 10), csUnknown},
      {"devicergb", csUnknown},
      {"", csUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFString s = S(c.name);
    EXPECT_EQ(DPDF_ColorSpace::NameToType(&s), c.type);
  }
  EXPECT_EQ(DPDF_ColorSpace::NameToType(nullptr), csUnknown);
}

// Types without a class are refused: csDeviceN has a number but no class, and 11 is one past
// csIndexed, the last enumerator. The enum is held as int so that such a value can stand in the
// table.
TEST(ColorSpace, ConstructByType) {
  struct Case {
    int type;
    DResult result;
    uint32_t components;
  } cases[] = {
      {csDeviceRGB, 0, 3},
      {csDeviceCMYK, 0, 4},
      {csDeviceGray, 0, 1},
      {csDeviceN, ostrel_code::kBadArgument, 0},
      {csUnknown, ostrel_code::kBadArgument, 0},
      {11, ostrel_code::kBadArgument, 0},
      {csCalRGB, 0, 3},
      {csCalGray, 0, 1},
      {csLab, 0, 3},
      {csSeparation, 0, 1},
      {csIndexed, 0, 1},
      {csICCBased, 0, 0},  // N comes with Init
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Starts as a non-null pointer that is never followed, so the refused types prove that
    // Construct clears the result itself.
    DPDF_ColorSpace* cs = (DPDF_ColorSpace*)&c;  // must be reset
    EXPECT_EQ(DPDF_ColorSpace::Construct((DPDF_ColorSpaceType)c.type, &cs), c.result);
    if (c.result == 0) {
      ASSERT_NE(cs, nullptr);
      EXPECT_EQ(cs->type, c.type);
      EXPECT_EQ(cs->GetComponentsCount(), c.components);
      EXPECT_EQ(cs->sourceArray, nullptr);
      delete cs;
    } else {
      EXPECT_EQ(cs, nullptr);
    }
  }
  DPDF_ColorSpace* cs;
  // Forces the allocation of the space to fail, which must come back as an error code and not as
  // an exception. The setting goes back to 0 afterwards so that later tests can allocate.
  MKFailAllocationAt(1);
  EXPECT_EQ(DPDF_ColorSpace::Construct(csDeviceRGB, &cs), ostrel_code::kOutOfMemory);
  MKFailAllocationAt(0);
}

// The two refusals by name differ. "DeviceN" is a known family that has no class, so it gets
// kBadArgument, while "Pattern" is no known family and gets kInvalidPropertyValue. A reference to
// a name is not followed: the first entry must itself be a name.
TEST(ColorSpace, ConstructFromArray) {
  MemDoc m;
  DPDFObject* nameObj = m.Add(Name("DeviceRGB"));
  struct Case {
    const char* name;
    DPDFVariant* array;
    DResult result;
  } cases[] = {
      {"DeviceN is never built", Arr({Name("DeviceN"), Name("x")}), ostrel_code::kBadArgument},
      {"the pattern space is unknown", Arr({Name("Pattern")}), ostrel_code::kInvalidPropertyValue},
      {"a number first", Arr({Int(1)}), ostrel_code::kInvalidPropertyType},
      {"a reference to a name first", Arr({Ref(nameObj)}), ostrel_code::kInvalidPropertyType},
      {"an empty array", Arr({}), ostrel_code::kInvalidPropertyType},
      {"a device name", Arr({Name("DeviceCMYK")}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDF_ColorSpace* cs = nullptr;
    EXPECT_EQ(DPDF_ColorSpace::Construct(c.array->arrayValue, &cs), c.result);
    if (c.result == 0) {
      ASSERT_NE(cs, nullptr);
      EXPECT_EQ(cs->type, csDeviceCMYK);
      // The space keeps the caller's array pointer and makes no copy, so the array is deleted only
      // after the space.
      EXPECT_EQ(cs->sourceArray, c.array->arrayValue);
      delete cs;
    }
    delete c.array;
  }
  DPDF_ColorSpace* cs;
  EXPECT_EQ(DPDF_ColorSpace::Construct((DPDFArray*)nullptr, &cs), ostrel_code::kBadArgument);
}

// These spaces have no document, so no manager can be found and the built-in formulas answer. For
// the CMYK channels, K = 0.25 is added to each ink: 1 - 0.75 = 0.25, 1 - 0.25 = 0.75 and 1 - 0.5 =
// 0.5. In the black case even the smallest sum, 0.2 + 0.9, passes 1 and is capped.
TEST(ColorSpace, SingleColoursWithoutAManager) {
  DPDF_ColorSpace_DeviceRGB rgb;
  DPDF_ColorSpace_DeviceCMYK cmyk;
  DPDF_ColorSpace_DeviceGray gray;
  struct Case {
    const char* name;
    DPDF_ColorSpace* cs;
    std::vector<double> in;
    std::vector<double> out;
  } cases[] = {
      {"CMYK where every sum reaches 1 is black", &cmyk, {0.2, 0.3, 0.4, 0.9}, {0, 0, 0}},
      {"CMYK zero is white", &cmyk, {0, 0, 0, 0}, {1, 1, 1}},
      {"CMYK channels", &cmyk, {0.5, 0, 0.25, 0.25}, {0.25, 0.75, 0.5}},
      {"RGB copies without clamping", &rgb, {0.1, 2.0, -1.0}, {0.1, 2.0, -1.0}},
      {"gray to all channels", &gray, {0.3}, {0.3, 0.3, 0.3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double out[3];
    c.cs->GetRGB(c.in.data(), out);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], c.out[i]);
  }
}

// Checks both sides of the rounding step. For 128 the sum is 256, less 1 gives 255, and the shift
// leaves 0; for 129 it is 257, less 1 gives 256, and the shift leaves 1. In the same way 257 * 100
// + 128 still rounds down to 100.
TEST(ColorSpace, RowsRoundSamplesToBytes) {
  DPDF_ColorSpace_DeviceGray gray;
  const uint16_t samples[] = {0, 128, 129, 65535, 257 * 100, 257 * 100 + 128};
  uint8_t out[6 * 3];
  gray.TranslateToRGB(samples, 6, out, pfRGB);
  const uint8_t expected[] = {0, 0, 1, 255, 100, 100};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(samples[i]);
    EXPECT_EQ(out[3 * i], expected[i]);
    EXPECT_EQ(out[3 * i + 2], expected[i]);
  }

  DPDF_ColorSpace_DeviceCMYK cmyk;
  // 40000 + 40000 is 80000, which would wrap to 14464 in 16 bits and give a light channel; the sum
  // has to be made in 32 bits and capped at 65535. Only M + K stays below the cap.
  const uint16_t ink[] = {40000, 0, 65535, 40000};  // C + K and Y + K overflow
  uint8_t px[3];
  cmyk.TranslateToRGB(ink, 1, px, pfRGB);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], ColorSampleTo8(65535 - 40000));
  EXPECT_EQ(px[2], 0);
}

// The samples are multiples of 257, so they convert to exact bytes and only the channel order is
// under test. The unused byte of the four-byte layouts must keep what the caller had there, and a
// format value of 4 must write nothing.
TEST(ColorSpace, PixelLayouts) {
  DPDF_ColorSpace_DeviceRGB rgb;
  const uint16_t samples[] = {257 * 10, 257 * 20, 257 * 30, 257 * 40, 257 * 50, 257 * 60};
  struct Case {
    PixFormat format;
    std::vector<int> bytes;  // -1: left as it was
  } cases[] = {
      {pfRGB, {10, 20, 30, 40, 50, 60}},
      {pfBGR, {30, 20, 10, 60, 50, 40}},
      {pfXRGB, {-1, 10, 20, 30, -1, 40, 50, 60}},
      {pfBGRX, {30, 20, 10, -1, 60, 50, 40, -1}},
      {(PixFormat)4, {-1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    uint8_t out[8];
    // A fill value that no expected channel has, so an untouched byte can be told from a written
    // one.
    memset(out, 0xEE, sizeof(out));
    rgb.TranslateToRGB(samples, 2, out, c.format);
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      EXPECT_EQ(out[i], c.bytes[i] < 0 ? 0xEE : c.bytes[i]) << "byte " << i;
    }
  }
}

TEST(ColorSpace, DefaultsOfTheBase) {
  DPDF_ColorSpace_DeviceCMYK cmyk;
  double d[8];
  cmyk.GetDefaultRanges(d);
  // Four components take eight doubles, the pairs 0, 1, so the expected value is the parity of the
  // index.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d[i], i % 2);
  EXPECT_EQ(cmyk.InitTable(1), 1);
  // Gray answers 0 where the base answers 1, although neither builds a table.
  EXPECT_EQ(DPDF_ColorSpace_DeviceGray().InitTable(1), 0);
  EXPECT_EQ(cmyk.Init(), 0);
}

// The flags are a bit mask: 14 is 2 + 4 + 8 and hands over the three device families, while 1
// belongs to none of them. For each family handed over, the row call is recorded before the single
// colour, in the order RGB, gray, CMYK.
TEST(ColorManager, FlagsChooseTheFamiliesHandedOver) {
  struct Case {
    uint32_t flags;
    std::vector<std::string> calls;  // for RGB, gray, CMYK rows and colours in turn
  } cases[] = {
      {0, {}},
      {2, {"TranslateRGB", "GetRGBFromRGB"}},
      {4, {"TranslateGray", "GetRGBFromGray"}},
      {8, {"TranslateCMYK", "GetRGBFromCMYK"}},
      {1, {}},
      {14,
       {"TranslateRGB", "GetRGBFromRGB", "TranslateGray", "GetRGBFromGray", "TranslateCMYK",
        "GetRGBFromCMYK"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    DPDFDocument doc;
    RecordingManager cm(c.flags);
    EXPECT_EQ(doc.SetColorManager(&cm), nullptr);
    // Four zeros are enough for one pixel of CMYK, the widest of the three families.
    const uint16_t samples[4] = {0, 0, 0, 0};
    const double in[4] = {0, 0, 0, 0};
    struct Family {
      DPDF_ColorSpaceType type;
      uint32_t flag;
    } families[] = {{csDeviceRGB, 2}, {csDeviceGray, 4}, {csDeviceCMYK, 8}};
    for (const Family& f : families) {
      DPDF_ColorSpace* cs = doc.GetColorSpace(f.type);
      uint8_t out[3] = {0, 0, 0};
      double rgb[3] = {0, 0, 0};
      cs->TranslateToRGB(samples, 1, out, pfRGB);
      cs->GetRGB(in, rgb);
      bool handed = (c.flags & f.flag) != 0;
      // With zero input the formulas give 0 or 255 for the byte and 0 or 1 for the double, so 42
      // and -1 can only come from the recording manager.
      EXPECT_EQ(out[0] == 42, handed);  // the manager's answer, not the formula's
      EXPECT_EQ(rgb[0] == -1, handed);
    }
    EXPECT_EQ(cm.calls, c.calls);
    // SetColorManager returns the manager it replaces. Taking cm out here also means the document
    // no longer points to it when cm, declared later, is destroyed first.
    EXPECT_EQ(doc.SetColorManager(nullptr), &cm);
    cm.calls.clear();
    double rgb[3];
    doc.GetColorSpace(csDeviceRGB)->GetRGB(in, rgb);  // built-in again
    EXPECT_TRUE(cm.calls.empty());
  }
}

// Two arrays with equal content get two spaces, because the lookup compares the address of the
// array. Asking again with the same array must return the same space.
TEST(ColorSpaceCache, KeyedByTheArrayItself) {
  MemDoc m;
  DPDFVariant* a = Arr({Name("DeviceRGB")});
  DPDFVariant* same = Arr({Name("DeviceRGB")});
  // Starts at a value that is not 0, so the check below shows that a successful lookup writes the
  // result.
  DResult r = 1;
  DPDF_ColorSpace* first = m.doc.GetColorSpace(a->arrayValue, r);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(first->doc, &m.doc);
  EXPECT_EQ(first->sourceArray, a->arrayValue);
  EXPECT_NE(first, m.doc.GetColorSpace(csDeviceRGB));
  EXPECT_EQ(m.doc.GetColorSpace(a->arrayValue, r), first);
  DPDF_ColorSpace* second = m.doc.GetColorSpace(same->arrayValue, r);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(m.doc.colorSpaceCache.count, 5u);

  DPDFVariant* bad = Arr({Name("Pattern")});
  EXPECT_EQ(m.doc.GetColorSpace(bad->arrayValue, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kInvalidPropertyValue);
  EXPECT_EQ(m.doc.GetColorSpace((DPDFArray*)nullptr, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kBadArgument);
  // The count has not moved: neither the unknown family nor the null array left an entry behind.
  EXPECT_EQ(m.doc.colorSpaceCache.count, 5u);

  // The object lookup follows references to the array and then uses the same key, so the reference
  // and its target must share one space.
  DPDFObject* arrObj = m.Add(Arr({Name("DeviceGray")}));
  DPDFObject* hop = m.Add(Ref(arrObj));
  DPDFObject* dict = m.Add(Dict({}));
  DPDF_ColorSpace* viaObject = m.doc.GetColorSpace(hop, r);
  ASSERT_NE(viaObject, nullptr);
  EXPECT_EQ(viaObject->sourceArray, arrObj->value.arrayValue);
  EXPECT_EQ(m.doc.GetColorSpace(arrObj, r), viaObject);
  EXPECT_EQ(m.doc.GetColorSpace(dict, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kInvalidPropertyType);
  EXPECT_EQ(m.doc.GetColorSpace((DPDFObject*)nullptr, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kBadArgument);
  delete a;
  delete same;
  delete bad;
}

// Works like the colour-space cache: the key is the address of the dictionary, so two equal
// dictionaries give two functions. The reference, the object it leads to and the bare dictionary
// must all reach the same one.
TEST(FunctionCache, KeyedByTheDictionaryItself) {
  MemDoc m;
  auto exponential = [] {
    return Dict({{"FunctionType", Int(2)},
                 {"Domain", Arr({Int(0), Int(1)})},
                 {"N", Int(1)},
                 {"C0", Arr({Int(0)})},
                 {"C1", Arr({Int(1)})}});
  };
  DPDFObject* f = m.Add(exponential());
  DPDFObject* hop = m.Add(Ref(f));
  DPDFObject* equal = m.Add(exponential());
  DResult r = 1;
  DPDF_Function_Base* fn = m.doc.GetFunction(hop, r);
  ASSERT_NE(fn, nullptr) << std::hex << r;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(fn->document, &m.doc);
  EXPECT_EQ(fn->dictionary, f->GetDict());
  EXPECT_EQ(m.doc.GetFunction(f, r), fn);
  EXPECT_EQ(m.doc.GetFunction(f->GetDict(), nullptr, r), fn);
  DPDF_Function_Base* other = m.doc.GetFunction(equal, r);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, fn);
  EXPECT_EQ(m.doc.functionCache.count, 2u);

  DPDFObject* bad = m.Add(Dict({{"FunctionType", Int(1)}}));
  EXPECT_EQ(m.doc.GetFunction(bad, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kInvalidPropertyValue);
  // The type is a valid one, so this fails later than the case above, in Init. Only the sign of
  // the result is checked, and the half-made function must not stay in the cache.
  DPDFObject* broken = m.Add(Dict({{"FunctionType", Int(2)}}));  // no Domain: Init fails
  EXPECT_EQ(m.doc.GetFunction(broken, r), nullptr);
  EXPECT_LT(r, 0);
  EXPECT_EQ(m.doc.functionCache.count, 2u);
  EXPECT_EQ(m.doc.GetFunction((DPDFObject*)nullptr, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kBadArgument);
  DPDFObject* number = m.Add(Int(3));
  EXPECT_EQ(m.doc.GetFunction(number, r), nullptr);
  EXPECT_EQ(r, ostrel_code::kInvalidPropertyType);
}

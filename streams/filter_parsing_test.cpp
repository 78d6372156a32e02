// The filter chain as read from a stream dictionary, and the exported
// parameter structures.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "streams/stream_limits.h"
#include "streams/test_stream_builders.h"

using namespace testobj;
using teststream::StreamDoc;

namespace {

using VarPtr = std::unique_ptr<DPDFVariant>;

// The length comes from the std::string, so an empty name becomes a DPDFString of length 0. A C
// string passed in is cut at its first NUL before it gets here.
DPDFString NameString(const std::string& s) {
  return DPDFString((const unsigned char*)s.data(), (uint32_t)s.size());
}

std::vector<FilterType> Types(const DVector<DecodeParams>& chain) {
  std::vector<FilterType> out;
  for (const DecodeParams& e : chain) out.push_back(e.type);
  return out;
}

// A chain read from a dictionary; the dictionary stays alive with it.
struct Chain {
  // Takes ownership of dictValue and reads it at once. Without a document only direct values can
  // be read; a temporary reference needs doc to resolve. A failed load is kept in result, not
  // asserted, so tests can check the codes.
  explicit Chain(DPDFVariant* dictValue, DPDFDocument* doc = nullptr) : dict(dictValue) {
    result = FilterParsing::LoadChain(doc, dict->dictValue, chain, &lastCrypt);
  }
  // Runs before the members are destroyed, so the dictionary still exists while the entries are
  // freed.
  ~Chain() { FreeDecodeParams(chain); }
  VarPtr dict;
  DVector<DecodeParams> chain;
  DResult result;
  int32_t lastCrypt;
};

// An array of n abbreviated Flate names. It serves for chains of a set length, where the filter
// itself does not matter.
DPDFVariant* FlateN(int n) {
  std::vector<DPDFVariant*> names;
  for (int i = 0; i < n; ++i) names.push_back(Name("Fl"));
  return ArrOf(names);
}

}  // namespace

TEST(FilterNames, FullNamesAndAbbreviationsAreExactAndCaseSensitive) {
  struct Case {
    const char* name;
    FilterType type;
  } cases[] = {
      {"ASCIIHexDecode", ftASCIIHex},
      {"AHx", ftASCIIHex},
      {"ASCII85Decode", ftASCII85},
      {"A85", ftASCII85},
      {"LZWDecode", ftLZW},
      {"LZW", ftLZW},
      {"FlateDecode", ftFlate},
      {"Fl", ftFlate},
      {"RunLengthDecode", ftRunLength},
      {"RL", ftRunLength},
      {"CCITTFaxDecode", ftCCITTFax},
      {"CCF", ftCCITTFax},
      {"JBIG2Decode", ftJBIG2},
      {"DCTDecode", ftDCT},
      {"DCT", ftDCT},
      {"JPXDecode", ftJPX},
      {"Crypt", ftCrypt},
      // Refused: case, prefixes, extensions, names without an abbreviation.
      {"flatedecode", ftNone},
      {"FLATEDECODE", ftNone},
      {"FlateDecod", ftNone},
      {"FlateDecodeX", ftNone},
      {"F", ftNone},
      {"JBIG2", ftNone},
      {"JPX", ftNone},
      {"Cry", ftNone},
      {"Zip", ftNone},
      {"", ftNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFString s = NameString(c.name);
    // The whole length has to match: "FlateDecod" and "FlateDecodeX" are one byte short and one
    // byte long, and both give ftNone.
    EXPECT_EQ(FilterParsing::FTfromString(&s), c.type);
  }
  EXPECT_EQ(FilterParsing::FTfromString(nullptr), ftNone);
  // A name with an embedded NUL is not the name before it.
  DPDFString withNul((const unsigned char*)"Fl\0", 3);
  // The length 3 counts the NUL written in the literal, so the name is three bytes and must not
  // compare equal to the two bytes of "Fl". NameString could not build it from a plain literal.
  EXPECT_EQ(FilterParsing::FTfromString(&withNul), ftNone);
}

TEST(FilterNames, WrittenNamesAreTheFullNames) {
  // Relies on the filter types being consecutive from ftASCIIHex to ftCrypt; the value after the
  // last one, 11, must have no name.
  for (int t = ftASCIIHex; t <= ftCrypt; ++t) {
    const char* name = FilterParsing::FilterName((FilterType)t);
    ASSERT_NE(name, nullptr);
    // The longest abbreviations, such as "AHx" and "LZW", have three letters, while the shortest
    // full name, "Crypt", has five.
    EXPECT_GT(std::strlen(name), 3u) << name;  // never an abbreviation
    DPDFString s = NameString(name);
    // Reading the written name back must give the same type, which ties the two name tables
    // together.
    EXPECT_EQ(FilterParsing::FTfromString(&s), t);
  }
  EXPECT_EQ(FilterParsing::FilterName(ftNone), nullptr);
  EXPECT_EQ(FilterParsing::FilterName((FilterType)11), nullptr);
}

TEST(FilterChain, FilterEntryForms) {
  struct Case {
    const char* what;
    // A function rather than a value, so that each dictionary is built only when its case runs and
    // is then owned by that case's Chain.
    std::function<DPDFVariant*()> filter;  // null: no /Filter
    DResult result;
    std::vector<FilterType> types;
  } cases[] = {
      {"absent", nullptr, 0, {}},
      {"abbreviated name", [] { return Name("Fl"); }, 0, {ftFlate}},
      {"abbreviated array",
       [] {
         return Arr({Name("AHx"), Name("LZW")});
       },
       0,
       {ftASCIIHex, ftLZW}},
      {"empty array", [] { return Arr({}); }, 0, {}},
      {"wrong case", [] { return Name("flatedecode"); }, ostrel_code::kInvalidObjectStructure, {}},
      {"unknown in array",
       [] {
         // The first name is good, yet the expected chain is empty: a failure at a later element
         // also drops the entries already read.
         return Arr({Name("FlateDecode"), Name("Zip")});
       },
       ostrel_code::kInvalidObjectStructure,
       {}},
      {"non-name element",
       [] {
         return Arr({Name("FlateDecode"), Int(4)});
       },
       ostrel_code::kInvalidObjectStructure,
       {}},
      {"string", [] { return Str("FlateDecode"); }, ostrel_code::kInvalidObjectStructure, {}},
      {"integer", [] { return Int(4); }, ostrel_code::kInvalidObjectStructure, {}},
      {"longest chain", [] { return FlateN(32); }, 0, std::vector<FilterType>(32, ftFlate)},
      {"chain too long", [] { return FlateN(33); }, ostrel_code::kInvalidObjectStructure, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty std::function tests false, which gives a dictionary without the Filter key instead
    // of one with a null value.
    Chain ch(c.filter ? Dict({{"Filter", c.filter()}}) : Dict({}));
    EXPECT_EQ(ch.result, c.result);
    EXPECT_EQ(Types(ch.chain), c.types);
  }
}

// A free slot of a read table: no document, never loaded.
DPDFObject* AddFreeSlot(StreamDoc& sd) {
  DPDFObject* o = new DPDFObject();
  sd.doc.objects.Append(o);
  return o;
}

// Cases share one document, so references and temporary numbers lead to real table entries. sd is
// declared first and therefore outlives every Chain that reads through it.
TEST(FilterChain, NullAndIndirectFilterValuesAreFollowed) {
  StreamDoc sd;
  DPDFObject* name = sd.Add(Name("FlateDecode"));
  DPDFObject* names = sd.Add(Arr({Name("AHx"), Ref(name)}));
  DPDFObject* nullObj = sd.Add(Null());
  DPDFObject* intObj = sd.Add(Int(4));
  // Null means no filter only as the whole Filter value. Inside an array it stands where a name is
  // required, so the chain fails although its first element is good.
  DPDFObject* badArray = sd.Add(Arr({Name("Fl"), Null()}));
  DPDFObject* free = AddFreeSlot(sd);
  // The object has to exist before a reference can point to it, so it is added without a value and
  // then made to refer to itself.
  DPDFObject* loop = sd.Add();
  MemDoc::SetValue(loop, Ref(loop));
  // A chain of references, each to the next, ending at the name.
  auto chainOf = [&](uint32_t hops) {
    DPDFObject* at = name;
    // Adds hops - 1 reference objects, because the Ref in the case's dictionary is the first hop.
    // For hops = 3 two objects are added, and Ref, object, object makes three references before
    // the name.
    for (uint32_t i = 1; i < hops; ++i) at = sd.Add(Ref(at));
    return at;
  };
  DPDFObject* longest = chainOf(ostrel_limit::kMaxFilterReferences);
  // One reference more than the limit, so the pair of cases pins the exact boundary: longest is
  // read, this one is refused.
  DPDFObject* tooLong = chainOf(ostrel_limit::kMaxFilterReferences + 1);
  auto temp = [](uint32_t n) {
    auto* v = new DPDFVariant();
    // Stores only an object number and generation 0; nothing is looked up until the chain is read
    // with a document. The number 999 is used as one that is not in the table, so the objects a
    // test adds must stay below it.
    v->SetTempRef(n, 0);
    return v;
  };
  struct Case {
    const char* what;
    std::function<DPDFVariant*()> filter;
    DResult result;
    std::vector<FilterType> types;
  } cases[] = {
      {"null", [] { return Null(); }, 0, {}},
      {"a reference to a name", [&] { return Ref(name); }, 0, {ftFlate}},
      {"a reference to an array with a reference in it",
       [&] { return Ref(names); },
       0,
       {ftASCIIHex, ftFlate}},
      {"an element that is a reference to a name",
       [&] {
         return Arr({Ref(name), Name("A85")});
       },
       0,
       {ftFlate, ftASCII85}},
      {"a reference to null", [&] { return Ref(nullObj); }, 0, {}},
      {"a reference to a free slot", [&] { return Ref(free); }, 0, {}},
      {"a number the table does not have", [&] { return temp(999); }, 0, {}},
      {"a temporary reference to a name", [&] { return temp(name->number); }, 0, {ftFlate}},
      {"references up to the limit", [&] { return Ref(longest); }, 0, {ftFlate}},
      // Bad input of the same shapes.
      {"one reference too many",
       [&] { return Ref(tooLong); },
       ostrel_code::kInvalidObjectStructure,
       {}},
      {"a reference that loops",
       [&] { return Ref(loop); },
       ostrel_code::kInvalidObjectStructure,
       {}},
      {"a reference to an integer",
       [&] { return Ref(intObj); },
       ostrel_code::kInvalidObjectStructure,
       {}},
      {"a null element", [&] { return Ref(badArray); }, ostrel_code::kInvalidObjectStructure, {}},
      {"an element leading to a free slot",
       [&] { return Arr({Ref(free)}); },
       ostrel_code::kInvalidObjectStructure,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chain ch(Dict({{"Filter", c.filter()}}), &sd.doc);
    EXPECT_EQ(ch.result, c.result);
    // Checked for failing cases too, where the expected list is empty.
    EXPECT_EQ(Types(ch.chain), c.types);
  }
}

// Each case reads two Flate filters, so a value landing in the wrong entry shows up as a swapped
// predictor. Unlike in a Filter array, a null or unresolvable member is allowed here and leaves
// its entry at the defaults.
TEST(FilterChain, NullAndIndirectDecodeParmsAreFollowed) {
  StreamDoc sd;
  // Columns is present but null, which must act like a missing key: Predictor becomes 12 and
  // Columns stays 1.
  DPDFObject* params = sd.Add(Dict({{"Predictor", Int(12)}, {"Columns", Null()}}));
  // An object whose value is itself a reference, so reaching the dictionary from the case takes
  // two hops.
  DPDFObject* paramsRef = sd.Add(Ref(params));
  DPDFObject* list = sd.Add(Arr({Null(), Ref(params)}));
  DPDFObject* free = AddFreeSlot(sd);
  auto temp = [](uint32_t n) {
    auto* v = new DPDFVariant();
    v->SetTempRef(n, 0);
    return v;
  };
  struct Case {
    const char* what;
    std::function<DPDFVariant*()> params;
    DResult result;
    // The expected predictors of the first and second entry; 1 is the default. Failing cases leave
    // them at 0, and the loop never compares those.
    uint32_t predictor0, predictor1;
  } cases[] = {
      {"null", [] { return Null(); }, 0, 1, 1},
      {"a null member",
       [&] {
         return Arr({Null(), Dict({{"Predictor", Int(2)}})});
       },
       0, 1, 2},
      {"a reference to a reference to a dictionary", [&] { return Ref(paramsRef); }, 0, 12, 1},
      {"a reference to an array", [&] { return Ref(list); }, 0, 1, 12},
      {"a reference to a free slot", [&] { return Ref(free); }, 0, 1, 1},
      {"a member leading to a free slot",
       [&] {
         return Arr({Ref(free), Ref(params)});
       },
       0, 1, 12},
      {"a member the table does not have",
       [&] {
         return Arr({temp(999), Ref(params)});
       },
       0, 1, 12},
      {"a null entry keeps its default",
       [&] {
         return Dict({{"Predictor", Null()}});
       },
       0, 1, 1},
      // Bad input of the same shapes.
      {"a member that is a reference to an integer",
       [&] {
         // The integer object is added when the case runs, not when the table of cases is built.
         return Arr({Null(), Ref(sd.Add(Int(1)))});
       },
       ostrel_code::kInvalidObjectStructure, 0, 0},
      {"a reference to an array of the wrong length", [&] { return Ref(sd.Add(Arr({Null()}))); },
       ostrel_code::kInvalidObjectStructure, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chain ch(Dict({{"Filter", FlateN(2)}, {"DecodeParms", c.params()}}), &sd.doc);
    EXPECT_EQ(ch.result, c.result);
    // Error codes are negative. After one the chain is empty, so there are no entries to index.
    if (c.result < 0) continue;
    ASSERT_EQ(ch.chain.count, 2u);
    EXPECT_EQ(ch.chain[0].flate.Predictor, c.predictor0);
    EXPECT_EQ(ch.chain[0].flate.Columns, 1u);  // a null Columns keeps the default
    EXPECT_EQ(ch.chain[1].flate.Predictor, c.predictor1);
  }
  // JBIG2Globals that lead to no object: no globals.
  for (DPDFVariant* g : {Ref(free), temp(999), Null()}) {
    Chain ch(Dict({{"Filter", Name("JBIG2Decode")}, {"DecodeParms", Dict({{"JBIG2Globals", g}})}}),
             &sd.doc);
    // A globals entry that leads nowhere is not an error: the chain still loads, with its one
    // JBIG2 entry.
    EXPECT_EQ(ch.result, 0);
    ASSERT_EQ(ch.chain.count, 1u);
    EXPECT_EQ(ch.chain[0].jbig2.JBIG2Globals, nullptr);
  }
}

// One filter for each group of parameters, read without DecodeParms, so the values checked can
// come only from the defaults.
TEST(FilterChain, EntriesStartWithTheirDefaults) {
  Chain ch(Dict({{"Filter", Arr({Name("Fl"), Name("CCF"), Name("DCT"), Name("JBIG2Decode"),
                                 Name("Crypt")})}}));
  ASSERT_EQ(ch.result, 0);
  // Points into the chain's own storage, so it holds only while ch lives and its chain is not
  // resized.
  const DecodeParams* e = ch.chain.start;
  EXPECT_EQ(e[0].flate.Predictor, 1u);
  EXPECT_EQ(e[0].flate.Colors, 1u);
  EXPECT_EQ(e[0].flate.BitsPerComponent, 8u);
  EXPECT_EQ(e[0].flate.Columns, 1u);
  EXPECT_EQ(e[0].flate.EarlyChange, 1u);
  EXPECT_EQ(e[1].ccitt.K, 0);
  EXPECT_EQ(e[1].ccitt.Columns, 1728u);
  EXPECT_EQ(e[1].ccitt.Rows, 0u);
  EXPECT_EQ(e[1].ccitt.EndOfBlock, 1);
  // The OR is 0 only if all three flags are 0.
  EXPECT_EQ(e[1].ccitt.EndOfLine | e[1].ccitt.EncodedByteAlign | e[1].ccitt.BlackIs1, 0);
  // The default is -1 so that an absent ColorTransform can be told from an explicit 0.
  EXPECT_EQ(e[2].dct.ColorTransform, -1);
  EXPECT_EQ(e[3].jbig2.JBIG2Globals, nullptr);
  EXPECT_EQ(e[4].crypt.Name, nullptr);
  // The index counts from 0: Crypt is the fifth of five filters.
  EXPECT_EQ(ch.lastCrypt, 4);
}

TEST(FilterChain, DecodeParmsPlacement) {
  struct Case {
    const char* what;
    std::function<DPDFVariant*()> dict;
    DResult result;
    // Expected Predictor and Columns of the two entries. The zeros in failing cases are
    // placeholders that are never compared.
    uint32_t predictor0, columns0, predictor1, columns1;
  } cases[] = {
      {"array of null and a dictionary",
       [] {
         // Array elements pair with filters by position: the null leaves entry 0 at 1 and 1, and
         // the dictionary gives entry 1 the values 12 and 5.
         return Dict(
             {{"Filter", FlateN(2)},
              {"DecodeParms", Arr({Null(), Dict({{"Predictor", Int(12)}, {"Columns", Int(5)}})})}});
       },
       0, 1, 1, 12, 5},
      {"a dictionary goes to the first filter",
       [] {
         return Dict({{"Filter", FlateN(2)}, {"DecodeParms", Dict({{"Predictor", Int(12)}})}});
       },
       0, 12, 1, 1, 1},
      {"array too short",
       [] {
         // One element for two filters. The length is checked even though the only element is null
         // and would change nothing.
         return Dict({{"Filter", FlateN(2)}, {"DecodeParms", Arr({Null()})}});
       },
       ostrel_code::kInvalidObjectStructure, 0, 0, 0, 0},
      {"array too long",
       [] {
         return Dict({{"Filter", FlateN(2)}, {"DecodeParms", Arr({Null(), Null(), Null()})}});
       },
       ostrel_code::kInvalidObjectStructure, 0, 0, 0, 0},
      {"null keeps the defaults",
       [] {
         return Dict({{"Filter", FlateN(2)}, {"DecodeParms", Null()}});
       },
       0, 1, 1, 1, 1},
      {"other elements keep the defaults",
       [] {
         return Dict({{"Filter", FlateN(2)}, {"DecodeParms", Arr({Int(3), Name("X")})}});
       },
       0, 1, 1, 1, 1},
      {"DP without DecodeParms",
       [] {
         return Dict({{"Filter", FlateN(2)}, {"DP", Dict({{"Columns", Int(7)}})}});
       },
       0, 1, 7, 1, 1},
      {"DP ignored beside DecodeParms",
       [] {
         // The two dictionaries are not merged and DP does not override: Columns is 3, not 7.
         return Dict({{"Filter", FlateN(2)},
                      {"DecodeParms", Dict({{"Columns", Int(3)}})},
                      {"DP", Dict({{"Columns", Int(7)}})}});
       },
       0, 1, 3, 1, 1},
      {"a null DecodeParms is absent: DP stands in",
       [] {
         return Dict(
             {{"Filter", FlateN(2)}, {"DecodeParms", Null()}, {"DP", Dict({{"Columns", Int(7)}})}});
       },
       0, 1, 7, 1, 1},
      {"a string",
       [] {
         return Dict({{"Filter", FlateN(2)}, {"DecodeParms", Str("x")}});
       },
       ostrel_code::kInvalidObjectStructure, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chain ch(c.dict());
    EXPECT_EQ(ch.result, c.result);
    if (c.result < 0) {
      // A failed load must leave no entries, even though both filter names were valid.
      EXPECT_EQ(ch.chain.count, 0u);
      continue;
    }
    ASSERT_EQ(ch.chain.count, 2u);
    EXPECT_EQ(ch.chain[0].flate.Predictor, c.predictor0);
    EXPECT_EQ(ch.chain[0].flate.Columns, c.columns0);
    EXPECT_EQ(ch.chain[1].flate.Predictor, c.predictor1);
    EXPECT_EQ(ch.chain[1].flate.Columns, c.columns1);
    // No case sets these three, so they must keep their defaults even in an entry where Predictor
    // and Columns were filled.
    EXPECT_EQ(ch.chain[1].flate.Colors, 1u);
    EXPECT_EQ(ch.chain[1].flate.BitsPerComponent, 8u);
    EXPECT_EQ(ch.chain[1].flate.EarlyChange, 1u);
  }
}

TEST(FilterChain, ParameterValuesAreClampedAndTypeChecked) {
  DecodeParams e;
  // Resets e before each parse, so a value left by an earlier call cannot make a later check pass.
  // The dictionary is freed on return, which is why the checks that follow read only plain
  // numbers.
  auto parse = [&](FilterType t, DPDFVariant* d) {
    VarPtr holder(d);
    SetDefaultDecodeParams(e, t);
    return FilterParsing::ParseOneDecodeParm(nullptr, e, holder->dictValue);
  };
  EXPECT_EQ(parse(ftFlate, Dict({{"Predictor", Int(-2)},
                                 {"Columns", Int(int64_t(1) << 40)},
                                 {"Colors", Real(3.0)},
                                 {"EarlyChange", Bool(0)}})),
            0);
  // Clamped from -2; a plain cast to 32 bits would give 4294967294.
  EXPECT_EQ(e.flate.Predictor, 0u);
  // The low 32 bits of 2^40 are all 0, so truncation would give 0 where clamping gives 4294967295.
  EXPECT_EQ(e.flate.Columns, UINT32_MAX);
  EXPECT_EQ(e.flate.Colors, 1u);       // a real is not an integer
  EXPECT_EQ(e.flate.EarlyChange, 1u);  // nor is a boolean

  EXPECT_EQ(parse(ftCCITTFax, Dict({{"K", Int(-1)},
                                    {"EndOfBlock", Int(0)},
                                    {"BlackIs1", Bool(1)},
                                    {"Rows", Int(-5)},
                                    {"EndOfLine", Bool(1)}})),
            0);
  // K is signed and keeps its -1, while Rows, which is unsigned, turns -5 into 0.
  EXPECT_EQ(e.ccitt.K, -1);
  EXPECT_EQ(e.ccitt.EndOfBlock, 1);  // the integer 0 is not a boolean
  EXPECT_EQ(e.ccitt.BlackIs1, 1);
  EXPECT_EQ(e.ccitt.EndOfLine, 1);
  EXPECT_EQ(e.ccitt.Rows, 0u);
  EXPECT_EQ(e.ccitt.Columns, 1728u);

  // The boolean false does switch EndOfBlock off from its default of 1, where the integer 0 above
  // did not.
  parse(ftCCITTFax, Dict({{"K", Int(-(int64_t(1) << 40))}, {"EndOfBlock", Bool(0)}}));
  EXPECT_EQ(e.ccitt.K, INT32_MIN);
  EXPECT_EQ(e.ccitt.EndOfBlock, 0);
  parse(ftCCITTFax, Dict({{"K", Int(int64_t(1) << 40)}}));
  // Truncating 2^40 would give 0, which is also the default K and would look like a missing value.
  EXPECT_EQ(e.ccitt.K, INT32_MAX);

  parse(ftDCT, Dict({{"ColorTransform", Int(0)}}));
  EXPECT_EQ(e.dct.ColorTransform, 0);
  parse(ftDCT, Dict({{"ColorTransform", Bool(1)}}));
  // The parse call reset the entry, so -1 shows that the boolean was ignored and is not a leftover
  // of the explicit 0 before it.
  EXPECT_EQ(e.dct.ColorTransform, -1);

  // Filters without parameters, and empty dictionaries, change nothing.
  SetDefaultDecodeParams(e, ftASCII85);
  // A marker in the entry's raw words: the Predictor in the dictionary below must not be stored,
  // because the entry's type has no parameters.
  e.words[0] = 77;
  VarPtr d(Dict({{"Predictor", Int(12)}}));
  EXPECT_EQ(FilterParsing::ParseOneDecodeParm(nullptr, e, d->dictValue), 0);
  EXPECT_EQ(e.words[0], 77u);
  // A null dictionary is refused even for a filter that would read nothing from it.
  EXPECT_EQ(FilterParsing::ParseOneDecodeParm(nullptr, e, nullptr), ostrel_code::kBadArgument);
}

TEST(FilterChain, CryptFilterParameters) {
  Chain named(Dict({{"Filter", Arr({Name("Crypt"), Name("Fl")})},
                    {"DecodeParms",
                     Arr({Dict({{"Type", Name("CryptFilterDecodeParms")}, {"Name", Name("StdCF")}}),
                          Null()})}}));
  ASSERT_EQ(named.result, 0);
  // Asserted, so that the test stops here instead of reading the bytes of a null name.
  ASSERT_NE(named.chain[0].crypt.Name, nullptr);
  EXPECT_EQ(Bytes(named.chain[0].crypt.Name), "StdCF");
  // The Flate filter after it does not move the index, which stays at the Crypt entry.
  EXPECT_EQ(named.lastCrypt, 0);

  Chain wrongType(
      Dict({{"Filter", Name("Crypt")},
            {"DecodeParms", Dict({{"Type", Name("DecodeParms")}, {"Name", Name("A")}})}}));
  EXPECT_EQ(wrongType.result, ostrel_code::kWrongDecodeParams);

  // A Type that is not a name, and a Name that is a string, are ignored.
  Chain loose(Dict({{"Filter", Name("Crypt")},
                    {"DecodeParms", Dict({{"Type", Str("x")}, {"Name", Str("StdCF")}})}}));
  // Only a Type that is a name is compared with CryptFilterDecodeParms; a string there neither
  // matches nor fails.
  EXPECT_EQ(loose.result, 0);
  EXPECT_EQ(loose.chain[0].crypt.Name, nullptr);
}

TEST(FilterChain, ReferencesInDecodeParms) {
  StreamDoc sd;
  DPDFObject* params = sd.Add(Dict({{"Predictor", Int(2)}}));
  DPDFObject* nullObj = sd.Add(Null());
  DPDFObject* intObj = sd.Add(Int(3));
  DPDFObject* globals = sd.Add(Dict({}));
  DPDFObject* loop = sd.Add();
  MemDoc::SetValue(loop, Ref(loop));

  Chain direct(Dict({{"Filter", Name("Fl")}, {"DecodeParms", Ref(params)}}), &sd.doc);
  EXPECT_EQ(direct.result, 0);
  EXPECT_EQ(direct.chain[0].flate.Predictor, 2u);

  // Entry 0 reaches null through a reference and entry 2 holds null directly; neither shifts the
  // dictionary away from entry 1.
  Chain elements(
      Dict({{"Filter", FlateN(3)}, {"DecodeParms", Arr({Ref(nullObj), Ref(params), Null()})}}),
      &sd.doc);
  EXPECT_EQ(elements.result, 0);
  EXPECT_EQ(elements.chain[0].flate.Predictor, 1u);
  EXPECT_EQ(elements.chain[1].flate.Predictor, 2u);

  // An element that refers to an integer fails, whereas DecodeParmsPlacement expects an integer
  // written directly in the array to leave the defaults.
  Chain wrongKind(Dict({{"Filter", FlateN(1)}, {"DecodeParms", Arr({Ref(intObj)})}}), &sd.doc);
  EXPECT_EQ(wrongKind.result, ostrel_code::kInvalidObjectStructure);

  // A reference that leads back to itself ends.
  Chain looping(Dict({{"Filter", FlateN(1)}, {"DecodeParms", Ref(loop)}}), &sd.doc);
  // The limit on references in a row ends the loop, and the failure is the same as for a value of
  // a wrong kind.
  EXPECT_EQ(looping.result, ostrel_code::kInvalidObjectStructure);

  // Temporary references resolve through the table and are replaced.
  DPDFVariant* temp = new DPDFVariant();
  temp->SetTempRef(params->number, 0);
  Chain tempRef(Dict({{"Filter", FlateN(1)}, {"DecodeParms", temp}}), &sd.doc);
  EXPECT_EQ(tempRef.result, 0);
  EXPECT_EQ(tempRef.chain[0].flate.Predictor, 2u);
  // Reading has a side effect on the caller's dictionary: the temporary reference stored in it is
  // now a vtReference.
  EXPECT_EQ(tempRef.dict->dictValue->Get("DecodeParms")->type, vtReference);

  // A number the table does not have is a reference to nothing: null.
  DPDFVariant* badTemp = new DPDFVariant();
  badTemp->SetTempRef(999, 0);
  Chain badElement(Dict({{"Filter", FlateN(1)}, {"DecodeParms", Arr({badTemp})}}), &sd.doc);
  EXPECT_EQ(badElement.result, 0);
  EXPECT_EQ(badElement.chain[0].flate.Predictor, 1u);

  DPDFVariant* g = new DPDFVariant();
  g->SetTempRef(globals->number, 0);
  Chain jbig2(Dict({{"Filter", Name("JBIG2Decode")}, {"DecodeParms", Dict({{"JBIG2Globals", g}})}}),
              &sd.doc);
  EXPECT_EQ(jbig2.result, 0);
  // The entry holds the referenced object itself, not its value, so the document has to outlive
  // the chain.
  EXPECT_EQ(jbig2.chain[0].jbig2.JBIG2Globals, globals);

  Chain jbig2Int(
      Dict({{"Filter", Name("JBIG2Decode")}, {"DecodeParms", Dict({{"JBIG2Globals", Int(4)}})}}),
      &sd.doc);
  // A JBIG2Globals of a wrong kind is ignored like any other mistyped parameter, and the load
  // succeeds.
  EXPECT_EQ(jbig2Int.result, 0);
  EXPECT_EQ(jbig2Int.chain[0].jbig2.JBIG2Globals, nullptr);
}

TEST(FilterChain, DecodeParmsWithoutFilterIsIgnored) {
  // With no filter there is no first entry for the dictionary to fill, so it is skipped without an
  // error.
  Chain ch(Dict({{"DecodeParms", Dict({{"Predictor", Int(12)}})}}));
  EXPECT_EQ(ch.result, 0);
  EXPECT_EQ(ch.chain.count, 0u);
}

TEST(FilterChain, MissingValuesAreArgumentErrors) {
  DVector<DecodeParams> chain;
  // A variant that was never given a value. It differs from a null value, which is accepted and
  // means no parameters.
  DPDFVariant empty;
  EXPECT_EQ(FilterParsing::ParseDecodeParams(nullptr, chain, nullptr), ostrel_code::kBadArgument);
  EXPECT_EQ(FilterParsing::ParseDecodeParams(nullptr, chain, &empty), ostrel_code::kBadArgument);
}

// ---- The exported parameter structure ----

namespace {

// Sets every byte, so that later comparisons with memcmp can show which parts of the structure a
// call left alone.
_tag_Ostp_FilterParam Filled(uint8_t byte) {
  _tag_Ostp_FilterParam p;
  std::memset(&p, byte, sizeof p);
  return p;
}

}  // namespace

TEST(FilterParameters, EachFilterFillsOnlyItsGroup) {
  StreamDoc sd;
  DPDFObject* o = sd.AddStream(
      Dict({{"Filter", Arr({Name("A85"), Name("Fl"), Name("CCF")})},
            {"DecodeParms", Arr({Null(), Dict({{"Predictor", Int(12)}, {"Columns", Int(5)}}),
                                 Dict({{"K", Int(-1)}})})}}),
      "");
  DPDFStream* s = o->stream;
  uint32_t count = 0;
  EXPECT_EQ(s->GetFiltersCount(count), 0);
  EXPECT_EQ(count, 3u);

  FilterType t = ftNone;
  _tag_Ostp_FilterParam p = Filled(0xAB);
  const _tag_Ostp_FilterParam untouched = Filled(0xAB);
  EXPECT_EQ(s->GetFilterParameters(0, t, &p), 0);
  EXPECT_EQ(t, ftASCII85);
  // ASCII85 has no parameters, so only the type is returned and the structure stays as it was,
  // byte for byte.
  EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0);

  EXPECT_EQ(s->GetFilterParameters(1, t, &p), 0);
  EXPECT_EQ(t, ftFlate);
  EXPECT_EQ(p.Predictor, 12u);
  EXPECT_EQ(p.Colors, 1u);
  EXPECT_EQ(p.BitsPerComponent, 8u);
  EXPECT_EQ(p.Columns, 5u);
  EXPECT_EQ(p.EarlyChange, 1u);
  // Compares everything from K to the end of the structure. This works because the five Flate
  // fields lie before K.
  EXPECT_EQ(std::memcmp(&p.K, &untouched.K, sizeof p - offsetof(_tag_Ostp_FilterParam, K)), 0);

  // Filled again because the Flate call stored 12 in Predictor, which would break the comparison
  // with untouched below.
  p = Filled(0xAB);
  EXPECT_EQ(s->GetFilterParameters(2, t, &p), 0);
  EXPECT_EQ(p.K, -1);
  // The structure holds all groups side by side, so the fax width has its own field, apart from
  // the Flate Columns.
  EXPECT_EQ(p.FaxColumns, 1728u);
  EXPECT_EQ(p.EndOfBlock, 1);
  EXPECT_EQ(p.Predictor, untouched.Predictor);
  EXPECT_EQ(p.JBIG2Globals, untouched.JBIG2Globals);
  EXPECT_EQ(p.ColorTransform, untouched.ColorTransform);

  // Three filters make 0 to 2 the valid indexes, so 3 is the first one refused.
  EXPECT_EQ(s->GetFilterParameters(3, t, &p), ostrel_code::kInvalidFilterIndex);
  // The index is valid here, so the null structure alone causes the error.
  EXPECT_EQ(s->GetFilterParameters(1, t, nullptr), ostrel_code::kBadArgument);
  EXPECT_EQ(s->IsFilterUsed(ftCCITTFax), 1);
  EXPECT_EQ(s->IsFilterUsed(ftLZW), 0);
}

TEST(FilterParameters, ConversionBothWays) {
  // Zero filled, so that the fields not set below are also equal in the comparison after the round
  // trip.
  _tag_Ostp_FilterParam p = Filled(0);
  p.K = -1;
  p.FaxColumns = 2480;
  p.Rows = 3508;
  p.BlackIs1 = 1;
  // Differs from the default of 1, so a conversion that skipped the field would be noticed.
  p.EndOfBlock = 0;
  p.ColorTransform = 0;
  DecodeParams e;
  // Starts as another type, to show that the conversion sets the type as well as the values.
  SetDefaultDecodeParams(e, ftFlate);
  EXPECT_EQ(DPDFStream::ConvertFltParamToDecodeParam(ftCCITTFax, &p, e), 0);
  EXPECT_EQ(e.type, ftCCITTFax);
  EXPECT_EQ(e.ccitt.K, -1);
  EXPECT_EQ(e.ccitt.Columns, 2480u);
  EXPECT_EQ(e.ccitt.Rows, 3508u);
  EXPECT_EQ(e.ccitt.EndOfBlock, 0);
  _tag_Ostp_FilterParam back = Filled(0);
  EXPECT_EQ(DPDFStream::_LoadFromDecodePAramToFilterParam(e, &back), 0);
  // Compares the fields before JBIG2Globals. The groups that do not belong to CCITT are 0 in both
  // structures, because back started zeroed too.
  EXPECT_EQ(std::memcmp(&back, &p, offsetof(_tag_Ostp_FilterParam, JBIG2Globals)), 0);

  EXPECT_EQ(DPDFStream::ConvertFltParamToDecodeParam(ftDCT, &p, e), 0);
  // The 0 comes from p; the default would be -1.
  EXPECT_EQ(e.dct.ColorTransform, 0);

  // Crypt cannot be expressed: the type is set, then refused.
  EXPECT_EQ(DPDFStream::ConvertFltParamToDecodeParam(ftCrypt, &p, e), ostrel_code::kDocNotRead);
  EXPECT_EQ(e.type, ftCrypt);
  // The refused conversion filled in no name, so the pointer gets a definite value before e is
  // used as a Crypt entry.
  e.crypt.Name = nullptr;
  EXPECT_EQ(DPDFStream::_LoadFromDecodePAramToFilterParam(e, &back), ostrel_code::kDocNotRead);
  e.type = ftFlate;
  // A null structure is refused even for ASCIIHex, which has no parameters. This check comes
  // before the type is stored, unlike the Crypt refusal above.
  EXPECT_EQ(DPDFStream::ConvertFltParamToDecodeParam(ftASCIIHex, nullptr, e),
            ostrel_code::kBadArgument);
  EXPECT_EQ(e.type, ftFlate);  // nothing written
  EXPECT_EQ(DPDFStream::_LoadFromDecodePAramToFilterParam(e, nullptr), ostrel_code::kBadArgument);
}

// Writing a stream's state back into its dictionary.
#include <gtest/gtest.h>

#include "streams/test_stream_builders.h"

using namespace testobj;
using teststream::StreamDoc;
namespace ts = teststream;

namespace {

// Gives the value under key as text. An absent key reads "-" and a null value "null", so the cases
// can tell a removed key from an emptied one.
std::string Key(DPDFStream* s, const char* key) { return Text(s->dict->Get(key)); }

}  // namespace

TEST(StreamDictionary, SynchronisedChains) {
  struct Case {
    const char* what;
    DPDFVariant* (*dict)();
    std::string filter, parms;
  } cases[] = {
      {"one Flate with defaults",
       [] {
         // Predictor 1 is the default. With no other parameter left to write, DecodeParms
         // disappears altogether, and the short name is written in full.
         return Dict({{"Filter", Name("Fl")}, {"DecodeParms", Dict({{"Predictor", Int(1)}})}});
       },
       "/FlateDecode", "-"},
      {"ASCII85 then predicted Flate",
       [] {
         // The null keeps the Flate parameters in second place, level with their filter. The
         // expected text depends on key order: Predictor is given first here, but Columns is
         // printed first.
         return Dict(
             {{"Filter", Arr({Name("A85"), Name("Fl")})},
              {"DecodeParms", Arr({Null(), Dict({{"Predictor", Int(12)}, {"Columns", Int(5)}})})}});
       },
       "[/ASCII85Decode /FlateDecode]", "[null <</Columns 5 /Predictor 12>>]"},
      {"LZW without early change",
       [] {
         return Dict({{"Filter", Name("LZW")}, {"DecodeParms", Dict({{"EarlyChange", Int(0)}})}});
       },
       "/LZWDecode", "<</EarlyChange 0>>"},
      {"CCITT K -1",
       [] {
         // 1728 is the default for Columns and is left out; K -1 is not a default and stays.
         return Dict({{"Filter", Name("CCF")},
                      {"DecodeParms", Dict({{"K", Int(-1)}, {"Columns", Int(1728)}})}});
       },
       "/CCITTFaxDecode", "<</K -1>>"},
      {"CCITT defaults",
       [] {
         // Unlike Flate, CCITT gets a dictionary even when it has nothing to put in it.
         return Dict({{"Filter", Name("CCF")}});
       },
       "/CCITTFaxDecode", "<<>>"},
      {"CCITT all set",
       [] {
         // None of these values is the default, so the eight of them must come back.
         return Dict({{"Filter", Name("CCF")},
                      {"DecodeParms", Dict({{"K", Int(2)},
                                            {"EndOfLine", Bool(1)},
                                            {"EncodedByteAlign", Bool(1)},
                                            {"Columns", Int(100)},
                                            {"Rows", Int(10)},
                                            {"EndOfBlock", Bool(0)},
                                            {"BlackIs1", Bool(1)},
                                            {"DamagedRowsBeforeError", Int(3)}})}});
       },
       "/CCITTFaxDecode",
       "<</K 2 /Rows 10 /Columns 100 /BlackIs1 true /EndOfLine true /EndOfBlock false "
       "/EncodedByteAlign true /DamagedRowsBeforeError 3>>"},
      {"DCT ColorTransform 0",
       [] {
         return Dict(
             {{"Filter", Name("DCT")}, {"DecodeParms", Dict({{"ColorTransform", Int(0)}})}});
       },
       "/DCTDecode", "<</ColorTransform 0>>"},
      {"DCT without ColorTransform",
       [] {
         return Dict({{"Filter", Name("DCT")}});
       },
       "/DCTDecode", "-"},
      {"lone JBIG2 without globals",
       [] {
         // JBIG2 without globals writes an explicit null, where DCT without parameters writes no
         // key. In a chain, as in the next case, the null also makes the Flate filter before it
         // take one.
         return Dict({{"Filter", Name("JBIG2Decode")}});
       },
       "/JBIG2Decode", "null"},
      {"Flate then JBIG2",
       [] {
         return Dict({{"Filter", Arr({Name("Fl"), Name("JBIG2Decode")})}});
       },
       "[/FlateDecode /JBIG2Decode]", "[null null]"},
      {"unnamed Crypt",
       [] {
         return Dict({{"Filter", Arr({Name("Crypt"), Name("RL")})}});
       },
       "[/Crypt /RunLengthDecode]", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(c.dict(), "12345")->stream;
    // A wrong Length on purpose: the call must replace it with the real size of "12345".
    s->dict->ncSet("Length", Int(99));
    ASSERT_EQ(s->SynhronizeToDict(s->dict), 0);
    EXPECT_EQ(Key(s, "Filter"), c.filter);
    EXPECT_EQ(Key(s, "DecodeParms"), c.parms);
    EXPECT_EQ(Key(s, "Length"), "5");
  }
}

TEST(StreamDictionary, GlobalsAreWrittenAsAReference) {
  StreamDoc sd;
  DPDFObject* g = sd.Add(Dict({}));
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("JBIG2Decode")},
                                     {"DecodeParms", Dict({{"JBIG2Globals", Ref(g)}})}}),
                               "x")
                      ->stream;
  ASSERT_EQ(s->SynhronizeToDict(s->dict), 0);
  const DPDFVariant* ref = s->dict->Get("DecodeParms")->dictValue->Get("JBIG2Globals");
  // Checked first, because objectValue is meaningful only for a reference. The globals must still
  // be the same object, not a copy inside the parameters.
  ASSERT_EQ(ref->type, vtReference);
  EXPECT_EQ(ref->objectValue, g);
}

TEST(StreamDictionary, DecodedStreamLosesItsFilters) {
  const std::string plain(2000, 'd');
  StreamDoc sd;
  DPDFObject* lengthObj = sd.Add(Int(7));
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("Fl")},
                                     {"DecodeParms", Null()},
                                     {"DP", Null()},
                                     {"Length", Ref(lengthObj)}}),
                               ts::Deflate(plain))
                      ->stream;
  ASSERT_EQ(s->Decode(), 0);
  // Decode has emptied the working chain, so there are no filters to write: both keys go, and
  // Length becomes the decoded size.
  ASSERT_EQ(s->SynhronizeToDict(s->dict), 0);
  EXPECT_EQ(Key(s, "Filter"), "-");
  EXPECT_EQ(Key(s, "DecodeParms"), "-");
  EXPECT_EQ(Key(s, "DP"), "null");      // no other key is touched
  EXPECT_EQ(Key(s, "Length"), "2000");  // the reference is replaced
  // Only the stream's own entry changes. The object that held the length keeps its 7, as other
  // dictionaries may refer to it.
  EXPECT_EQ(lengthObj->value.intValue, 7);
}

TEST(StreamDictionary, NamedCryptCannotBeWritten) {
  StreamDoc sd;
  DPDFStream* s =
      sd.AddStream(Dict({{"Filter", Arr({Name("Crypt"), Name("Fl")})},
                         {"DecodeParms", Arr({Dict({{"Name", Name("StdCF")}}), Null()})},
                         {"Length", Int(99)}}),
                   "abc")
          ->stream;
  // The failure is not free of effects: Length is already corrected from 99 to 3, while Filter and
  // DecodeParms keep their old values, down to the short name Fl.
  EXPECT_EQ(s->SynhronizeToDict(s->dict), ostrel_code::kMissingItem);
  EXPECT_EQ(Key(s, "Length"), "3");
  EXPECT_EQ(Key(s, "Filter"), "[/Crypt /Fl]");
  EXPECT_EQ(Key(s, "DecodeParms"), "[<</Name /StdCF>> null]");
  EXPECT_EQ(s->SynhronizeToDict(nullptr), ostrel_code::kBadArgument);
}

TEST(StreamDictionary, RemovingFiltersFromTheFront) {
  struct Case {
    const char* what;
    DPDFVariant* (*dict)();
    int32_t count;
    std::string filter, parms;
  } cases[] = {
      {"first of two",
       [] {
         // Both arrays lose their first element, so they stay aligned. One remaining filter is
         // still written as an array.
         return Dict({{"Filter", Arr({Name("Crypt"), Name("FlateDecode")})},
                      {"DecodeParms", Arr({Dict({}), Null()})}});
       },
       1, "[/FlateDecode]", "[null]"},
      {"a lone name stays",
       [] {
         // A Filter that is a plain name is not shortened, even with a count of 1.
         return Dict({{"Filter", Name("Crypt")}});
       },
       1, "/Crypt", "-"},
      {"the last element takes the key",
       [] {
         // Emptying the Filter array removes its key, but the emptied DecodeParms array stays
         // behind.
         return Dict({{"Filter", Arr({Name("Crypt")})}, {"DecodeParms", Arr({Null()})}});
       },
       1, "-", "[]"},
      {"more than there are",
       [] {
         // A count beyond the array's length simply removes both elements.
         return Dict({{"Filter", Arr({Name("AHx"), Name("Fl")})}});
       },
       5, "-", "-"},
      {"negative: both keys",
       [] {
         return Dict(
             {{"Filter", Arr({Name("AHx"), Name("Fl")})}, {"DecodeParms", Arr({Null(), Null()})}});
       },
       -1, "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDoc sd;
    DPDFStream* s = sd.AddStream(c.dict(), "1234")->stream;
    s->RemoveFromDict(c.count);
    EXPECT_EQ(Key(s, "Filter"), c.filter);
    EXPECT_EQ(Key(s, "DecodeParms"), c.parms);
    // Length is brought up to date in each case, even where no filter was removed.
    EXPECT_EQ(Key(s, "Length"), "4");
  }
  // A Filter array held by another object is edited there.
  StreamDoc sd;
  DPDFObject* arr = sd.Add(Arr({Name("Crypt"), Name("FlateDecode")}));
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Ref(arr)}}), "")->stream;
  ASSERT_EQ(s->srcChain.count, 2u);  // an indirect Filter is followed
  s->RemoveFromDict(1);
  // The array is changed in its own object, so another dictionary that refers to it would see the
  // shorter list too.
  EXPECT_EQ(Text(&arr->value), "[/FlateDecode]");
}

// Decoding a stream from untrusted bytes: byte 0 chooses 1 to 3 filters,
// three bytes per filter its name and parameters, the rest is the data.
#include "streams/test_stream_builders.h"

using namespace testobj;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (64u << 10)) return 0;
  static const char* names[] = {"AHx", "A85",         "LZW", "Fl",        "RL",
                                "CCF", "JBIG2Decode", "DCT", "JPXDecode", "Crypt"};
  static const int predictors[] = {1, 2, 10, 12, 15, 5};
  size_t n = 1 + data[0] % 3, at = 1;
  // The header takes 1 + 3 * n bytes: a first byte of 5 gives three filters and needs 10 bytes. An
  // input of exactly that size decodes empty data.
  if (size < 1 + 3 * n) return 0;
  std::vector<DPDFVariant*> filters, parms;
  for (size_t i = 0; i < n; ++i, at += 3) {
    uint8_t t = data[at], p = data[at + 1], q = data[at + 2];
    filters.push_back(Name(names[t % 10]));
    // Each filter gets the full set of parameters, whatever its name. For example q = 134 gives
    // Colors 3, BitsPerComponent 8, EarlyChange 0, ColorTransform 1 and BlackIs1 false; p gives
    // Columns from 1 to 43.
    parms.push_back(Dict({{"Predictor", Int(predictors[p % 6])},
                          {"Columns", Int(1 + p / 6)},
                          {"Colors", Int(1 + q % 4)},
                          {"BitsPerComponent", Int(1 << (q / 4 % 5))},
                          {"EarlyChange", Int(1 - (q >> 7))},
                          {"K", Int(p % 3 - 1)},
                          {"ColorTransform", Int(q % 3 - 1)},
                          {"BlackIs1", Bool(q & 1)}}));
  }
  teststream::StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({{"Filter", ArrOf(filters)}, {"DecodeParms", ArrOf(parms)}}),
                               std::string((const char*)data + at, size - at))
                      ->stream;
  s->Decode();
  // Runs whatever Decode returned, so writing back to the dictionary is also tried after a failed
  // decode.
  s->SynhronizeToDict(s->dict);
  return 0;
}

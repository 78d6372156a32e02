// Reading a filter chain from a stream dictionary: filter names (full
// names and the abbreviations of inline images) and the DecodeParms
// values. DocParser's FTfromString, ParseDecodeParams and
// ParseOneDecodeParm forward here with the document they read.
#pragma once

#include <cstdint>

#include "platform/runtime/d_vector.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"
#include "streams/decode_params.h"

class DPDFDictionary;
class DPDFDocument;
class DPDFString;
class DPDFVariant;

class OSTREL_API FilterParsing {
 public:
  // The filter a name stands for: exact, case-sensitive bytes. Null, empty
  // or unknown: ftNone.
  static FilterType FTfromString(const DPDFString* name);
  // The full name written for a filter ("FlateDecode"), or null for a type
  // outside 1..10. Abbreviations are never written.
  static const char* FilterName(FilterType t);

  // Fills chain entries from a DecodeParms value: a dictionary for the
  // first entry, an array with one element per entry, null for none, or a
  // reference to one of these (at most kMaxFilterReferences in a row). A
  // reference to a free slot or to a number the table does not have is
  // null. doc resolves temporary references (null: such a value fails with
  // kBadArgument). Temporary references met are replaced by references in
  // the value.
  // kBadArgument: null or empty value. kInvalidObjectStructure: a value or
  // element of a wrong kind, an array of the wrong length, an element whose
  // object cannot be had. A dictionary on an empty chain is ignored.
  static DResult ParseDecodeParams(DPDFDocument* doc, DVector<DecodeParams>& chain,
                                   DPDFVariant* value);

  // Fills one entry from a parameter dictionary. Values of a wrong kind
  // keep the defaults. kBadArgument for a null dictionary;
  // kWrongDecodeParams for a Crypt /Type other than CryptFilterDecodeParms;
  // failures resolving /JBIG2Globals are returned.
  static DResult ParseOneDecodeParm(DPDFDocument* doc, DecodeParams& entry, DPDFDictionary* dict);

  // The source chain of a stream dictionary: /Filter (a name or an array
  // of names, each of them possibly a reference; null or a reference to no
  // object is no filter) with each filter's defaults, then /DecodeParms,
  // or /DP when DecodeParms is absent or null. chain is emptied first;
  // lastCrypt (may be null)
  // receives the index of the last Crypt entry or -1. Fails with
  // kInvalidObjectStructure for an unknown name, a Filter of another kind
  // or a chain longer than kMaxFilterChain, and with ParseDecodeParams'
  // failures; chain is then empty.
  static DResult LoadChain(DPDFDocument* doc, DPDFDictionary* dict, DVector<DecodeParams>& chain,
                           int32_t* lastCrypt);
};

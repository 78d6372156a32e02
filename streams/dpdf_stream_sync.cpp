// DPDFStream: writing the current state back into the stream dictionary.
#include <cstring>
#include <new>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_string.h"
#include "objects/value_helpers.h"
#include "streams/dpdf_stream.h"
#include "streams/filter_parsing.h"

namespace {

using ostrel_code::kMissingItem;
using ostrel_code::kOutOfMemory;

DPDFVariant* NewNull() {
  auto* v = new (std::nothrow) DPDFVariant();
  if (v) v->SetNull();
  return v;
}

DPDFVariant* NewInt(int64_t n) {
  auto* v = new (std::nothrow) DPDFVariant();
  if (v) v->SetValue(n);
  return v;
}

DPDFVariant* NewBool(bool b) {
  auto* v = new (std::nothrow) DPDFVariant();
  if (v) v->SetValue((int)(b ? 1 : 0));
  return v;
}

// text must not be null, since strlen reads it; SynhronizeToDict turns away a type without a name
// before calling this. A string of length 0 counts as a failed one, because the filter names
// written here are not empty.
DPDFVariant* NewName(const char* text) {
  auto* s = new (std::nothrow) DPDFString((const unsigned char*)text, (uint32_t)strlen(text));
  if (!s || s->length == 0) {
    delete s;
    return nullptr;
  }
  auto* v = new (std::nothrow) DPDFVariant();
  if (!v) {
    delete s;
    return nullptr;
  }
  v->ncSetName(s);
  return v;
}

// A dictionary variant filled entry by entry; any failure poisons it.
class DictBuilder {
 public:
  DictBuilder() : dict_(new (std::nothrow) DPDFDictionary(nullptr)) { ok_ = dict_ != nullptr; }
  ~DictBuilder() { delete dict_; }
  DictBuilder(const DictBuilder&) = delete;
  DictBuilder& operator=(const DictBuilder&) = delete;

  // Takes over v whatever happens: it is stored or deleted. A null v, such as a NewInt that found
  // no memory, also clears ok_, and later calls then delete their value. Callers can therefore
  // check once, in Finish.
  void Put(const char* key, DPDFVariant* v) {
    if (!v || !ok_ || dict_->ncSet(key, v) < 0) {
      delete v;
      ok_ = false;
    }
  }
  // The finished value, or null when something failed.
  DPDFVariant* Finish() {
    if (!ok_) return nullptr;
    auto* v = new (std::nothrow) DPDFVariant();
    if (!v) return nullptr;
    v->ncSetValue(dict_);
    // The variant owns the dictionary now; without this the destructor would delete it while still
    // in use.
    dict_ = nullptr;
    return v;
  }

 private:
  DPDFDictionary* dict_;
  bool ok_;
};

// The defaults here must agree with those ParamsOf tests. CCITTFax and JBIG2 pass without a look
// at their fields, so an all-default CCITTFax entry gets an empty dictionary and a JBIG2 entry
// without globals gets null.
bool NeedsParams(const DecodeParams& e) {
  switch (e.type) {
    case ftLZW:
    case ftFlate:
      return e.flate.Predictor != 1 || e.flate.Colors != 1 || e.flate.BitsPerComponent != 8 ||
             e.flate.Columns != 1 || e.flate.EarlyChange != 1;
    case ftCCITTFax:
    case ftJBIG2:
      return true;
    case ftDCT:
      return e.dct.ColorTransform != -1;
    case ftCrypt:
      return e.crypt.Name != nullptr;
    default:
      return false;
  }
}

// The DecodeParms value of one entry: a dictionary of the values that
// differ from the defaults, or null.
DPDFVariant* ParamsOf(const DecodeParams& e) {
  // Null keeps the entry's place in a DecodeParms array, whose count has to equal the number of
  // filters when ParseDecodeParams reads it.
  if (!NeedsParams(e)) return NewNull();
  DictBuilder d;
  switch (e.type) {
    case ftLZW:
    case ftFlate:
      if (e.flate.BitsPerComponent != 8)
        d.Put("BitsPerComponent", NewInt(e.flate.BitsPerComponent));
      if (e.flate.Colors != 1) d.Put("Colors", NewInt(e.flate.Colors));
      if (e.flate.Columns != 1) d.Put("Columns", NewInt(e.flate.Columns));
      if (e.flate.Predictor != 1) d.Put("Predictor", NewInt(e.flate.Predictor));
      if (e.flate.EarlyChange != 1) d.Put("EarlyChange", NewInt(e.flate.EarlyChange));
      break;
    case ftCCITTFax:
      if (e.ccitt.K != 0) d.Put("K", NewInt(e.ccitt.K));
      if (e.ccitt.EndOfLine) d.Put("EndOfLine", NewBool(true));
      if (e.ccitt.EncodedByteAlign) d.Put("EncodedByteAlign", NewBool(true));
      if (e.ccitt.Columns != 1728) d.Put("Columns", NewInt(e.ccitt.Columns));
      if (e.ccitt.Rows != 0) d.Put("Rows", NewInt(e.ccitt.Rows));
      if (!e.ccitt.EndOfBlock) d.Put("EndOfBlock", NewBool(false));
      if (e.ccitt.BlackIs1) d.Put("BlackIs1", NewBool(true));
      if (e.ccitt.DamagedRowsBeforeError != 0) {
        d.Put("DamagedRowsBeforeError", NewInt(e.ccitt.DamagedRowsBeforeError));
      }
      break;
    case ftJBIG2: {
      if (!e.jbig2.JBIG2Globals) return NewNull();
      auto* ref = new (std::nothrow) DPDFVariant();
      if (ref) ref->SetValue(e.jbig2.JBIG2Globals);
      d.Put("JBIG2Globals", ref);
      break;
    }
    case ftDCT:
      // -1 does not get here, as NeedsParams treats it as the default. Another negative value goes
      // out as unsigned, -2 as 4294967294, and ParseOneDecodeParm casts that back to -2.
      d.Put("ColorTransform", NewInt((uint32_t)e.dct.ColorTransform));
      break;
    default:
      break;
  }
  return d.Finish();
}

// Builds an array variant of n values made by make(i); null on failure.
template <class F>
DPDFVariant* ArrayOf(uint32_t n, F make) {
  auto* a = new (std::nothrow) DPDFArray(nullptr);
  if (!a) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    DPDFVariant* v = make(i);
    if (!v || a->ncInsertAt(-1, v) < 0) {
      delete v;
      delete a;
      return nullptr;
    }
  }
  auto* v = new (std::nothrow) DPDFVariant();
  if (!v) {
    delete a;
    return nullptr;
  }
  v->ncSetValue(a);
  return v;
}

DResult SetLength(DPDFDictionary* d, int64_t length) {
  DPDFVariant v;
  v.SetValue(length);
  return d->Set("Length", &v);
}

// The value of a key with references followed (objects parsed as needed).
DPDFVariant* Resolved(DPDFDictionary* d, const char* key) {
  DPDFVariant* v = d->Get(key);
  if (!v) return nullptr;
  DResult r = 0;
  return GetLastVariant(v, r);
}

// The index stays 0 because the rest moves down after a deletion. A count above the array's size
// just empties it: 3 on two entries deletes two.
void DropFront(DPDFArray* a, int32_t count) {
  for (int32_t i = 0; i < count && a->GetCount(); ++i) a->DeleteAt(0);
}

}  // namespace

DResult DPDFStream::SynhronizeToDict(DPDFDictionary* target) {
  if (!target) return ostrel_code::kBadArgument;
  // Decryption comes first so that GetCurLength measures the bytes held afterwards.
  if (state == dsEncrypted) {
    if (DResult r = Decrypt(); r < 0) return r;
  }
  if (DResult r = SetLength(target, GetCurLength()); r < 0) return r;
  const uint32_t n = workingChain.count;
  if (n == 0) {
    target->ClearValue("Filter");
    target->ClearValue("DecodeParms");
    return 0;
  }
  bool needed = false;
  for (const DecodeParams& e : workingChain) {
    // A named crypt filter has no parameters that could say which it is.
    if (!FilterParsing::FilterName(e.type)) return kMissingItem;
    if (e.type == ftCrypt && e.crypt.Name) return kMissingItem;
    // One entry with parameters is enough to write them for the whole chain: AHx followed by Fl
    // with Predictor 12 and Columns 99 gives an array of null and a two-key dictionary.
    needed = needed || NeedsParams(e);
  }
  auto name = [&](uint32_t i) { return NewName(FilterParsing::FilterName(workingChain[i].type)); };
  auto params = [&](uint32_t i) { return ParamsOf(workingChain[i]); };
  // Both values are complete before the target's Filter is touched, so running out of memory while
  // building them leaves the old filters in place. A single filter is written as a bare name, its
  // parameters as a bare value.
  DPDFVariant* filter = n == 1 ? name(0) : ArrayOf(n, name);
  DPDFVariant* parms = nullptr;
  if (needed) parms = n == 1 ? params(0) : ArrayOf(n, params);
  if (!filter || (needed && !parms)) {
    delete filter;
    delete parms;
    return kOutOfMemory;
  }
  if (DResult r = target->ncSet("Filter", filter); r < 0) {
    delete filter;
    delete parms;
    return r;
  }
  // A DecodeParms left from an earlier chain would be applied to the new filters.
  if (!needed) return target->ClearValue("DecodeParms");
  if (DResult r = target->ncSet("DecodeParms", parms); r < 0) {
    delete parms;
    return r;
  }
  return 0;
}

void DPDFStream::RemoveFromDict(int32_t count) {
  if (!dict) return;
  if (count < 0) {
    dict->ClearValue("Filter");
    dict->ClearValue("DecodeParms");
  } else {
    DPDFVariant* f = Resolved(dict, "Filter");
    if (f && f->type == vtArray && f->arrayValue) {
      DropFront(f->arrayValue, count);
      if (f->arrayValue->GetCount() == 0) dict->ClearValue("Filter");
    }
    // The same count goes from the front of both arrays, which keeps parameters paired with
    // filters by index. An emptied DecodeParms can stay: ParseDecodeParams accepts an array of 0
    // entries for a chain of 0.
    DPDFVariant* p = Resolved(dict, "DecodeParms");
    if (p && p->type == vtArray && p->arrayValue) DropFront(p->arrayValue, count);
  }
  // Bytes in storage take precedence; srcLength is used when storage.length is 0.
  SetLength(dict, storage.length ? storage.length : srcLength);
}

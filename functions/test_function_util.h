// Test and fuzz helpers for functions: values written in a small subset of
// PDF syntax, bytes in a memory stream, and a stand-in for the document's
// function cache that feeds sampled and calculator functions their data
// directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "functions/dpdf_function_base.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_object.h"
#include "objects/value_helpers.h"
#include "platform/runtime/d_sized_memory_block.h"

namespace function_test {

// Values of numbers, names (/Name), true, false, null, [arrays] and
// <<dictionaries>>, and `@k` for a reference to objects[k]. Null when the
// text is not such a value (or nests deeper than 64).
class ValueParser {
 public:
  // The parser keeps raw pointers into the text, so the buffer must outlive it. The objects list
  // is borrowed too, and without it each @k fails.
  ValueParser(const uint8_t* p, size_t n, std::vector<DPDFObject*>* objects = nullptr)
      : p_(p), end_(p + n), objects_(objects) {}

  // Recursive descent, one call per value: depth is 0 for the outermost value and grows by one per
  // container, so a value at depth 64 is still read and one at depth 65 gives null. A null from an
  // inner call fails the enclosing values as well. The caller owns the result.
  DPDFVariant* Parse(int depth = 0) {
    Skip();
    if (p_ == end_ || depth > 64) return nullptr;
    auto v = std::make_unique<DPDFVariant>();
    uint8_t c = *p_;
    if (c == '[') {
      ++p_;
      auto* a = new DPDFArray();
      // The array is handed to v before its elements are read, so the early returns below have
      // only v to give up.
      v->ncSetValue(a);
      for (;;) {
        Skip();
        if (p_ == end_) return nullptr;
        if (*p_ == ']') {
          ++p_;
          return v.release();
        }
        DPDFVariant* e = Parse(depth + 1);
        if (!e) return nullptr;
        // An element the array did not take still belongs to this code, so it is deleted and
        // parsing goes on without it.
        if (a->ncInsertAt(-1, e) < 0) delete e;
      }
    }
    if (c == '<' && end_ - p_ >= 2 && p_[1] == '<') {
      p_ += 2;
      auto* d = new DPDFDictionary();
      v->ncSetValue(d);
      for (;;) {
        Skip();
        // Both characters are required. A lone > falls through to the next test and fails there,
        // since a key must start with a slash.
        if (end_ - p_ >= 2 && p_[0] == '>' && p_[1] == '>') {
          p_ += 2;
          return v.release();
        }
        if (p_ == end_ || *p_ != '/') return nullptr;
        std::string key = Word(1);
        DPDFVariant* e = Parse(depth + 1);
        if (!e) return nullptr;
        // The value after an empty key (a lone slash) is still parsed, to move past it, and then
        // dropped. The same delete covers a failed ncSet.
        if (key.empty() || d->ncSet((const unsigned char*)key.data(), (uint32_t)key.size(), e) < 0)
          delete e;
      }
    }
    if (c == '/') {
      std::string name = Word(1);
      DPDFString s((const unsigned char*)name.data(), (uint32_t)name.size());
      v->SetName(&s);
      return v.release();
    }
    if (c == '@') {
      std::string k = Word(1);
      size_t i = (size_t)std::strtoul(k.c_str(), nullptr, 10);
      if (!objects_ || i >= objects_->size()) return nullptr;
      v->SetValue((*objects_)[i]);
      return v.release();
    }
    std::string w = Word(0);
    if (w == "true" || w == "false") {
      // The casts pick the overload: int for a truth value here, int64_t for an integer below.
      v->SetValue((int)(w == "true"));
    } else if (w == "null") {
      v->SetNull();
    } else if (!w.empty()) {
      char* stop = nullptr;
      long long i = std::strtoll(w.c_str(), &stop, 10);
      // An integer must use up the whole word. For 12 strtoll does; for 1.5 it stops at the point
      // and for 1e3 at the e, so both go on to strtod and become reals.
      if (!*stop && w.find_first_of(".eE") == std::string::npos) {
        v->SetValue((int64_t)i);
      } else {
        double x = std::strtod(w.c_str(), &stop);
        if (*stop) return nullptr;
        v->SetValue(x);
      }
    } else {
      return nullptr;
    }
    return v.release();
  }

  const uint8_t* rest() const { return p_; }

 private:
  void Skip() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  static bool Delimiter(uint8_t c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '[' || c == ']' || c == '<' ||
           c == '>' || c == '/';
  }
  // Callers pass 1 only after seeing a slash or @ at p_, so the skip cannot pass end_. The result
  // is empty when a delimiter follows at once, which is how Parse rejects a stray ] where a value
  // should start.
  std::string Word(size_t skip) {
    p_ += skip;
    const uint8_t* s = p_;
    while (p_ != end_ && !Delimiter(*p_)) ++p_;
    return std::string((const char*)s, (size_t)(p_ - s));
  }

  const uint8_t* p_;
  const uint8_t* end_;
  std::vector<DPDFObject*>* objects_;
};

// Text after the first value is ignored, so "1 2" gives 1.
inline std::unique_ptr<DPDFVariant> Value(const std::string& text,
                                          std::vector<DPDFObject*>* objects = nullptr) {
  ValueParser p((const uint8_t*)text.data(), text.size(), objects);
  return std::unique_ptr<DPDFVariant>(p.Parse());
}

// A memory stream holding bytes.
inline std::unique_ptr<DSizedMemoryBlock> Bytes(const void* data, size_t n) {
  auto b = std::make_unique<DSizedMemoryBlock>();
  if (b->Create((int64_t)n, -2) < 0) return nullptr;
  // memcpy must not get a null pointer even for zero bytes, so an empty stream skips the copy.
  if (n) std::memcpy(b->data, data, n);
  return b;
}
inline std::unique_ptr<DSizedMemoryBlock> Bytes(const std::string& s) {
  return Bytes(s.data(), s.size());
}

// Builds functions from dictionaries like the document's cache does (one
// function per dictionary, kept once Init succeeded), handing sampled and
// calculator functions their data from memory: the bytes set for their
// dictionary, or the default bytes.
class FunctionTree {
 public:
  explicit FunctionTree(std::string defaultData = {}) : default_(std::move(defaultData)) {}

  // Call this before d is first built: once a function is cached, Build returns it without looking
  // at the data again.
  void SetData(DPDFDictionary* d, std::string data) { data_[d] = std::move(data); }

  // The tree owns the returned function. Failures are not cached, so a later call for the same
  // dictionary tries again from the start. For a stitching function this method runs again,
  // through Source, while the outer call is still inside InitWithSource.
  DPDF_Function_Base* Build(DPDFDictionary* d, DResult& result) {
    result = 0;
    if (auto it = cache_.find(d); it != cache_.end()) return it->second.get();
    DPDF_Function_Base* raw = nullptr;
    if ((result = DPDF_Function_Base::Construct(d, &raw)) < 0 || !raw) return nullptr;
    std::unique_ptr<DPDF_Function_Base> f(raw);
    if (auto* s = dynamic_cast<DPDF_Function_Sampled*>(raw)) {
      // The stream lives only to the end of this branch, so the function can read it only while
      // InitFromData runs.
      auto io = DataFor(d);
      result =
          io ? s->InitFromData(d, io.get(), 0, (int64_t)io->dataEnd) : ostrel_code::kOutOfMemory;
    } else if (auto* ps = dynamic_cast<DPDF_Function_PostScript*>(raw)) {
      auto io = DataFor(d);
      result =
          io ? ps->InitFromData(d, io.get(), 0, (int64_t)io->dataEnd) : ostrel_code::kOutOfMemory;
    } else if (auto* st = dynamic_cast<DPDF_Function_Stitching*>(raw)) {
      result = st->InitWithSource(d, &FunctionTree::Source, this);
    } else {
      result = raw->Init(d, nullptr);
    }
    if (result < 0) return nullptr;
    // The entry is made only after Init succeeded, so a dictionary that leads back to itself does
    // not find itself in the cache during its own build.
    return (cache_[d] = std::move(f)).get();
  }

  // Builds from a dictionary written in the syntax of ValueParser, which
  // the tree keeps alive.
  DPDF_Function_Base* Build(const std::string& text, DResult& result) {
    DPDFDictionary* d = Keep(text);
    if (!d) {
      result = ostrel_code::kBadArgument;
      return nullptr;
    }
    return Build(d, result);
  }

  // The returned dictionary belongs to a variant in values_, and growing that vector moves only
  // the smart pointers, so the address stays valid as a key for data_ and cache_.
  DPDFDictionary* Keep(const std::string& text, std::vector<DPDFObject*>* objects = nullptr) {
    auto v = Value(text, objects);
    if (!v || v->type != vtDictionary) return nullptr;
    values_.push_back(std::move(v));
    return values_.back()->dictValue;
  }

  size_t size() const { return cache_.size(); }

 private:
  std::unique_ptr<DSizedMemoryBlock> DataFor(DPDFDictionary* d) {
    auto it = data_.find(d);
    return Bytes(it != data_.end() ? it->second : default_);
  }

  // Subfunctions go through Build as well, so two entries that name the same dictionary share one
  // function. An entry that is no dictionary gives null, with the result set by GetOneOfVariants.
  static DPDF_Function_Base* Source(void* context, DPDFVariant* entry, DResult& result) {
    auto* tree = static_cast<FunctionTree*>(context);
    DPDFVariant* v = GetOneOfVariants(entry, result, kMaskDictionary);
    return v ? tree->Build(v->dictValue, result) : nullptr;
  }

  std::string default_;
  std::map<DPDFDictionary*, std::string> data_;
  std::map<DPDFDictionary*, std::unique_ptr<DPDF_Function_Base>> cache_;
  std::vector<std::unique_ptr<DPDFVariant>> values_;
};

}  // namespace function_test

/*
 * Implements the 8-bit and 16-bit strings over one shared template, Core, which works through
 * references to a string's own three fields. Public methods turn a pointer and signed count into a
 * unit count with MeasureText and hand it to Core, whose growth goes through Reserve. UTF-8
 * conversion and formatting sit on top: wide formatting makes bytes with DString first and then
 * decodes them. Memory is obtained before the contents change, which is what lets a failed call
 * leave the old text in place.
 */
#include "d_string.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "runtime_limits.h"
#include "utf8.h"

using ostrel_limits::kMaxStringUnits;

namespace {

// Negative however the error reads: the base has no low bits set.
DResult AllocFailure() {
  // Has to run straight after the failing call, before another one can change the last error.
  return ostrel_code::kStringAllocBase + (DResult)(MKGetLastError() & 0xFFFFu);
}

DResult TooLong() {
  // A request over the limit never reaches the allocator, so the error is set by hand and reported
  // in the same form as a failed allocation.
  errno = ENOMEM;
  return AllocFailure();
}

template <typename C>
uint32_t MeasureText(const C* text, int32_t n) {
  // Null counts as empty even with a positive n, so callers get 0 and do not read through it.
  if (!text) return 0;
  // A given count is taken as it is, so the text may hold 0 units.
  if (n >= 0) return (uint32_t)n;
  uint32_t len = 0;
  while (text[len]) ++len;
  return len;
}

// The shared body of both string classes, on their three fields.
template <typename C>
struct Core {
  // References, so a temporary Core changes the string itself; it must not outlive that string.
  C*& data;
  uint32_t& length;
  uint32_t& capacity;

  // Room for need units (and the terminator). exact: no spare room.
  DResult Reserve(uint64_t need, bool exact) {
    // The test of data matters when need is 0: a string with no buffer has capacity 0 too, yet
    // still needs one unit for its terminator.
    if (need <= capacity && data) return 0;
    if (need > kMaxStringUnits) return TooLong();
    uint64_t cap = need;
    if (!exact) {
      // Grows by half, to at least 16: capacity 0 with need 5 gives 16, capacity 100 with need 101
      // gives 150, and need 400 gives 400.
      uint64_t grown = (uint64_t)capacity + capacity / 2;
      if (grown < 16) grown = 16;
      if (cap < grown) cap = grown > kMaxStringUnits ? kMaxStringUnits : grown;
    }
    size_t bytes = (size_t)(cap + 1) * sizeof(C);
    C* p = data ? (C*)MKreallocI(data, bytes, 255) : nullptr;
    if (!p) {
      p = (C*)MKallocI(bytes, 255);
      if (!p) return AllocFailure();
      if (data) {
        // Reached when reallocation gave nothing but a new block could be had. The old block is
        // read before it is freed, and the terminator is written below.
        std::memcpy(p, data, (size_t)length * sizeof(C));
        MKfree(data);
      }
    }
    data = p;
    capacity = (uint32_t)cap;
    data[length] = 0;
    return 0;
  }

  DResult Append(const C* text, uint32_t n) {
    if (n == 0) return 0;
    // Summed in 64 bits so that two large lengths cannot wrap round and slip under the limit.
    uint64_t need = (uint64_t)length + n;
    if (need > capacity || !data) {
      // text may lie in this buffer, which growing moves.
      bool inside = data && text >= data && text < data + capacity;
      size_t at = inside ? (size_t)(text - data) : 0;
      if (DResult r = Reserve(need, false); r < 0) return r;
      if (inside) text = data + at;
    }
    // The units are copied before length and terminator change, so a string appended to itself
    // doubles: "ab" becomes "abab".
    std::memmove(data + length, text, (size_t)n * sizeof(C));
    length = (uint32_t)need;
    data[length] = 0;
    return 0;
  }

  DResult Set(const C* text, uint32_t n) {
    if (n > capacity || !data) {
      // Only a string without a buffer gets here with n = 0, and empty text is not worth an
      // allocation.
      if (n == 0) {
        Empty();
        return 0;
      }
      // More units than the buffer holds cannot come from the buffer, and
      // the old units need not move with it.
      uint32_t keep = length;
      length = 0;
      if (DResult r = Reserve(n, true); r < 0) {
        // A failed Reserve leaves the buffer alone, so restoring the length restores the whole
        // string.
        length = keep;
        return r;
      }
    }
    // text may lie inside this buffer: taking 3 units from index 1 of "hello" moves "ell" to the
    // front over its own source.
    std::memmove(data, text, (size_t)n * sizeof(C));
    length = n;
    data[n] = 0;
    return 0;
  }

  DResult SetLength(uint32_t n) {
    if (n > capacity || !data) {
      if (DResult r = Reserve(n, true); r < 0) return r;
    }
    // Spare room can hold units of an earlier text. After "hello" is emptied, SetLength(3) must
    // give three 0 units, not the old 'e' and 'l'.
    if (n > length) std::memset(data + length, 0, (size_t)(n - length) * sizeof(C));
    length = n;
    data[n] = 0;
    return 0;
  }

  void Empty() {
    length = 0;
    if (data) data[0] = 0;
  }

  void Free() {
    if (data) MKfree(data);
    data = nullptr;
    length = capacity = 0;
  }
};

template <typename C>
bool UnitsEqual(const C* data, uint32_t length, const C* text, int32_t n) {
  uint32_t len = MeasureText(text, n);
  // The length test keeps memcmp away from null pointers when both texts are empty.
  return len == length && (len == 0 || std::memcmp(data, text, (size_t)len * sizeof(C)) == 0);
}

template <typename C>
int32_t FindUnit(const C* data, uint32_t length, C c, uint32_t from) {
  // A from at or past the length skips the loop and gives -1.
  for (uint32_t i = from; i < length; ++i)
    if (data[i] == c) return (int32_t)i;
  return -1;
}

locale_t CLocale() {
  // Made once, on first use, and kept for the life of the process.
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

int FormatInCLocale(char* buffer, size_t size, const char* format, va_list args) {
  locale_t c = CLocale();
  // uselocale affects the calling thread alone, so other threads keep their locale during the
  // call.
  locale_t previous = c ? uselocale(c) : (locale_t)0;
  int n = std::vsnprintf(buffer, size, format, args);
  if (c) uselocale(previous);
  return n;
}

}  // namespace

// ---- DString ----

#define CORE \
  Core<char> { data, length, capacity }

// A constructor cannot return a failure; if Set fails, the fields keep their defaults and the
// string is empty.
DString::DString(const char* text, int32_t n) { CORE.Set(text, MeasureText(text, n)); }

DString::DString(const DString& other) { CORE.Set(other.data, other.length); }

DString::DString(DString&& other) noexcept
    : data(other.data), length(other.length), capacity(other.capacity) {
  // The source must let go of the buffer, or both destructors would free it.
  other.data = nullptr;
  other.length = other.capacity = 0;
}

DString& DString::operator=(const DString& other) {
  // Set keeps the old text on failure; freeing it makes a failed copy empty instead of leaving
  // stale contents.
  if (this != &other && CORE.Set(other.data, other.length) < 0) Free();
  return *this;
}

DString& DString::operator=(DString&& other) noexcept {
  if (this != &other) {
    Free();
    data = other.data;
    length = other.length;
    capacity = other.capacity;
    other.data = nullptr;
    other.length = other.capacity = 0;
  }
  return *this;
}

DString::~DString() { Free(); }

DResult DString::Set(const char* text, int32_t n) { return CORE.Set(text, MeasureText(text, n)); }
DResult DString::SetLength(uint32_t n) { return CORE.SetLength(n); }
DResult DString::ExpandTo(uint32_t n) { return CORE.Reserve(n, true); }
DResult DString::Append(const char* text, int32_t n) {
  return CORE.Append(text, MeasureText(text, n));
}
DResult DString::Append(const DString& other) { return CORE.Append(other.data, other.length); }
DResult DString::Append(char c) { return CORE.Append(&c, 1); }
void DString::Empty() { CORE.Empty(); }
void DString::Free() { CORE.Free(); }
bool DString::IsEqual(const char* text, int32_t n) const {
  return UnitsEqual(data, length, text, n);
}
int32_t DString::Find(char c, uint32_t from) const { return FindUnit(data, length, c, from); }

DResult DString::Mid(uint32_t first, uint32_t count, DString& out) const {
  if (first >= length) {
    out.Empty();
    return 0;
  }
  // Written as a subtraction because first + count could wrap: length 5, first 3 and count
  // 0xFFFFFFFF give 2.
  if (count > length - first) count = length - first;
  return Core<char>{out.data, out.length, out.capacity}.Set(data + first, count);
}

int32_t DString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t r = FormatV(format, args);
  va_end(args);
  return r;
}

int32_t DString::FormatV(const char* format, va_list args) {
  if (!format) return ostrel_code::kRtInvalidArg;
  // Most texts are short: one pass into the stack, then a copy, so the
  // arguments may even point into this string.
  char small[256];
  // Formatting uses up a va_list, so the first pass works on a copy and args stays fresh for a
  // second.
  va_list again;
  va_copy(again, args);
  int n = FormatInCLocale(small, sizeof small, format, again);
  va_end(again);
  if (n < 0) return ostrel_code::kRtInvalidArg;
  if ((uint32_t)n > kMaxStringUnits) return TooLong();
  // Up to 255 units fit with their terminator. From 256 on the stack text is cut short, but n is
  // still the full length and sizes the second pass.
  if ((size_t)n < sizeof small) {
    if (DResult r = Set(small, n); r < 0) return r;
    return n;
  }
  char* p = (char*)MKallocI((size_t)n + 1, 255);
  if (!p) return AllocFailure();
  // Written to the new block while the old buffer is still alive, as an argument may point into
  // it; only then is the old one freed.
  FormatInCLocale(p, (size_t)n + 1, format, args);
  Free();
  data = p;
  length = capacity = (uint32_t)n;
  return n;
}

#undef CORE

// ---- DStringW ----

#define CORE \
  Core<char16_t> { data, length, capacity }

// Lengths and counts are in 16-bit units, so a character outside the Basic Multilingual Plane
// counts as two.
DStringW::DStringW(const char16_t* text, int32_t n) { CORE.Set(text, MeasureText(text, n)); }

DStringW::DStringW(const DStringW& other) { CORE.Set(other.data, other.length); }

DStringW::DStringW(DStringW&& other) noexcept
    : data(other.data), length(other.length), capacity(other.capacity) {
  other.data = nullptr;
  other.length = other.capacity = 0;
}

DStringW& DStringW::operator=(const DStringW& other) {
  if (this != &other && CORE.Set(other.data, other.length) < 0) Free();
  return *this;
}

DStringW& DStringW::operator=(DStringW&& other) noexcept {
  if (this != &other) {
    // Frees the old buffer before its pointer is overwritten; the self-check above keeps this from
    // freeing the buffer about to be taken.
    Free();
    data = other.data;
    length = other.length;
    capacity = other.capacity;
    other.data = nullptr;
    other.length = other.capacity = 0;
  }
  return *this;
}

DStringW::~DStringW() { Free(); }

DResult DStringW::Set(const char16_t* text, int32_t n) {
  return CORE.Set(text, MeasureText(text, n));
}
DResult DStringW::SetLength(uint32_t n) { return CORE.SetLength(n); }
DResult DStringW::ExpandTo(uint32_t n) { return CORE.Reserve(n, true); }
DResult DStringW::Append(const char16_t* text, int32_t n) {
  return CORE.Append(text, MeasureText(text, n));
}
DResult DStringW::Append(const DStringW& other) { return CORE.Append(other.data, other.length); }
DResult DStringW::Append(char16_t c) { return CORE.Append(&c, 1); }
void DStringW::Empty() { CORE.Empty(); }
void DStringW::Free() { CORE.Free(); }
bool DStringW::IsEqual(const char16_t* text, int32_t n) const {
  return UnitsEqual(data, length, text, n);
}
int32_t DStringW::Find(char16_t c, uint32_t from) const { return FindUnit(data, length, c, from); }

DResult DStringW::Append(const char* text, int32_t n) {
  uint32_t count = MeasureText(text, n);
  if (count == 0) return 0;
  if (DResult r = CORE.Reserve((uint64_t)length + count, false); r < 0) return r;
  // Read as unsigned: where char is signed, byte 0xE9 would widen to 0xFFE9 instead of 0x00E9.
  const uint8_t* b = (const uint8_t*)text;
  for (uint32_t i = 0; i < count; ++i) data[length + i] = b[i];
  length += count;
  data[length] = 0;
  return 0;
}

DResult DStringW::AppendUTF8(const char* text, int32_t n) {
  uint32_t count = MeasureText(text, n);
  if (count == 0) return 0;
  // A first pass without output counts the units, so all the room is secured before anything is
  // written.
  uint32_t units = UTF8toUnicode(text, count, nullptr);
  if (DResult r = CORE.Reserve((uint64_t)length + units, false); r < 0) return r;
  length += UTF8toUnicode(text, count, data + length, units);
  data[length] = 0;
  return 0;
}

DResult DStringW::ToUTF8(DString& out) const {
  uint32_t bytes = Unicode2UTF8(data, length, nullptr, 0);
  // Built in a local and moved at the end, so out keeps its text if memory runs out.
  DString s;
  if (DResult r = s.SetLength(bytes); r < 0) return r;
  if (bytes) Unicode2UTF8(data, length, s.data, bytes);
  out = static_cast<DString&&>(s);
  return 0;
}

DResult DStringW::Mid(uint32_t first, uint32_t count, DStringW& out) const {
  if (first >= length) {
    out.Empty();
    return 0;
  }
  if (count > length - first) count = length - first;
  return Core<char16_t>{out.data, out.length, out.capacity}.Set(data + first, count);
}

int32_t DStringW::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t r = FormatV(format, args);
  va_end(args);
  return r;
}

int32_t DStringW::FormatV(const char* format, va_list args) {
  DString bytes;
  int32_t n = bytes.FormatV(format, args);
  if (n < 0) return n;
  DStringW units;
  // Passing n keeps 0 bytes that the format produced. This string is replaced only after the
  // decoding succeeds, so arguments may point into it and a failure leaves it as it was.
  if (DResult r = units.AppendUTF8(bytes.data, n); r < 0) return r;
  *this = static_cast<DStringW&&>(units);
  // Units, not the byte count n: a character of two UTF-8 bytes counts as one.
  return (int32_t)length;
}

#undef CORE

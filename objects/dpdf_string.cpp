/*
 * Keeps counted bytes either in a heap block or directly behind the string object itself; the
 * second kind is recognised by its data pointer and must not reach MKfree. Set and Append grow the
 * buffer through SetNewSize, and data is null whenever capacity is 0. Set derives the
 * byte-order-mark flags from the new bytes, while Append leaves them as they were. ToUnicode goes
 * by those flags and not by the bytes, so a marked string built by appending needs UpdateFlags
 * before it is converted.
 */
#include "objects/dpdf_string.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/runtime/utf8.h"

namespace {

// Negative however the error reads: the base has no low bits set.
DResult AllocFailure() {
  return ostrel_code::kStringAllocBase + (DResult)(MKGetLastError() & 0xFFFFu);
}

// Lengths past this cannot get their terminating byte plus rounding.
constexpr uint32_t kMaxLength = UINT32_MAX - 16;

}  // namespace

DPDFString::DPDFString() : data(nullptr), length(0), capacity(0), flags(0) {}

DPDFString::DPDFString(const unsigned char* bytes, uint32_t n) : DPDFString() { Set(bytes, n); }

DPDFString::DPDFString(const DPDFString* src) : DPDFString() {
  if (!src) return;
  Set(src->data, src->length);
  flags = src->flags;
}

DPDFString::~DPDFString() {
  if (data && !IsCompact()) MKfree(data);
}

DPDFString* DPDFString::NewCompact(const unsigned char* bytes, uint32_t n, uint32_t flags) {
  if (!bytes) n = 0;
  if (n > kMaxLength) return nullptr;
  // One block holds the object, the bytes and a terminating zero: 5 bytes of text need
  // sizeof(DPDFString) + 6. Empty text gets no tail, so data stays null as capacity 0 requires.
  void* block = MKallocI(sizeof(DPDFString) + (n ? (size_t)n + 1 : 0), 255);
  if (!block) return nullptr;
  auto* s = new (block) DPDFString();
  if (n) {
    s->data = reinterpret_cast<uint8_t*>(s + 1);
    mki_CopyMemory(s->data, bytes, n);
    s->data[n] = 0;
    s->length = s->capacity = n;
  }
  // Stored as given: a byte-order mark in the bytes is not looked for here, so the caller supplies
  // its bits or calls UpdateFlags.
  s->flags = flags;
  return s;
}

// A compact string's bytes into a heap buffer of the same capacity.
DResult DPDFString::OwnBuffer() {
  if (!data || !IsCompact()) return 0;
  auto* p = (uint8_t*)MKallocI((size_t)capacity + 1, 255);
  if (!p) return AllocFailure();
  mki_CopyMemory(p, data, (size_t)capacity + 1);
  data = p;
  return 0;
}

DResult DPDFString::SetNewSize(uint32_t n) {
  if (n == capacity) {
    length = n;
    return 0;
  }
  if (n == 0) {
    if (data && !IsCompact()) MKfree(data);
    data = nullptr;
    length = capacity = 0;
    return 0;
  }
  if (n > kMaxLength) return (DResult)((uint32_t)ostrel_code::kStringAllocBase | ENOMEM);
  size_t bytes = (size_t)n + 1;
  uint8_t* p;
  if (data && IsCompact()) {
    // Shrinking only lowers the numbers, since the tail of the object's block cannot be freed
    // separately. Growing moves the bytes to the heap.
    if (n < capacity) {  // fits where it is
      length = capacity = n;
      return 0;
    }
    p = (uint8_t*)MKallocI(bytes, 255);
    if (!p) return AllocFailure();
    mki_CopyMemory(p, data, (size_t)length + 1);
  } else if (!data) {
    p = (uint8_t*)MKallocI(bytes, 255);
    if (!p) return AllocFailure();
    p[0] = 0;
  } else {
    p = (uint8_t*)MKreallocI(data, bytes, 255);
    // A fresh block is tried next, and only the live bytes move: with length 5 and n 8 that is 6
    // bytes, with n 3 it is 4. The old block is freed last, so a second failure changes nothing.
    if (!p) {
      p = (uint8_t*)MKallocI(bytes, 255);
      if (!p) return AllocFailure();
      mki_CopyMemory(p, data, (size_t)(n < length ? n : length) + 1);
      MKfree(data);
    }
  }
  data = p;
  length = capacity = n;
  return 0;
}

DResult DPDFString::Set(const unsigned char* bytes, uint32_t n) {
  if (!bytes) n = 0;
  if (n > capacity) {
    // bytes may lie in our own buffer only if n <= capacity, so growing
    // cannot invalidate them.
    if (DResult r = SetNewSize(n); r < 0) return r;
  }
  length = n;
  flags = 0;
  if (data) {
    if (n) mki_MoveMemory(data, bytes, n);
    data[n] = 0;
  }
  UpdateFlags();
  return 0;
}

DResult DPDFString::Set(const DPDFString& other) {
  if (&other == this) {
    flags = 0;
    UpdateFlags();
    return 0;
  }
  return Set(other.data, other.length);
}

DResult DPDFString::Append(const unsigned char* bytes, uint32_t n) {
  if (!bytes || n == 0) return 0;
  if (n > kMaxLength - length) return (DResult)((uint32_t)ostrel_code::kStringAllocBase | ENOMEM);
  uint32_t newLength = length + n;
  if (newLength > capacity) {
    // The source may be part of this very string.
    uintptr_t b = (uintptr_t)bytes, d = (uintptr_t)data;
    bool inside = data && b >= d && b <= d + capacity;
    size_t at = inside ? (size_t)(b - d) : 0;
    uint32_t oldLength = length;
    // Rounding up leaves room for later small appends: 10 bytes plus 10 make 20, and (20 + 15) /
    // 16 * 16 gives 32.
    uint32_t rounded = (newLength + 15) / 16 * 16;
    if (DResult r = SetNewSize(rounded); r < 0) return r;
    // SetNewSize has set length to the rounded capacity, 32 in that case; the old length marks
    // where the new bytes go.
    length = oldLength;
    if (inside) bytes = data + at;
  }
  mki_MoveMemory(data + length, bytes, n);
  length = newLength;
  data[length] = 0;
  return 0;
}

DResult DPDFString::Append(unsigned char byte) { return Append(&byte, 1); }

void DPDFString::SizeToContent() {
  if (capacity <= length) return;
  if (length == 0) {
    // Keeps the rule that an empty capacity has no buffer.
    SetNewSize(0);
    return;
  }
  if (IsCompact()) {
    capacity = length;
    return;
  }
  uint8_t* p = (uint8_t*)MKreallocI(data, (size_t)length + 1, 255);
  if (!p) return;
  data = p;
  capacity = length;
}

void DPDFString::UpdateFlags() {
  flags &= ~(uint32_t)(sfEncodingMask | sfBigEndian);
  // The length tests come first because data may be null for an empty string. FE FF 00 41 gets
  // sfUTF16 and sfBigEndian, FF FE 41 00 only sfUTF16.
  if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    flags |= sfUTF8;
  } else if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    flags |= sfUTF16;
  } else if (length >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    flags |= sfUTF16 | sfBigEndian;
  }
}

int32_t DPDFString::Compare(const DPDFString* other) const {
  uint32_t otherLength = other ? other->length : 0;
  // A null other counts as length 0, so it is settled here or by the next test and is not
  // dereferenced below.
  if (length != otherLength) return length < otherLength ? -1 : 1;
  if (length == 0) return 0;
  return mki_CompareMemory(data, other->data, length);
}

bool DPDFString::IsEqual(const unsigned char* bytes, uint32_t n) const {
  if (!bytes) n = 0;
  if (n != length) return false;
  return n == 0 || mki_CompareMemory(data, bytes, n) == 0;
}

bool DPDFString::IsEqual(const DPDFString& other) const {
  return IsEqual(other.data, other.length);
}

bool DPDFString::IsEqual(const char* text, int32_t n) const {
  uint32_t len;
  if (n >= 0) {
    len = (uint32_t)n;
  } else {
    len = text ? (uint32_t)std::strlen(text) : 0;
  }
  // Null text equals an empty string even with a positive n, because the called form resets n to
  // 0.
  return IsEqual((const unsigned char*)text, len);
}

DResult DPDFString::SwapWith(DPDFString& other) {
  if (&other == this) return 0;
  // A compact string's bytes die with it, so they cannot change owner.
  if (DResult r = OwnBuffer(); r < 0) return r;
  // Both moves come before any field is exchanged. If this one fails, this string may already sit
  // in a heap buffer, with the same bytes, length and flags.
  if (DResult r = other.OwnBuffer(); r < 0) return r;
  uint8_t* d = data;
  data = other.data;
  other.data = d;
  uint32_t t = length;
  length = other.length;
  other.length = t;
  t = capacity;
  capacity = other.capacity;
  other.capacity = t;
  t = flags;
  flags = other.flags;
  other.flags = t;
  return 0;
}

int32_t DPDFString::ToUnicode(DStringW& out, AdobeSTDencodings e) const {
  out.Empty();
  if (length == 0) return 0;
  // Every path makes at most one unit per byte.
  if (length > (uint32_t)INT32_MAX)
    return (DResult)((uint32_t)ostrel_code::kStringAllocBase | ENOMEM);
  const uint32_t kind = flags & sfEncodingMask;
  if (kind == sfUTF8) {
    uint32_t need = UTF8toUnicode(data, length, nullptr);
    if (DResult r = out.SetLength(need); r < 0) return r;
    char16_t* u = out.GetBuffer();
    uint32_t n = UTF8toUnicode(data, length, u, need);
    // The converter delivers native units, so the mark reads U+FEFF.
    uint32_t skip = n > 0 && u[0] == 0xFEFF ? 1 : 0;
    if (skip) mki_MoveMemory(u, u + 1, (size_t)(n - 1) * sizeof(char16_t));
    out.SetLength(n - skip);
    return (int32_t)out.GetLength();
  }
  if (kind == sfUTF16) {
    // The two mark bytes are not counted: 7 bytes give (7 - 2) / 2 = 2 units and the last byte is
    // ignored. The length test keeps a one-byte string with a stale flag from wrapping the
    // subtraction.
    uint32_t units = length >= 2 ? (length - 2) / 2 : 0;
    if (DResult r = out.SetLength(units); r < 0) return r;
    char16_t* u = out.GetBuffer();
    const uint8_t* p = data + 2;
    const bool big = (flags & sfBigEndian) != 0;
    for (uint32_t i = 0; i < units; ++i, p += 2)
      u[i] = big ? (char16_t)(p[0] << 8 | p[1]) : (char16_t)(p[1] << 8 | p[0]);
    return (int32_t)units;
  }
  // Only strings without a recorded mark get this far, so a mark takes precedence over e.
  if (e >= aseStandard && e <= aseSymbol) {
    if (DResult r = out.SetLength(length); r < 0) return r;
    char16_t* u = out.GetBuffer();
    for (uint32_t i = 0; i < length; ++i) u[i] = PdfEncodingUnicode(e, data[i]);
    return (int32_t)length;
  }
  if (DResult r = out.Append((const char*)data, (int32_t)length); r < 0) return r;
  return (int32_t)out.GetLength();
}

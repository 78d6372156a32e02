/*
 * Converts between UTF-8 bytes and UTF-16 code units, one character per loop step. The exported
 * functions turn away null input and share one template per direction, so that char16_t and
 * uint16_t units get the same treatment. Decoding copies ASCII directly and sends other bytes
 * through DecodeOne, which takes the limits of the second byte from LeadOf. The same loops measure
 * and write: with a null output just the count advances. Nothing is kept between calls, so a
 * sequence cut at the end of one buffer is not resumed in the next.
 */
#include "utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Bounds of the second byte for each lead byte of a well-formed sequence;
// lo > hi marks a byte that cannot start one.
struct Lead {
  uint8_t length, lo, hi;
};

// ED must be tested before the E1 to EF range, whose wider bounds would let encoded surrogates
// through. ASCII also reaches the final return as if invalid, so callers handle bytes below 0x80
// first.
constexpr Lead LeadOf(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (b == 0xED) return {3, 0x80, 0x9F};  // no encoded surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {1, 1, 0};
}

// Decodes one character at s[0..n); *used gets the bytes it took (the
// maximal ill-formed subsequence for an invalid one).
inline char32_t DecodeOne(const uint8_t* s, uint32_t n, uint32_t* used) {
  uint8_t b = s[0];
  Lead lead = LeadOf(b);
  if (lead.lo > lead.hi) {
    *used = 1;
    return kReplacement;
  }
  // The shift leaves the lead byte's payload mask: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
  // 82 AC builds up as 0x2, 0x82, 0x20AC.
  char32_t cp = b & (0x7F >> lead.length);
  for (uint32_t k = 1; k < lead.length; ++k) {
    uint8_t lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
    // The byte that breaks the sequence is not consumed, because it may start the next character:
    // F0 9F 98 7A gives one replacement for three bytes, then z.
    if (k >= n || s[k] < lo || s[k] > hi) {
      *used = k;
      return kReplacement;
    }
    cp = (cp << 6) | (s[k] & 0x3F);
  }
  *used = lead.length;
  return cp;
}

template <typename U>
uint32_t Decode(const uint8_t* s, uint32_t n, U* out, uint32_t capacity) {
  uint32_t i = 0, w = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      if (out) {
        if (w == capacity) break;
        out[w] = s[i];
      }
      ++w;
      ++i;
      continue;
    }
    uint32_t used;
    char32_t cp = DecodeOne(s + i, n - i, &used);
    uint32_t units = cp >= 0x10000 ? 2 : 1;
    if (out) {
      // w stays at or below capacity, so this subtraction cannot wrap, whereas w + units could.
      if (capacity - w < units) break;
      if (units == 2) {
        out[w] = (U)(0xD800 + ((cp - 0x10000) >> 10));
        out[w + 1] = (U)(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out[w] = (U)cp;
      }
    }
    w += units;
    i += used;
  }
  return w;
}

template <typename U>
uint32_t Encode(const U* u, uint32_t count, char* out, uint32_t capacity) {
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  // Measuring is capped too, which keeps w from wrapping on huge input.
  uint32_t limit = out ? capacity : UINT32_MAX;
  uint32_t w = 0;
  for (uint32_t i = 0; i < count; ++i) {
    char32_t cp = (char16_t)u[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      char16_t next = i + 1 < count ? (char16_t)u[i + 1] : 0;
      if (cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        if (limit - w < 4) break;
        ++i;
      } else {
        cp = kReplacement;
      }
    }
    uint32_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (limit - w < len) break;
    if (o) {
      switch (len) {
        case 1:
          o[w] = (uint8_t)cp;
          break;
        case 2:
          o[w] = (uint8_t)(0xC0 | (cp >> 6));
          o[w + 1] = (uint8_t)(0x80 | (cp & 0x3F));
          break;
        case 3:
          o[w] = (uint8_t)(0xE0 | (cp >> 12));
          o[w + 1] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
          o[w + 2] = (uint8_t)(0x80 | (cp & 0x3F));
          break;
        default:
          o[w] = (uint8_t)(0xF0 | (cp >> 18));
          o[w + 1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
          o[w + 2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
          o[w + 3] = (uint8_t)(0x80 | (cp & 0x3F));
      }
    }
    w += len;
  }
  return w;
}

}  // namespace

uint32_t UTF8toUnicode(const void* bytes, uint32_t length, char16_t* out, uint32_t capacity) {
  if (!bytes) return 0;
  return Decode((const uint8_t*)bytes, length, out, capacity);
}

uint32_t UTF8toUnicode(const void* bytes, uint32_t length, uint16_t* out, uint32_t capacity) {
  if (!bytes) return 0;
  return Decode((const uint8_t*)bytes, length, out, capacity);
}

uint32_t Unicode2UTF8(const char16_t* units, uint32_t count, char* out, uint32_t capacity) {
  if (!units) return 0;
  return Encode(units, count, out, capacity);
}

uint32_t Unicode2UTF8(const uint16_t* units, uint32_t count, char* out, uint32_t capacity) {
  if (!units) return 0;
  return Encode(units, count, out, capacity);
}

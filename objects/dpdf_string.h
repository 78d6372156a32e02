// DPDFString: the byte string behind PDF strings and names. Raw bytes with
// an explicit length, plus flag bits telling the byte-order mark it starts
// with and how the reader found it.
//
// The four data members and their order are part of the binary interface;
// hosts read them directly. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "objects/pdf_encodings.h"
#include "platform/runtime/d_string.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class OSTREL_API DPDFString {
 public:
  OSTREL_ALLOC_OPERATORS

  enum : uint32_t {
    sfEncodingMask = 0x000000FF,  // byte-order-mark kind, one of:
    sfUTF8 = 1,                   //   starts with EF BB BF
    sfUTF16 = 2,                  //   starts with FF FE or FE FF
    sfBigEndian = 0x00004000,     // with sfUTF16: starts with FE FF
    sfHexForm = 0x00008000,       // written <...> in the file; kept for the caller
    sfBareWord = 0x00010000,      // came from an unquoted word; written literal, never encrypted
  };

  // capacity + 1 bytes, or null when capacity is 0. After Set and Append the
  // byte after the last valid one is 0, so short texts can be used as C text.
  uint8_t* data;
  uint32_t length;    // valid bytes
  uint32_t capacity;  // usable bytes without reallocation
  uint32_t flags;

  DPDFString();
  // Empty, then Set. An allocation failure leaves the string empty.
  DPDFString(const unsigned char* bytes, uint32_t length);
  // Empty, Set from src (null: stays empty), then src's flags word as is.
  explicit DPDFString(const DPDFString* src);
  // Copies would share the buffer; use the pointer constructor or Set.
  DPDFString(const DPDFString&) = delete;
  DPDFString& operator=(const DPDFString&) = delete;
  ~DPDFString();

  // Replaces the contents; null bytes mean length 0. Flags are recomputed
  // from the bytes (sfHexForm and sfBareWord are dropped). An empty value
  // keeps the buffer. Returns 0 or the allocation failure (string unchanged).
  DResult Set(const unsigned char* bytes, uint32_t length);
  DResult Set(const DPDFString& other);

  // Appends n bytes (null: nothing), growing to a multiple of 16. The flags
  // are not recomputed. Failure leaves the string unchanged.
  DResult Append(const unsigned char* bytes, uint32_t n);
  DResult Append(unsigned char byte);

  // Makes length and capacity n (the caller fills the bytes); n == capacity
  // only sets the length, 0 frees the buffer. Failure: kStringAllocBase with
  // the low 16 bits of the last system error; the string is unchanged.
  DResult SetNewSize(uint32_t n);
  // Gives back spare capacity; a failed reallocation changes nothing.
  void SizeToContent();
  // Recomputes the byte-order-mark bits; every other flag bit is kept.
  void UpdateFlags();

  // Shorter first, then the bytes: the key order of DPDFDictionary. Not the
  // lexicographic order ("b" < "ab"). Null compares as empty.
  int32_t Compare(const DPDFString* other) const;

  // Same length and bytes; flags take no part. In the last form a negative
  // length means NUL-terminated text (null text: empty).
  bool IsEqual(const DPDFString& other) const;
  bool IsEqual(const unsigned char* bytes, uint32_t n) const;
  bool IsEqual(const char* text, int32_t n) const;

  // Exchanges all four fields. A string made by NewCompact first moves its
  // bytes to a buffer of their own (the only way this can fail: out of
  // memory, nothing changed).
  DResult SwapWith(DPDFString& other);

  // The bytes as 16-bit Unicode text in out (emptied first). A string whose
  // flags record a byte-order mark is UTF-8 or UTF-16 (the mark itself is
  // not part of the text; a last odd byte of UTF-16 is dropped); any other
  // is decoded byte by byte through encoding e, an unassigned byte giving
  // U+0000, or, when e is none of the six, byte for byte as ISO 8859-1.
  // Returns the number of units in out, or the allocation failure.
  int32_t ToUnicode(DStringW& out, AdobeSTDencodings e) const;

  // A new string holding a copy of n bytes in the same allocation as the
  // string itself (the parser makes every name and string this way: one
  // allocation instead of two). It behaves as any other string; growing
  // moves the bytes to a buffer of their own. Null when out of memory.
  static DPDFString* NewCompact(const unsigned char* bytes, uint32_t n, uint32_t flags);

 private:
  bool IsCompact() const { return data == reinterpret_cast<const uint8_t*>(this + 1); }
  DResult OwnBuffer();
};

// DString (8-bit) and DStringW (16-bit UTF-16 units): growable strings on
// the runtime allocator.
//
// The buffer is owned; when not null it holds length units and a 0 after
// them, so CStr() is always a terminated string ("" when nothing was ever
// allocated). Every operation that allocates returns 0 or a failure and,
// when it fails, leaves the string exactly as it was. An allocation failure
// is kStringAllocBase plus the low 16 bits of MKGetLastError().
// Format and FormatV return the new length (0 or more) or a failure; they
// format in the C locale, so a host's locale never changes the decimal
// point of a number written into a file.
// Copying makes a deep copy; a copy that cannot get memory is empty.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "mk_memory.h"
#include "ostrel_api.h"
#include "result_codes.h"

#if defined(__GNUC__) || defined(__clang__)
#define OSTREL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define OSTREL_PRINTF(f, a)
#endif

class OSTREL_API DString {
 public:
  OSTREL_ALLOC_OPERATORS

  char* data = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;  // units, the terminating 0 not counted

  DString() = default;
  // n < 0: text is 0-terminated (null: empty).
  explicit DString(const char* text, int32_t n = -1);
  DString(const DString& other);
  DString(DString&& other) noexcept;
  DString& operator=(const DString& other);
  DString& operator=(DString&& other) noexcept;
  ~DString();

  uint32_t GetLength() const { return length; }
  bool IsEmpty() const { return length == 0; }
  const char* CStr() const { return data ? data : ""; }
  // The buffer, for filling after SetLength; null while capacity is 0.
  char* GetBuffer() { return data; }
  // The unit at i, or 0 at or beyond the length.
  char At(uint32_t i) const { return i < length ? data[i] : '\0'; }

  // Replaces the contents; n < 0: text is 0-terminated.
  DResult Set(const char* text, int32_t n = -1);
  // Sets the length, growing the buffer to exactly n if needed; units
  // beyond the old length are 0.
  DResult SetLength(uint32_t n);
  // Makes room for n units in all without changing the contents.
  DResult ExpandTo(uint32_t n);
  DResult Append(const char* text, int32_t n = -1);
  DResult Append(const DString& other);
  DResult Append(char c);
  int32_t Format(const char* format, ...) OSTREL_PRINTF(2, 3);
  int32_t FormatV(const char* format, va_list args) OSTREL_PRINTF(2, 0);
  // out := count units from first (cut at the end; empty when first is
  // at or beyond the length). out may be this string.
  DResult Mid(uint32_t first, uint32_t count, DString& out) const;
  // Length 0; the buffer is kept for reuse.
  void Empty();
  // Length 0 and the buffer freed.
  void Free();
  bool IsEqual(const char* text, int32_t n = -1) const;
  // Index of the first c at or after from, or -1.
  int32_t Find(char c, uint32_t from = 0) const;
};

class OSTREL_API DStringW {
 public:
  OSTREL_ALLOC_OPERATORS

  char16_t* data = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;  // units, the terminating 0 not counted

  DStringW() = default;
  // n < 0: text is 0-terminated (null: empty).
  explicit DStringW(const char16_t* text, int32_t n = -1);
  DStringW(const DStringW& other);
  DStringW(DStringW&& other) noexcept;
  DStringW& operator=(const DStringW& other);
  DStringW& operator=(DStringW&& other) noexcept;
  ~DStringW();

  uint32_t GetLength() const { return length; }
  bool IsEmpty() const { return length == 0; }
  const char16_t* CStr() const { return data ? data : u""; }
  char16_t* GetBuffer() { return data; }
  char16_t At(uint32_t i) const { return i < length ? data[i] : u'\0'; }

  DResult Set(const char16_t* text, int32_t n = -1);
  DResult SetLength(uint32_t n);
  DResult ExpandTo(uint32_t n);
  DResult Append(const char16_t* text, int32_t n = -1);
  DResult Append(const DStringW& other);
  DResult Append(char16_t c);
  // The 8-bit conversion: each byte becomes the unit of the same value
  // (ISO 8859-1), so no byte is ever lost or rejected.
  DResult Append(const char* text, int32_t n = -1);
  // Appends UTF-8 text (invalid sequences become U+FFFD).
  DResult AppendUTF8(const char* text, int32_t n = -1);
  // out := this text as UTF-8.
  DResult ToUTF8(DString& out) const;
  // An 8-bit printf format; the formatted bytes are read as UTF-8.
  // Returns the new length in units or a failure.
  int32_t Format(const char* format, ...) OSTREL_PRINTF(2, 3);
  int32_t FormatV(const char* format, va_list args) OSTREL_PRINTF(2, 0);
  DResult Mid(uint32_t first, uint32_t count, DStringW& out) const;
  void Empty();
  void Free();
  bool IsEqual(const char16_t* text, int32_t n = -1) const;
  int32_t Find(char16_t c, uint32_t from = 0) const;
};

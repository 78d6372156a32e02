// DPDF_Parser_Stack: the operands read since the last content operator.
// The content parser pushes numbers, names, strings and arrays; a handler
// inspects the top items with the Get operations, none of which removes
// anything, and the parser clears the stack after each operator.
//
// The stack owns its items: removing an item destroys its array and its
// text (a short text's buffer stays with the slot for the next push).
// Items live in one block from the runtime allocator, so a number push
// costs no allocation once the block has room.
#pragma once

#include <cstdint>

#include "objects/dpdf_array.h"
#include "objects/dpdf_string.h"
#include "objects/dpdf_variant.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class OSTREL_API DPDF_Parser_Stack {
 public:
  OSTREL_ALLOC_OPERATORS

  // Item kinds; 2 is not used.
  enum : uint32_t {
    ikNumber = 0,
    ikName = 1,
    ikString = 3,
    ikArray = 4,
  };

  struct Item {
    uint32_t kind;
    double number;     // ikNumber
    DPDFString text;   // ikName (without the solidus) or ikString; else empty
    DPDFArray* array;  // ikArray, owned; else null
  };

  Item* items;        // bottom first; the top is items[count - 1]
  uint32_t count;     // items in use
  uint32_t capacity;  // items the block holds
  // 0, or the failure of a push that could not be stored (kOutOfMemory):
  // the stack then lacks an operand. Clear resets it.
  DResult status;

  DPDF_Parser_Stack();
  // A copy would share the items; the stack is never copied.
  DPDF_Parser_Stack(const DPDF_Parser_Stack&) = delete;
  DPDF_Parser_Stack& operator=(const DPDF_Parser_Stack&) = delete;
  ~DPDF_Parser_Stack();

  // A push that cannot be stored leaves the stack as it was and sets status.
  void PushNumber(double v);
  void PushNumber(int64_t v);  // stored as a double
  void PushName(const DPDFString& name);
  void PushString(const DPDFString& s);
  // Takes ownership of v (allocated with the runtime allocator; null is
  // ignored). An array is taken over without a copy; any other value is
  // destroyed and nothing is pushed.
  void PushArray(DPDFVariant* v);

  // 1 if the top n items exist and all have the kind (n = 0: 1), else 0.
  int HasTypes(uint32_t n, uint32_t kind) const;
  int HasDoubles(uint32_t n) const { return HasTypes(n, ikNumber); }
  // The numbers of the top n items, the deepest first. 0 when there are
  // fewer than n items or one is not a number (numbers before it are
  // already written); n = 0: 1, nothing written.
  int GetDoubles(uint32_t n, double* out) const;
  // For a name on top: copies min(size, length) bytes and a 0 byte after
  // them (buf holds size + 1 bytes; null buf: nothing written) and returns
  // the name's full length. Else 0, nothing written.
  uint32_t GetName(char* buf, uint32_t size) const;
  // For a name on top: out becomes its bytes; returns out's length (so an
  // empty name also gives 0). Else, or when out cannot hold the bytes, 0
  // with out unchanged.
  uint32_t GetName(DPDFString& out) const;
  // For a string on top: out becomes its bytes and the result is 1. Else,
  // or when out cannot hold the bytes, 0 with out unchanged.
  int GetString(DPDFString& out) const;
  // For an array on top: out points to it (still the item's; valid until
  // the item is removed) and the result is 1. Else 0, out unchanged.
  int GetArray(DPDFArray*& out) const;

  // Destroys the top min(n, count) items, the top first.
  void PopItems(uint32_t n);
  // Destroys every item and resets status. Storage grown past the retained
  // size (content_limits.h) is given back.
  void Clear();

 private:
  // The next free item, constructed empty, or null (status set).
  Item* NewTop();
  void PushText(uint32_t kind, const DPDFString& src);
  DResult Grow();
  void FreeStorage();
};

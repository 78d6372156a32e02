// DPDFString and DPDFVariant.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "objects/test_object_builders.h"

using namespace testobj;

namespace {

// Only reinterprets the pointer, so the literal must outlive its use and the length has to be
// passed separately.
const unsigned char* U(const char* s) { return (const unsigned char*)s; }

// Turns injected allocation failures off when a test ends, even if a failed ASSERT leaves it
// early. Otherwise the setting would carry over into the tests that follow.
struct FaultOff {
  ~FaultOff() { MKFailAllocationAt(0); }
};

}  // namespace

TEST(PDFString, SetWithNullBytesIsEmptyAndKeepsBuffer) {
  DPDFString s(U("hello"), 5);
  uint8_t* buffer = s.data;
  // With null bytes the given length of 5 is ignored. The old buffer stays for reuse, and a
  // terminator in its first byte makes it read as empty.
  EXPECT_EQ(s.Set(nullptr, 5), 0);
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.data, buffer);
  EXPECT_EQ(s.capacity, 5u);
  EXPECT_EQ(s.data[0], 0);
}

TEST(PDFString, AppendGrowsToMultiplesOf16) {
  struct Case {
    const char* name;
    std::string initial;  // set first (capacity = its length)
    uint32_t append;
    // Growth rounds up to a multiple of 16: 3 + 1 bytes give 16 and 16 + 1 give 32. Without growth
    // the exact capacity from the constructor stays, hence 20 in the last row.
    uint32_t capacity;
  } cases[] = {
      {"one byte to nothing", "", 1, 16},
      {"seventeen bytes to nothing", "", 17, 32},
      {"one byte to a full 3-byte buffer", "abc", 1, 16},
      {"one byte to a full 16-byte buffer", std::string(16, 'x'), 1, 32},
      {"fits without growing", std::string(20, 'x'), 0, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFString s(U(c.initial.data()), (uint32_t)c.initial.size());
    std::string tail(c.append, 'z');
    ASSERT_EQ(s.Append(U(tail.data()), c.append), 0);
    EXPECT_EQ(s.capacity, c.capacity);
    EXPECT_EQ(Bytes(&s), c.initial + tail);
    if (s.data) {
      // The terminator is not counted in the capacity: in the last row length and capacity are
      // both 20, and data[20] must still be a readable zero.
      EXPECT_EQ(s.data[s.length], 0);
    }
  }
}

TEST(PDFString, AppendOfItsOwnBytesSurvivesTheMove) {
  DPDFString s(U("abcdefgh"), 8);
  // The source lies in the very buffer that has to grow from 8 bytes. Reading it through the old
  // pointer after the move would touch freed memory.
  ASSERT_EQ(s.Append(s.data, s.length), 0);  // must reallocate
  EXPECT_EQ(Bytes(&s), "abcdefghabcdefgh");
  ASSERT_EQ(s.Append(s.data + 1, 2), 0);
  EXPECT_EQ(Bytes(&s), "abcdefghabcdefghbc");
  ASSERT_EQ(s.Append((unsigned char)'!'), 0);
  EXPECT_EQ(Bytes(&s), "abcdefghabcdefghbc!");
}

TEST(PDFString, ByteOrderMarkFlags) {
  struct Case {
    std::string bytes;
    // A mark counts only when it is complete: two bytes for UTF-16, three for UTF-8. A lone 0xFE
    // or the first two bytes of the UTF-8 mark therefore give no flags.
    uint32_t flags;
  } cases[] = {
      {"\xFF\xFE", DPDFString::sfUTF16},
      {"\xFE\xFF", DPDFString::sfUTF16 | DPDFString::sfBigEndian},
      {"\xFE\xFF\x00\x41", DPDFString::sfUTF16 | DPDFString::sfBigEndian},
      {"\xEF\xBB\xBF", DPDFString::sfUTF8},
      {"\xEF\xBB", 0},
      {"\xFE", 0},
      {"\xFF\xFF", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    DPDFString s(U(c.bytes.data()), (uint32_t)c.bytes.size());
    EXPECT_EQ(s.flags, c.flags);
  }
}

TEST(PDFString, UpdateFlagsKeepsOtherBitsButSetClearsThem) {
  DPDFString s(U("\xFE\xFF"), 2);
  s.flags |= DPDFString::sfHexForm | DPDFString::sfBareWord | 0x100;
  s.data[0] = 'a';  // no mark any more
  // Only the encoding bits are recomputed from the bytes. The hex and bare-word bits, and even the
  // extra 0x100, belong to the caller and survive.
  s.UpdateFlags();
  EXPECT_EQ(s.flags, DPDFString::sfHexForm | DPDFString::sfBareWord | 0x100u);
  // Set starts the flags afresh, so the caller's bits go and only what the new mark implies
  // remains.
  ASSERT_EQ(s.Set(U("\xFF\xFE"), 2), 0);
  EXPECT_EQ(s.flags, (uint32_t)DPDFString::sfUTF16);
}

TEST(PDFString, AppendLeavesFlagsOfTheSet) {
  DPDFString s(U("\xFE\xFF\x00\x41"), 4);
  uint32_t before = s.flags;
  ASSERT_EQ(s.Append(U("\xEF\xBB\xBF"), 3), 0);
  EXPECT_EQ(s.flags, before);
  DPDFString plain(U("ab"), 2);
  // The mark bytes land at offset 2, where they are ordinary content. Append does not recompute
  // flags, whatever it adds.
  ASSERT_EQ(plain.Append(U("\xFE\xFF"), 2), 0);
  EXPECT_EQ(plain.flags, 0u);
}

TEST(PDFString, CopiesCarryFlagsButSetRecomputesThem) {
  DPDFString bare(U("true"), 4);
  bare.flags |= DPDFString::sfBareWord;
  // The copy constructor takes the flags over as they are, which keeps the bare-word bit that
  // cannot be derived from the bytes.
  DPDFString copy(&bare);
  EXPECT_EQ(Bytes(&copy), "true");
  EXPECT_EQ(copy.flags, bare.flags);
  DPDFString set;
  // Set looks at the bytes alone, and "true" has no mark, so the bare-word bit is lost on this
  // path.
  ASSERT_EQ(set.Set(bare), 0);
  EXPECT_EQ(set.flags, 0u);
  // The cast selects the pointer overload; a null source gives an empty string with no buffer.
  DPDFString fromNull((const DPDFString*)nullptr);
  EXPECT_EQ(fromNull.length, 0u);
  EXPECT_EQ(fromNull.data, nullptr);
}

TEST(PDFString, CompareOrdersByLengthFirst) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"ab", "b", 1},    {"b", "ab", -1},     {"", "", 0},   {"abc", "abd", -1},
      {"abd", "abc", 1}, {"Kids", "Kids", 0}, {"", "a", -1}, {"\xFF", "\x01", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    DPDFString a(U(c.a), (uint32_t)strlen(c.a)), b(U(c.b), (uint32_t)strlen(c.b));
    // Length decides before content, so "b" sorts before "ab". Bytes of equal-length strings
    // compare as unsigned, which puts 0xFF after 0x01.
    int r = a.Compare(&b);
    // Reduces the result to -1, 0 or 1, because only its sign is checked in the table.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  DPDFString e;
  EXPECT_EQ(e.Compare(nullptr), 0);
  DPDFString x(U("x"), 1);
  // Null is ordered like an empty string: equal to an empty one and before any other.
  EXPECT_EQ(x.Compare(nullptr), 1);
}

TEST(PDFString, IsEqualInItsThreeForms) {
  DPDFString s(U("Type"), 4);
  s.flags |= DPDFString::sfHexForm;
  DPDFString same(U("Type"), 4);
  EXPECT_TRUE(s.IsEqual(same));  // flags take no part
  EXPECT_TRUE(s.IsEqual(U("Type"), 4));
  EXPECT_FALSE(s.IsEqual(U("Typ"), 3));
  EXPECT_TRUE(s.IsEqual("Type", -1));
  // An explicit length limits the comparison to the first four characters, while -1 measures the C
  // string up to its terminator and so sees the extra "s".
  EXPECT_TRUE(s.IsEqual("Types", 4));
  EXPECT_FALSE(s.IsEqual("Types", -1));
  DPDFString empty;
  EXPECT_TRUE(empty.IsEqual(nullptr, -1));
  EXPECT_TRUE(empty.IsEqual("", -1));
  EXPECT_TRUE(empty.IsEqual(DPDFString()));
  EXPECT_FALSE(empty.IsEqual("a", -1));
}

TEST(PDFString, SetNewSizeAndSizeToContent) {
  DPDFString s(U("abcdef"), 6);
  ASSERT_EQ(s.SetNewSize(6), 0);  // same capacity: only the length
  EXPECT_EQ(s.length, 6u);
  // A smaller size also shrinks the buffer and cuts the content, unlike Set, which keeps the
  // capacity.
  ASSERT_EQ(s.SetNewSize(3), 0);
  EXPECT_EQ(s.capacity, 3u);
  EXPECT_EQ(s.length, 3u);
  EXPECT_EQ(std::string((const char*)s.data, 3), "abc");
  // The capacity is exactly the requested 40, without the rounding that Append applies. Only the
  // first three bytes have known content afterwards.
  ASSERT_EQ(s.SetNewSize(40), 0);
  EXPECT_EQ(s.capacity, 40u);
  EXPECT_EQ(std::string((const char*)s.data, 3), "abc");
  ASSERT_EQ(s.SetNewSize(0), 0);
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.capacity, 0u);

  DPDFString t;
  ASSERT_EQ(t.Append(U("xyz"), 3), 0);
  EXPECT_EQ(t.capacity, 16u);
  t.SizeToContent();
  EXPECT_EQ(t.capacity, 3u);
  EXPECT_EQ(Bytes(&t), "xyz");
  // Emptying through Set keeps the buffer, so it is SizeToContent that has to release it at length
  // 0.
  ASSERT_EQ(t.Set(nullptr, 0), 0);
  t.SizeToContent();
  EXPECT_EQ(t.capacity, 0u);
  EXPECT_EQ(t.data, nullptr);
}

TEST(PDFString, AllocationFailureLeavesTheStringUnchanged) {
  FaultOff off;
  // ENOMEM is merged into the low bits, and the cast turns the unsigned pattern into the signed
  // result type.
  const DResult kCode = (DResult)(0x83F40000u | ENOMEM);
  struct Case {
    const char* name;
    DResult (*op)(DPDFString&);
  } cases[] = {
      {"Set longer", [](DPDFString& s) { return s.Set(U("a much longer text"), 18); }},
      {"Append past capacity", [](DPDFString& s) { return s.Append(U("0123456789abcdef"), 16); }},
      {"SetNewSize", [](DPDFString& s) { return s.SetNewSize(100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built before failures are switched on. Its capacity of 3 is too small for each operation in
    // the table, so none can succeed without allocating.
    DPDFString s(U("abc"), 3);
    s.flags |= DPDFString::sfBareWord;
    // Both the reallocation and its fallback allocation fail.
    MKFailAllocationAt(1, true);
    DResult r = c.op(s);
    // Switched off before the checks, so that they cannot run into the injected failure
    // themselves.
    MKFailAllocationAt(0);
    EXPECT_EQ(r, kCode);
    EXPECT_EQ(Bytes(&s), "abc");
    EXPECT_EQ(s.capacity, 3u);
    EXPECT_EQ(s.flags, (uint32_t)DPDFString::sfBareWord);
  }
}

TEST(PDFString, FailedReallocationFallsBackToCopy) {
  FaultOff off;
  DPDFString s(U("abcdef"), 6);
  MKFailAllocationAt(1);  // the reallocation fails, the fresh block does not
  // Six and four bytes need 10, which rounds to 16, the same capacity as when the reallocation
  // works. The caller cannot tell which way was taken.
  ASSERT_EQ(s.Append(U("ghij"), 4), 0);
  MKFailAllocationAt(0);
  EXPECT_EQ(Bytes(&s), "abcdefghij");
  EXPECT_EQ(s.capacity, 16u);
}

TEST(PDFString, SwapWithExchangesEverything) {
  DPDFString a(U("\xFE\xFF"), 2), b(U("longer"), 6);
  uint8_t* da = a.data;
  a.SwapWith(b);
  EXPECT_EQ(Bytes(&a), "longer");
  // The buffers change hands by pointer, and each set of flags travels with its bytes.
  EXPECT_EQ(b.data, da);
  EXPECT_EQ(b.flags, DPDFString::sfUTF16 | DPDFString::sfBigEndian);
  EXPECT_EQ(a.flags, 0u);
}

TEST(PDFVariant, SettersChooseTheTag) {
  DPDFObject obj;
  DPDFString str(U("s"), 1);
  DPDFVariant v;
  // The cast matters: a plain int selects the boolean overload, as the 7 below shows.
  v.SetValue((int64_t)5);
  EXPECT_EQ(v.type, vtInteger);
  EXPECT_EQ(v.intValue, 5);
  v.SetValue(2.5);
  EXPECT_EQ(v.type, vtReal);
  v.SetValue(7);  // an int is a boolean
  EXPECT_EQ(v.type, vtBoolean);
  // The boolean is stored as given and not reduced to 1.
  EXPECT_EQ(v.boolValue, 7);
  v.SetValue(&obj);
  EXPECT_EQ(v.type, vtReference);
  EXPECT_EQ(v.objectValue, &obj);
  v.SetValue(&str);
  EXPECT_EQ(v.type, vtString);
  // The variant keeps its own copy of a string, whereas a reference above keeps the very pointer
  // it was given.
  EXPECT_NE(v.stringValue, &str);
  v.SetName(&str);
  EXPECT_EQ(v.type, vtName);
  v.SetTempRef(12, 3);
  EXPECT_EQ(v.type, vtTempREF);
  EXPECT_EQ(v.tempRef.number, 12u);
  EXPECT_EQ(v.tempRef.generation, 3u);
  v.SetNull();
  EXPECT_EQ(v.type, vtNull);
  v.Empty();
  EXPECT_EQ(v.type, vtEmpty);
  EXPECT_EQ(v.raw, 0u);
}

TEST(PDFVariant, ContainerSettersCopyDeeply) {
  DPDFVariant* src = Dict({{"A", Arr({Int(1), Str("x")})}, {"B", Name("N")}});
  DPDFVariant v;
  v.SetValue(src->dictValue);
  ASSERT_EQ(v.type, vtDictionary);
  // Equal content at a different address shows that the dictionary was copied and not shared.
  EXPECT_NE(v.dictValue, src->dictValue);
  EXPECT_TRUE(v.IsEqualTo(src));
  // Changing the source leaves the copy alone.
  src->dictValue->Get("A")->arrayValue->Get(0)->SetValue((int64_t)2);
  EXPECT_FALSE(v.IsEqualTo(src));
  EXPECT_EQ(v.dictValue->Get("A")->arrayValue->Get(0)->intValue, 1);
  delete src;
}

TEST(PDFVariant, StringCopyKeepsFlags) {
  DPDFString s(U("word"), 4);
  s.flags |= DPDFString::sfBareWord;
  DPDFVariant v;
  v.SetValue(&s);
  // Both ways of copying into a variant keep the bare-word bit, unlike DPDFString::Set, which
  // would drop it.
  EXPECT_EQ(v.stringValue->flags, (uint32_t)DPDFString::sfBareWord);
  DPDFVariant c(&v);
  EXPECT_EQ(c.stringValue->flags, (uint32_t)DPDFString::sfBareWord);
}

TEST(PDFVariant, IsEqualToComparesTagThenValue) {
  // Two objects in the same default state, so the rows using them show that references are
  // compared by identity and not by content.
  DPDFObject o1, o2;
  struct Case {
    const char* name;
    DPDFVariant* a;
    DPDFVariant* b;
    bool equal;
  } cases[] = {
      {"integer 1 and real 1.0", Int(1), Real(1.0), false},
      {"same integers", Int(-7), Int(-7), true},
      {"different integers", Int(1), Int(2), false},
      {"reals exactly", Real(0.1), Real(0.1), true},
      {"booleans by value", Bool(1), Bool(2), false},
      {"two nulls", Null(), Null(), true},
      {"null and empty", Null(), new DPDFVariant(), false},
      {"name and string of the same bytes", Name("a"), Str("a"), false},
      {"strings by bytes", Str("ab"), Str("ab"), true},
      {"same object", Ref(&o1), Ref(&o1), true},
      {"different objects", Ref(&o1), Ref(&o2), false},
      {"nested arrays", Arr({Int(1), Arr({Name("x")})}), Arr({Int(1), Arr({Name("x")})}), true},
      {"arrays of different length", Arr({Int(1)}), Arr({Int(1), Int(1)}), false},
      {"dictionaries", Dict({{"A", Int(1)}, {"B", Int(2)}}), Dict({{"B", Int(2)}, {"A", Int(1)}}),
       true},
      {"dictionaries with a different value", Dict({{"A", Int(1)}}), Dict({{"A", Int(2)}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a->IsEqualTo(c.b) != 0, c.equal);
    // Checks the reference overload as well as the pointer one, and that the answer does not
    // depend on which side is asked.
    EXPECT_EQ(c.b->IsEqualTo(*c.a) != 0, c.equal);
    delete c.a;
    delete c.b;
  }
  DPDFVariant t1, t2;
  t1.SetTempRef(1, 0);
  t2.SetTempRef(9, 4);
  EXPECT_TRUE(t1.IsEqualTo(t2));  // temporary references are not resolved
}

TEST(PDFVariant, CopyFromReplacesAndFreesTheOldValue) {
  DPDFVariant* v = Dict({{"Kids", Arr({Int(1), Int(2)})}});
  DPDFVariant* i = Int(42);
  v->CopyFrom(i);  // the dictionary must be freed (the sanitizer build checks)
  EXPECT_EQ(v->type, vtInteger);
  EXPECT_EQ(v->intValue, 42);
  // Copying onto itself must leave the value intact, so the old value may not be released before
  // the source has been read.
  v->CopyFrom(v);
  EXPECT_EQ(v->intValue, 42);
  v->CopyFrom(nullptr);
  EXPECT_EQ(v->type, vtEmpty);
  delete v;
  delete i;
}

TEST(PDFVariant, CopyFromAPartOfItself) {
  DPDFVariant* v = Arr({Arr({Name("inner"), Int(3)}), Int(9)});
  // The source is owned by the array being replaced, so it must be copied before that array is
  // freed. Outer and inner array both have two elements; only the name in front shows that the
  // inner one arrived.
  v->CopyFrom(v->arrayValue->Get(0));
  ASSERT_EQ(v->type, vtArray);
  ASSERT_EQ(v->arrayValue->GetCount(), 2u);
  EXPECT_EQ(Bytes(v->arrayValue->Get(0)->GetName()), "inner");
  DPDFVariant* d = Dict({{"A", Dict({{"B", Int(1)}})}});
  // The same hazard through SetValue: the inner dictionary belongs to the one that d is about to
  // drop.
  d->SetValue(d->dictValue->Get("A")->dictValue);
  EXPECT_EQ(d->dictValue->Get("B")->intValue, 1);
  delete v;
  delete d;
}

TEST(PDFVariant, CopyWhoseAllocationFailsKeepsTheTagWithNullPointer) {
  FaultOff off;
  DPDFVariant* src = Arr({Int(1), Str("abc")});
  // Fails the first allocation, then the second, and so on, until n lies beyond the last one the
  // copy makes. Each allocation of a nested copy is thereby tried once as the point of failure.
  for (uint64_t n = 1;; ++n) {
    DPDFVariant v;
    v.SetValue((int64_t)3);
    MKFailAllocationAt(n);
    v.CopyFrom(src);
    MKFailAllocationAt(0);
    // The tag is set even when the copy failed, so code reading the variant must check the pointer
    // as well as the type.
    ASSERT_EQ(v.type, vtArray);
    if (v.arrayValue) {
      // A pointer that is present must mean a complete copy; one with elements missing would fail
      // here.
      EXPECT_TRUE(v.IsEqualTo(src));
      break;
    }
    // Ends the loop if the copy never succeeds.
    ASSERT_LT(n, 50u);
  }
  delete src;
}

TEST(PDFVariant, GetObjectA) {
  DResult r = 12345;
  DPDFVariant* name = Name("x");
  // A value that is not a reference is no error: the pointer is null and r is set to 0.
  EXPECT_EQ(name->GetObjectA(1, r), nullptr);
  EXPECT_EQ(r, 0);
  delete name;

  DPDFObject unloaded;  // no document, number 0: cannot be read
  DPDFVariant ref;
  ref.SetValue(&unloaded);
  // With 0 the object is returned without an attempt to load it, so its unreadable state goes
  // unnoticed; with 1 below the load is tried and its failure reported in r.
  EXPECT_EQ(ref.GetObjectA(0, r), &unloaded);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ref.GetObjectA(1, r), &unloaded);  // returned even when parsing failed
  EXPECT_EQ(r, ostrel_code::kBadArgument);
}

TEST(PDFVariant, SwapWithExchangesTagAndValue) {
  DPDFVariant* a = Str("s");
  DPDFVariant* b = Int(4);
  DPDFString* s = a->stringValue;
  a->SwapWith(b);
  EXPECT_EQ(a->type, vtInteger);
  EXPECT_EQ(b->type, vtString);
  // The string itself moves to the other variant without being copied.
  EXPECT_EQ(b->stringValue, s);
  delete a;
  delete b;
}

// A string whose bytes share its allocation must behave as any other:
// every operation, then the destructor, on a compact string and on an
// ordinary one with the same bytes gives the same bytes, length, capacity
// and flags (the sanitizer build checks the frees).
TEST(PDFString, CompactStringsBehaveAsOrdinaryOnes) {
  struct Case {
    const char* name;
    std::function<DResult(DPDFString&)> op;
    bool terminated = true;  // SetNewSize leaves the bytes to the caller
  };
  const Case cases[] = {
      {"Set shorter", [](DPDFString& s) { return s.Set(U("ab"), 2); }},
      {"Set longer", [](DPDFString& s) { return s.Set(U("a much longer text"), 18); }},
      {"Append", [](DPDFString& s) { return s.Append(U("-more"), 5); }},
      {"Append its own bytes", [](DPDFString& s) { return s.Append(s.data, s.length); }},
      {"SetNewSize to 0", [](DPDFString& s) { return s.SetNewSize(0); }, false},
      {"SetNewSize smaller", [](DPDFString& s) { return s.SetNewSize(3); }, false},
      {"SetNewSize larger", [](DPDFString& s) { return s.SetNewSize(40); }, false},
      {"SizeToContent after a shorter Set",
       [](DPDFString& s) {
         DResult r = s.Set(U("ab"), 2);
         s.SizeToContent();
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDFString plain(U("Resources"), 9);
    // The constructor derives flags from the bytes, so the bare-word bit is added by hand to match
    // the one passed to NewCompact.
    plain.flags |= DPDFString::sfBareWord;
    std::unique_ptr<DPDFString> compact(
        DPDFString::NewCompact(U("Resources"), 9, DPDFString::sfBareWord));
    ASSERT_NE(compact, nullptr);
    // The bytes begin directly behind the object in one block. They cannot be freed or reallocated
    // on their own, so each operation that changes the buffer must treat this case apart.
    EXPECT_EQ(compact->data, reinterpret_cast<uint8_t*>(compact.get() + 1));
    ASSERT_EQ(c.op(plain), 0);
    ASSERT_EQ(c.op(*compact), 0);
    EXPECT_EQ(compact->length, plain.length);
    EXPECT_EQ(compact->capacity, plain.capacity);
    EXPECT_EQ(compact->flags, plain.flags);
    // After SetNewSize(0) data is null, so the length is forced to 0 before a std::string is built
    // from it.
    EXPECT_EQ(std::string((const char*)compact->data, compact->data ? compact->length : 0),
              std::string((const char*)plain.data, plain.data ? plain.length : 0));
    if (compact->data && c.terminated) {
      EXPECT_EQ(compact->data[compact->length], 0);
    }
  }
}

TEST(PDFString, SwapWithACompactStringGivesItsBytesAnOwner) {
  std::unique_ptr<DPDFString> compact(DPDFString::NewCompact(U("Type"), 4, 0));
  auto* plain = new DPDFString(U("\xFF\xFEhi"), 4);
  // Bytes inside the compact block cannot change owner, so the swap must first copy them to a
  // block of their own. That makes it an operation that can fail, and its result has to be
  // checked.
  ASSERT_EQ(plain->SwapWith(*compact), 0);
  compact.reset();  // its block goes; the bytes it gave away must not
  EXPECT_EQ(Bytes(plain), "Type");
  EXPECT_NE(plain->data, nullptr);
  delete plain;

  FaultOff off;
  std::unique_ptr<DPDFString> a(DPDFString::NewCompact(U("abc"), 3, 0));
  DPDFString b(U("xyz"), 3);
  // Makes the copy of the embedded bytes fail. Both strings must then keep their content, so the
  // allocation has to come before any field is exchanged.
  MKFailAllocationAt(1);
  EXPECT_LT(a->SwapWith(b), 0);  // out of memory: nothing exchanged
  MKFailAllocationAt(0);
  EXPECT_EQ(Bytes(a.get()), "abc");
  EXPECT_EQ(Bytes(&b), "xyz");

  // Null bytes override the length of 5, as they do in Set; the call still yields a usable empty
  // string and not a null pointer.
  std::unique_ptr<DPDFString> empty(DPDFString::NewCompact(nullptr, 5, 0));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data, nullptr);
  EXPECT_EQ(empty->length, 0u);
}

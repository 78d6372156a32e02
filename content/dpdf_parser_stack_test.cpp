// The operand stack: pushes, the read rules of the Get operations, removal,
// growth and behaviour under hostile sizes and failing allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "content/content_limits.h"
#include "content/dpdf_parser_stack.h"
#include "objects/test_object_builders.h"

using namespace testobj;

namespace {

struct FaultOff {
  ~FaultOff() { MKFailAllocationAt(0); }
};

DPDFString S(const std::string& s) {
  return DPDFString((const unsigned char*)s.data(), (uint32_t)s.size());
}

// Builds a stack from a compact description, bottom first: a number is
// pushed as written, "/x" as the name x, "(x)" as the string x, "[n]" as an
// array of n integers.
void Fill(DPDF_Parser_Stack& st, const std::vector<std::string>& ops) {
  for (const std::string& o : ops) {
    if (o[0] == '/') {
      st.PushName(S(o.substr(1)));
    } else if (o[0] == '(') {
      st.PushString(S(o.substr(1, o.size() - 2)));
    } else if (o[0] == '[') {
      std::vector<DPDFVariant*> v;
      for (int i = 0; i < std::stoi(o.substr(1)); ++i) v.push_back(Int(i));
      st.PushArray(ArrOf(v));
    } else {
      st.PushNumber(std::stod(o));
    }
  }
}

}  // namespace

TEST(ParserStack, PushesKeepOrderKindAndBytes) {
  DPDF_Parser_Stack st;
  st.PushNumber(1.5);
  st.PushNumber((int64_t)-7);
  st.PushNumber((int64_t)1 << 40);
  st.PushName(S("F1"));
  st.PushString(S(std::string("a\0b", 3)));
  st.PushArray(Arr({Int(1), Int(2)}));
  ASSERT_EQ(st.count, 6u);
  ASSERT_EQ(st.status, 0);
  const uint32_t kinds[] = {DPDF_Parser_Stack::ikNumber, DPDF_Parser_Stack::ikNumber,
                            DPDF_Parser_Stack::ikNumber, DPDF_Parser_Stack::ikName,
                            DPDF_Parser_Stack::ikString, DPDF_Parser_Stack::ikArray};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(st.items[i].kind, kinds[i]) << i;
  EXPECT_EQ(st.items[0].number, 1.5);
  EXPECT_EQ(st.items[1].number, -7.0);
  EXPECT_EQ(st.items[2].number, 1099511627776.0);
  EXPECT_EQ(Bytes(&st.items[3].text), "F1");
  EXPECT_EQ(Bytes(&st.items[4].text), std::string("a\0b", 3));
  EXPECT_EQ(st.items[0].array, nullptr);
  ASSERT_NE(st.items[5].array, nullptr);
  EXPECT_EQ(st.items[5].array->GetCount(), 2u);
}

TEST(ParserStack, HasTypesAndGetDoublesLookAtTheTopItemsOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> stack;
    uint32_t n;
    int has;  // HasDoubles(n)
    int got;  // GetDoubles(n)
    std::vector<double> written;
  } cases[] = {
      {"zero on an empty stack", {}, 0, 1, 1, {}},
      {"one more than the stack holds", {"1", "2"}, 3, 0, 0, {}},
      {"the top two in stack order", {"/a", "1", "2"}, 2, 1, 1, {1, 2}},
      {"all of them", {"1", "2", "3"}, 3, 1, 1, {1, 2, 3}},
      {"a name deeper than the two", {"/a", "1", "2"}, 3, 0, 0, {}},
      {"number, name, number: the deeper of two is a name", {"1", "/a", "2"}, 2, 0, 0, {}},
      {"a name on top after a number is written", {"1", "2", "/a"}, 3, 0, 0, {1, 2}},
      {"a string among them", {"(x)", "5"}, 2, 0, 0, {}},
      {"an array among them", {"4", "[2]"}, 2, 0, 0, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDF_Parser_Stack st;
    Fill(st, c.stack);
    EXPECT_EQ(st.HasDoubles(c.n), c.has);
    std::vector<double> out(8, -99.0);
    EXPECT_EQ(st.GetDoubles(c.n, out.data()), c.got);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i], i < c.written.size() ? c.written[i] : -99.0) << "slot " << i;
    }
    EXPECT_EQ(st.count, c.stack.size()) << "Get operations remove nothing";
  }
}

TEST(ParserStack, HasTypesChecksEveryKind) {
  DPDF_Parser_Stack st;
  Fill(st, {"1", "/a", "/b"});
  EXPECT_EQ(st.HasTypes(0, DPDF_Parser_Stack::ikArray), 1);
  EXPECT_EQ(st.HasTypes(2, DPDF_Parser_Stack::ikName), 1);
  EXPECT_EQ(st.HasTypes(3, DPDF_Parser_Stack::ikName), 0);
  EXPECT_EQ(st.HasTypes(4, DPDF_Parser_Stack::ikName), 0);
  EXPECT_EQ(st.HasTypes(1, DPDF_Parser_Stack::ikString), 0);
  EXPECT_EQ(st.HasTypes(UINT32_MAX, DPDF_Parser_Stack::ikName), 0);
  EXPECT_EQ(st.GetDoubles(UINT32_MAX, nullptr), 0);
}

TEST(ParserStack, GetNameIntoABufferTruncatesAndTerminates) {
  struct Case {
    const char* name;
    std::vector<std::string> stack;
    uint32_t size;
    uint32_t result;
    std::string buffer;  // the first bytes afterwards; the rest stays '#'
  } cases[] = {
      {"nine-byte name into three", {"/ABCDEFGHI"}, 3, 9, std::string("ABC\0", 4)},
      {"exact size", {"/ABCDEFGHI"}, 9, 9, std::string("ABCDEFGHI\0", 10)},
      {"room to spare", {"/Fx"}, 16, 2, std::string("Fx\0", 3)},
      {"size zero still terminates", {"/Fx"}, 0, 2, std::string("\0", 1)},
      {"an empty name", {"/"}, 4, 0, std::string("\0", 1)},
      {"a string on top", {"/a", "(abc)"}, 4, 0, ""},
      {"a number on top", {"/a", "1"}, 4, 0, ""},
      {"an empty stack", {}, 4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DPDF_Parser_Stack st;
    Fill(st, c.stack);
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(st.GetName(buf, c.size), c.result);
    std::string expect = c.buffer + std::string(sizeof buf - c.buffer.size(), '#');
    EXPECT_EQ(std::string(buf, sizeof buf), expect);
  }
  DPDF_Parser_Stack st;
  Fill(st, {"/Pattern1"});
  EXPECT_EQ(st.GetName(nullptr, 0), 8u) << "null buffer: the length alone";
}

TEST(ParserStack, GetNameStringAndArrayReadOnlyTheirOwnKind) {
  DPDF_Parser_Stack st;
  DPDFString out = S("keep");
  DPDFArray* arr = nullptr;

  Fill(st, {"(text)"});
  EXPECT_EQ(st.GetName(out), 0u);
  EXPECT_EQ(Bytes(&out), "keep");
  EXPECT_EQ(st.GetArray(arr), 0);
  EXPECT_EQ(st.GetString(out), 1);
  EXPECT_EQ(Bytes(&out), "text");

  Fill(st, {"/Im1"});
  EXPECT_EQ(st.GetString(out), 0);
  EXPECT_EQ(Bytes(&out), "text");
  EXPECT_EQ(st.GetName(out), 3u);
  EXPECT_EQ(Bytes(&out), "Im1");

  Fill(st, {"/"});
  EXPECT_EQ(st.GetName(out), 0u) << "an empty name also gives 0";
  EXPECT_EQ(out.length, 0u);

  Fill(st, {"[3]"});
  EXPECT_EQ(st.GetArray(arr), 1);
  EXPECT_EQ(arr, st.items[st.count - 1].array) << "the item's own array, not a copy";
  EXPECT_EQ(st.count, 4u);

  DPDF_Parser_Stack empty;
  EXPECT_EQ(empty.GetString(out), 0);
  EXPECT_EQ(empty.GetArray(arr), 0);
}

TEST(ParserStack, PushArrayKeepsArraysAndFreesEverythingElse) {
  DPDF_Parser_Stack st;
  DPDFVariant* v = Arr({Int(1)});
  DPDFArray* a = v->arrayValue;
  st.PushArray(v);  // the variant is freed; the array lives on in the item
  ASSERT_EQ(st.count, 1u);
  EXPECT_EQ(st.items[0].array, a);
  EXPECT_EQ(a->GetCount(), 1u);

  // Each of these is destroyed and leaves the stack as it was; the leak
  // checker of the sanitizer build sees any that survive.
  for (DPDFVariant* other : {Dict({{"K", Int(1)}}), Int(3), Name("N"), Str("s"), Null(), Bool(1)}) {
    st.PushArray(other);
  }
  st.PushArray(nullptr);
  EXPECT_EQ(st.count, 1u);
  EXPECT_EQ(st.status, 0);
}

TEST(ParserStack, PopItemsRemovesFromTheTop) {
  DPDF_Parser_Stack st;
  Fill(st, {"1", "/a", "(s)", "[2]"});
  st.PopItems(2);
  ASSERT_EQ(st.count, 2u);
  EXPECT_EQ(st.GetName(nullptr, 0), 1u);
  st.PopItems(0);
  EXPECT_EQ(st.count, 2u);
  st.PopItems(UINT32_MAX);
  EXPECT_EQ(st.count, 0u);
  EXPECT_EQ(st.GetName(nullptr, 0), 0u);
  Fill(st, {"[1]", "/b"});
  st.Clear();
  EXPECT_EQ(st.count, 0u);
}

// Growth moves the items; texts and arrays must survive every move.
TEST(ParserStack, ItemsSurviveGrowth) {
  DPDF_Parser_Stack st;
  const uint32_t n = 1000;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 3 == 0) {
      st.PushName(S("n" + std::to_string(i)));
    } else if (i % 3 == 1) {
      st.PushArray(Arr({Int(i)}));
    } else {
      st.PushNumber((int64_t)i);
    }
  }
  ASSERT_EQ(st.count, n);
  for (uint32_t i = 0; i < n; ++i) {
    const DPDF_Parser_Stack::Item& it = st.items[i];
    if (i % 3 == 0) {
      ASSERT_EQ(Bytes(&it.text), "n" + std::to_string(i));
    } else if (i % 3 == 1) {
      ASSERT_EQ(it.array->Get(0)->intValue, (int64_t)i);
    } else {
      ASSERT_EQ(it.number, (double)i);
    }
  }
}

// The source of a push may be an item of the same stack, which the push's
// own growth moves.
TEST(ParserStack, PushingOwnItemTextAcrossGrowth) {
  DPDF_Parser_Stack st;
  st.PushName(S("Self"));
  while (st.count < st.capacity) st.PushNumber(0.0);
  st.PushName(st.items[0].text);
  st.PushString(st.items[0].text);
  ASSERT_EQ(st.status, 0);
  EXPECT_EQ(Bytes(&st.items[st.count - 2].text), "Self");
  EXPECT_EQ(Bytes(&st.items[st.count - 1].text), "Self");
}

// A hostile stream can deliver a million operands before any operator: the
// stack must hold them at a constant cost each and give the memory back
// when the operator clears it.
TEST(ParserStack, MillionPushesCostOnlyTheirItems) {
  DPDF_Parser_Stack st;
  const uint32_t n = 1000000;
  MKFailAllocationAt(0);
  for (uint32_t i = 0; i < n; ++i) st.PushNumber((int64_t)i);
  uint64_t allocations = MKAllocationCount();
  ASSERT_EQ(st.count, n);
  ASSERT_EQ(st.status, 0);
  EXPECT_LE(st.capacity, n + n / 2) << "storage grows geometrically, not far past need";
  EXPECT_LT(allocations, 64u) << "numbers need no allocation of their own";
  EXPECT_EQ(st.items[0].number, 0.0);
  EXPECT_EQ(st.items[n - 1].number, (double)(n - 1));
  double top[2];
  ASSERT_EQ(st.GetDoubles(2, top), 1);
  EXPECT_EQ(top[1], (double)(n - 1));
  st.Clear();
  EXPECT_EQ(st.count, 0u);
  EXPECT_LE(st.capacity, ostrel_content_limit::kStackRetainedItems);
  st.PushNumber(1.0);
  EXPECT_EQ(st.count, 1u);
}

TEST(ParserStack, ClearKeepsSmallStorageButNotLongTexts) {
  DPDF_Parser_Stack st;
  Fill(st, {"/F1", "12", "(short)"});
  DPDF_Parser_Stack::Item* block = st.items;
  st.Clear();
  Fill(st, {"1", "/Im0"});
  EXPECT_EQ(st.items, block) << "small storage is reused";
  EXPECT_EQ(st.GetName(nullptr, 0), 3u);

  // A long string leaves no buffer behind in its slot once removed.
  st.Clear();
  st.PushString(S(std::string(1 << 20, 'x')));
  st.Clear();
  EXPECT_LE(st.items[0].text.capacity, ostrel_content_limit::kStackRetainedTextBytes);
  st.PushNumber(2.0);
  EXPECT_EQ(st.items[0].text.length, 0u);
  EXPECT_EQ(st.HasDoubles(1), 1);
}

// Every allocation of a push sequence made to fail in turn: the failed push
// is dropped and recorded, the stack stays readable, nothing leaks.
TEST(ParserStack, FailedAllocationDropsOnlyThatPush) {
  FaultOff off;
  const DPDFString name = S("Name");
  const DPDFString text = S("string");
  // The inputs are made before the injector is armed, so only the stack's
  // own allocations fail.
  auto run = [&](uint64_t failAt) {
    DPDF_Parser_Stack st;
    DPDFVariant* arr = Arr({Int(1)});
    MKFailAllocationAt(failAt);
    st.PushNumber(1.0);
    st.PushName(name);
    st.PushString(text);
    st.PushArray(arr);
    for (int i = 0; i < 40; ++i) st.PushNumber((int64_t)i);
    uint64_t used = MKAllocationCount();
    MKFailAllocationAt(0);
    if (failAt == 0) {
      EXPECT_EQ(st.status, 0);
      EXPECT_EQ(st.count, 44u);
      return used;
    }
    EXPECT_EQ(st.status, ostrel_code::kOutOfMemory);
    EXPECT_LT(st.count, 44u);
    for (uint32_t i = 0; i < st.count; ++i) {
      const DPDF_Parser_Stack::Item& it = st.items[i];
      switch (it.kind) {
        case DPDF_Parser_Stack::ikArray:
          EXPECT_EQ(it.array->GetCount(), 1u);
          break;
        case DPDF_Parser_Stack::ikName:
          EXPECT_EQ(Bytes(&it.text), "Name");
          break;
        case DPDF_Parser_Stack::ikString:
          EXPECT_EQ(Bytes(&it.text), "string");
          break;
      }
    }
    st.Clear();
    EXPECT_EQ(st.status, 0);
    return used;
  };
  uint64_t total = run(0);
  ASSERT_GE(total, 4u);
  for (uint64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    run(k);
  }
}

// The content parser over small content texts: nesting rules, the operand
// checks of the colour, shading and XObject operators, q/Q and cm, inline
// images, where parsing stops, and hostile content.
#include "content/dpdf_content_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "content/content_limits.h"
#include "content/pdf_content_operators.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/test_allocation_failures.h"

namespace {

using namespace std::string_literals;

// One handler call as the host saw it.
struct Call {
  std::string slot;
  uint32_t op;
  std::vector<double> values;  // Handle_Color's numbers
  std::string name;            // Handle_Color, Handle_Shading, Handle_Do
  uint32_t stackDepth;         // operands on the stack during the call
};

class Recorder : public DPDF_ContentParser {
 public:
  std::vector<Call> calls;
  DResult failWith = 0;  // every handler returns this

  DResult Note(const char* slot, uint32_t op) {
    calls.push_back({slot, op, {}, {}, operands->count});
    return failWith;
  }
  DResult Handle_PathPainting(uint32_t op) override { return Note("paint", op); }
  DResult Handle_ClippingPath(uint32_t op) override { return Note("clip", op); }
  DResult Handle_PathConstruction(uint32_t op) override { return Note("path", op); }
  DResult Handle_GeneralGraphicState(uint32_t op) override { return Note("general", op); }
  DResult Handle_BeginEndText(uint32_t op) override { return Note("text", op); }
  DResult Handle_TextState(uint32_t op) override { return Note("tstate", op); }
  DResult Handle_TextPositioning(uint32_t op) override { return Note("tpos", op); }
  DResult Handle_TextShowing(uint32_t op) override { return Note("tshow", op); }
  DResult Handle_Type3Font(uint32_t op) override { return Note("type3", op); }
  DResult Handle_Color(uint32_t op, double* v, uint32_t n, DPDFString& name) override {
    Note("color", op);
    calls.back().values.assign(v, v + n);
    calls.back().name.assign((const char*)name.data, name.length);
    return failWith;
  }
  DResult Handle_Shading(uint32_t op, DPDFString& name) override {
    Note("shading", op);
    calls.back().name.assign((const char*)name.data, name.length);
    return failWith;
  }
  DResult Handle_Do(uint32_t op, DPDFString& name) override {
    Note("do", op);
    calls.back().name.assign((const char*)name.data, name.length);
    return failWith;
  }
  DResult Handle_MarkedContent(uint32_t op) override { return Note("marked", op); }
  DResult Handle_Compatibility(uint32_t op) override { return Note("compat", op); }

  std::string Slots() const {
    std::string s;
    for (const Call& c : calls) s += (s.empty() ? "" : " ") + c.slot;
    return s;
  }
};

// A memory stream holding the bytes.
struct Content {
  DSizedMemoryBlock io;
  explicit Content(const std::string& text) {
    io.Create(0, -2);
    if (!text.empty()) io.Write(text.data(), (uint32_t)text.size());
  }
  int64_t size() const { return io.dataEnd; }
};

// Runs the host over the text; the parser's start is where it stopped.
void ParseAll(Recorder& p, Content& c) {
  ASSERT_EQ(p.Init(nullptr, nullptr), 0);
  p.SetIO(&c.io, 0, c.size());
  ASSERT_EQ(p.Parse(0), 0);
}

// Where parsing stops tells which operator failed: right after it.
struct NestingCase {
  const char* name;
  const char* content;
  const char* slots;      // handlers called, in order
  const char* stopAfter;  // the text up to where parsing stops; null: the end
  uint32_t objectState;   // afterwards
};

TEST(ContentParserNesting, FollowsTheObjectRules) {
  const NestingCase cases[] = {
      {"path then stroke", "1 2 m 3 4 l S", "path path paint", nullptr, 1},
      {"stroke without a path is ignored", "S", "", nullptr, 1},
      {"line without a path fails", "3 4 l S", "", "3 4 l", 1},
      {"re starts a path", "0 0 9 9 re f", "path paint", nullptr, 1},
      {"clip then end path", "0 0 9 9 re W n", "path clip paint", nullptr, 1},
      {"clip needs a path", "W n", "", "W", 1},
      {"clip state only paints", "0 0 9 9 re W 1 2 l", "path clip", "0 0 9 9 re W 1 2 l", 4},
      {"BT inside BT fails", "BT BT", "text", "BT BT", 3},
      {"ET at page level fails", "ET", "", "ET", 1},
      {"Tj outside text fails", "(a) Tj", "", "(a) Tj", 1},
      {"text state at any level", "/F1 9 Tf 1 Tc BT 2 Tc (x) Tj ET",
       "tstate tstate text tstate tshow text", nullptr, 1},
      {"path in a text object fails", "BT 0 0 m", "text", "BT 0 0 m", 3},
      {"painting in text is ignored", "BT f ET", "text text", nullptr, 1},
      {"cm in a text object fails", "BT 1 0 0 1 5 5 cm", "text", "BT 1 0 0 1 5 5 cm", 3},
      {"general state anywhere", "BT 2 w ET 0 0 m 1 j", "text general text path general", nullptr,
       2},
      {"marked content and compat", "/Tag <</K 1>> BDC BX EX EMC", "marked compat compat marked",
       nullptr, 1},
      {"type3 and Do", "0 0 d0 /Im1 Do", "type3 do", nullptr, 1},
      {"unknown operator stops", "1 2 m foo 3 4 l", "path", "1 2 m foo", 2},
      {"an operator in a path is checked by its row", "0 0 m BT", "path", "0 0 m BT", 2},
  };
  for (const NestingCase& t : cases) {
    SCOPED_TRACE(t.name);
    Recorder p;
    Content c(t.content);
    ParseAll(p, c);
    EXPECT_EQ(p.Slots(), t.slots);
    int64_t stop = t.stopAfter ? (int64_t)std::string(t.stopAfter).size() : c.size();
    EXPECT_EQ(p.start, stop);
    EXPECT_EQ(p.objectState, t.objectState);
  }
}

TEST(ContentParserNesting, PaintingReturnsToPageLevelEvenWhenItsHandlerFails) {
  Recorder p;
  Content c("0 0 m S");
  ASSERT_EQ(p.Init(nullptr, nullptr), 0);
  p.SetIO(&c.io, 0, c.size());
  p.failWith = -5;
  // The failing m stops parsing before S.
  ASSERT_EQ(p.Parse(0), 0);
  EXPECT_EQ(p.objectState, 1u);  // a failed m does not open a path
  p.failWith = 0;
  Content d("0 0 m");
  p.SetIO(&d.io, 0, d.size());
  p.Parse(0);
  ASSERT_EQ(p.objectState, 2u);
  p.failWith = -5;
  Content e("S BT ET");
  p.SetIO(&e.io, 0, e.size());
  p.Parse(0);
  EXPECT_EQ(p.objectState, 1u);
  EXPECT_EQ(p.start, 1);
  Content f("BT");
  p.SetIO(&f.io, 0, f.size());
  p.Parse(0);
  EXPECT_EQ(p.objectState, 3u);  // BT and ET move the state whatever the handler says
}

TEST(ContentParserStates, SaveRestoreAndConcat) {
  Recorder p;
  Content c("q q Q Q Q 1 0 0 1 0 0 cm");
  ParseAll(p, c);
  EXPECT_EQ(p.start, 9);  // the fifth Q has no state to restore
  EXPECT_EQ(p.GetStateLevel(), 0u);
  EXPECT_EQ(p.states.GetCount(), 1u);
  EXPECT_EQ(p.PopState(), -1);

  Recorder m;
  Content d("2 0 0 2 10 20 cm q 1 0 0 1 5 0 cm");
  ParseAll(m, d);
  EXPECT_EQ(m.start, d.size());
  EXPECT_TRUE(m.calls.empty());
  ASSERT_EQ(m.GetStateLevel(), 1u);
  const DPDF_Matrix& top = m.states[1]->graphicState.ctm;
  const DPDF_Matrix& saved = m.states[0]->graphicState.ctm;
  EXPECT_EQ((std::vector<double>{top.a, top.b, top.c, top.d, top.e, top.f}),
            (std::vector<double>{2, 0, 0, 2, 20, 20}));
  EXPECT_EQ((std::vector<double>{saved.a, saved.d, saved.e, saved.f}),
            (std::vector<double>{2, 2, 10, 20}));
  EXPECT_TRUE(m.states[1]->graphicState.IsFlagSet(0));
}

TEST(ContentParserStates, ConcatNeedsSixNumbersOnTop) {
  const char* bad[] = {"1 0 0 1 5 cm", "1 0 0 1 /x 5 cm", "cm"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Recorder p;
    Content c(text);
    ParseAll(p, c);
    EXPECT_EQ(p.start, c.size());
    EXPECT_EQ(p.states[0]->graphicState.ctm.a, 1.0);
    EXPECT_FALSE(p.states[0]->graphicState.IsFlagSet(0));
    Content next("q");
    p.SetIO(&next.io, 0, next.size());
    p.Parse(0);
    EXPECT_EQ(p.GetStateLevel(), 1u);  // the failure left the parser usable
  }
  // Extra operands below the six are allowed.
  Recorder p;
  Content c("/x 3 0 0 3 0 0 cm");
  ParseAll(p, c);
  EXPECT_EQ(p.states[0]->graphicState.ctm.a, 3.0);
}

TEST(ContentParserStates, SavedStatesAreCopiesOfTheCurrentOne) {
  Recorder p;
  Content c("0.5 0 0 0.5 0 0 cm q");
  ParseAll(p, c);
  ASSERT_EQ(p.GetStateLevel(), 1u);
  EXPECT_EQ(p.states[1]->Compare(*p.states[0]), 0);
  EXPECT_NE(p.states[1], p.states[0]);
}

struct ColorCase {
  const char* content;
  bool accepted;
  std::vector<double> values;
  const char* name;
  uint32_t stackDepth;  // operands the handler sees
};

TEST(ContentParserColor, ChecksOperands) {
  const ColorCase cases[] = {
      {"0.5 g", true, {0.5}, "", 1},
      {"1 0 0 rg", true, {1, 0, 0}, "", 3},
      {"0 0 0 1 k", true, {0, 0, 0, 1}, "", 4},
      {"0 0 0 1 1 k", false, {}, "", 0},
      {"g", false, {}, "", 0},
      {"/N 1 sc", false, {}, "", 0},
      {"1 /N sc", false, {}, "", 0},
      {"(s) G", false, {}, "", 0},
      {"[1] RG", false, {}, "", 0},
      {"/P0 scn", true, {}, "P0", 0},
      {"0.2 0.4 /P1 scn", true, {0.2, 0.4}, "P1", 2},
      {"1 2 3 4 5 6 7 SCN", true, {1, 2, 3, 4, 5, 6, 7}, "", 7},
      {"scn", true, {}, "", 0},
      {"/P1 2 scn", false, {}, "", 0},
      {"/ 1 scn", false, {}, "", 0},  // an empty name is no pattern name
      {"/DeviceRGB cs", true, {}, "DeviceRGB", 1},
      {"1 /CS0 CS", true, {}, "CS0", 2},
      {"/ cs", false, {}, "", 0},
      {"1 cs", false, {}, "", 0},
      {"CS", false, {}, "", 0},
  };
  for (const ColorCase& t : cases) {
    SCOPED_TRACE(t.content);
    Recorder p;
    Content c(t.content);
    ParseAll(p, c);
    EXPECT_EQ(p.start, c.size());
    if (!t.accepted) {
      EXPECT_TRUE(p.calls.empty());
      continue;
    }
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].slot, "color");
    EXPECT_EQ(p.calls[0].values, t.values);
    EXPECT_EQ(p.calls[0].name, t.name);
    EXPECT_EQ(p.calls[0].stackDepth, t.stackDepth);
  }
}

TEST(ContentParserColor, ShadingAndDoNeedANameOnTop) {
  const struct {
    const char* content;
    const char* slot;  // null: refused
    const char* name;
  } cases[] = {
      {"/Sh1 sh", "shading", "Sh1"}, {"sh", nullptr, ""},       {"1 sh", nullptr, ""},
      {"/Fm0 Do", "do", "Fm0"},      {"(Fm0) Do", nullptr, ""}, {"/ Do", nullptr, ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.content);
    Recorder p;
    Content c(t.content);
    ParseAll(p, c);
    if (!t.slot) {
      EXPECT_TRUE(p.calls.empty());
      continue;
    }
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].slot, t.slot);
    EXPECT_EQ(p.calls[0].name, t.name);
  }
}

TEST(ContentParserOperands, WhatTheStackHolds) {
  // Dictionaries and booleans are dropped, arrays kept; the stack is empty
  // after every operator.
  struct Seen : Recorder {
    std::vector<std::vector<uint32_t>> kinds;
    DResult Handle_MarkedContent(uint32_t op) override {
      std::vector<uint32_t> k;
      for (uint32_t i = 0; i < operands->count; ++i) k.push_back(operands->items[i].kind);
      kinds.push_back(k);
      return Recorder::Handle_MarkedContent(op);
    }
  } p;
  Content c("/Span <</MCID 3>> BDC true [1 (a)] (s) 4.5 /N null MP EMC");
  ParseAll(p, c);
  ASSERT_EQ(p.kinds.size(), 3u);
  EXPECT_EQ(p.kinds[0], (std::vector<uint32_t>{1}));
  EXPECT_EQ(p.kinds[1], (std::vector<uint32_t>{4, 3, 0, 1}));
  EXPECT_TRUE(p.kinds[2].empty());
}

TEST(ContentParserOperands, EndInsideOperandsKeepsThem) {
  Recorder p;
  Content c("1 2 m 3 4");
  ParseAll(p, c);
  EXPECT_EQ(p.start, c.size());
  ASSERT_EQ(p.operands->count, 2u);
  EXPECT_EQ(p.operands->items[1].number, 4.0);
  // An unknown operator leaves its operands too.
  Recorder u;
  Content d("5 /a xyz");
  ParseAll(u, d);
  EXPECT_EQ(u.operands->count, 2u);
}

TEST(ContentParserRange, StopsAtTheEndOfItsRange) {
  // The content is a range of a larger stream: parsing must not read past
  // it, also when an operator ends exactly at the range's end.
  Content c("0 0 m 5 5 l S garbage");
  Recorder p;
  ASSERT_EQ(p.Init(nullptr, nullptr), 0);
  p.SetIO(&c.io, 0, 13);
  p.Parse(0);
  EXPECT_EQ(p.Slots(), "path path paint");
  EXPECT_EQ(p.start, 13);
  // A range in the middle, and a second Parse that carries on.
  Content d("xx 0 0 m 1 1 l S yy");
  Recorder q;
  ASSERT_EQ(q.Init(nullptr, nullptr), 0);
  q.SetIO(&d.io, 3, 6);
  q.Parse(0);
  EXPECT_EQ(q.start, 9);
  EXPECT_EQ(q.objectState, 2u);
  q.SetIO(&d.io, q.start, 7);
  q.Parse(0);
  EXPECT_EQ(q.Slots(), "path path paint");
  EXPECT_EQ(q.start, 16);
}

TEST(ContentParserInlineImage, ImageIsOneUnitAndItsDictionaryIsDropped) {
  const struct {
    const char* name;
    std::string content;
    const char* slots;
    bool toEnd;
  } cases[] = {
      {"colour after an image", "BI /W 1 /H 1 /BPC 8 /CS /G ID \xff\x00\x41 EI 0.5 g"s, "color",
       true},
      {"data holding operator text", "q BI /W 2 /H 1 ID 1 2 m S\nEI Q 0 0 m S", "path paint", true},
      {"image inside a path is allowed", "0 0 m BI /W 1 ID x EI h S", "path path paint", true},
      {"truncated image data", "BI /W 1 /H 1 ID abc", "", true},
      {"truncated before ID", "BI /W 1 /H", "", true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Recorder p;
    Content c(t.content);
    ParseAll(p, c);
    EXPECT_EQ(p.Slots(), t.slots);
    if (t.toEnd) {
      EXPECT_EQ(p.start, c.size());
    }
  }
  // Colour right after the image sees only its own operand.
  Recorder p;
  Content c("BI /W 1 /D [1 0] ID x EI 0.5 g");
  ParseAll(p, c);
  ASSERT_EQ(p.calls.size(), 1u);
  EXPECT_EQ(p.calls[0].stackDepth, 1u);
  EXPECT_EQ(p.GetStateLevel(), 0u);
}

TEST(ContentParserLifecycle, InitAndDefaults) {
  DPDF_ContentParser p;
  EXPECT_EQ(p.objectState, 0u);
  EXPECT_EQ(p.GetStateLevel(), 0u);
  EXPECT_EQ(p.PopState(), -1);
  int marker = 0;
  EXPECT_EQ(p.Init(reinterpret_cast<DPDFDocument*>(&marker), nullptr), 0);
  EXPECT_EQ(p.objectState, 1u);
  EXPECT_EQ(p.states.GetCount(), 1u);
  EXPECT_EQ((void*)p.document, (void*)&marker);
  // Default handlers accept everything.
  Content c("/F1 12 Tf BT (x) Tj ET 1 0 0 RG /P scn /S sh /X Do 0 0 m W n");
  p.SetIO(&c.io, 0, c.size());
  EXPECT_EQ(p.Parse(0), 0);
  EXPECT_EQ(p.start, c.size());
  // No stream: the lexer cannot be seated on anything; nothing happens.
  DPDF_ContentParser q;
  ASSERT_EQ(q.Init(nullptr, nullptr), 0);
  q.SetIO(nullptr, 0, 0);
  EXPECT_EQ(q.Parse(0), 0);
  EXPECT_EQ(q.start, 0);
}

// Each allocation failing in turn: Init fails with a negative code, or the
// parse stops where the failure struck (Parse reports where it stopped, not
// why): never further than a parse without faults, with a prefix of its
// handler calls, and all of them when it got as far.
TEST(ContentParserLifecycle, AllocationFailuresAreReportedNotCrashes) {
  const std::string text = "q 1 0 0 1 2 3 cm /P1 <</A [1 2]>> BDC 1 2 3 4 5 /P scn (abc) Tj Q";
  Content c(text);
  std::string expect;
  int64_t expectStop = 0;
  {
    Recorder p;
    ParseAll(p, c);
    expect = p.Slots();
    expectStop = p.start;
    ASSERT_FALSE(expect.empty());
  }
  std::unique_ptr<Recorder> p;
  ostrel_test::ExpectCleanAllocationFailures(
      [&] {
        p.reset(new (std::nothrow) Recorder());
        if (!p) return ostrel_code::kOutOfMemory;
        DResult r = p->Init(nullptr, nullptr);
        if (r < 0) return r;
        p->SetIO(&c.io, 0, c.size());
        return p->Parse(0);
      },
      [&](DResult r, uint64_t) {
        if (r >= 0) {
          const std::string got = p->Slots();
          EXPECT_LE(p->start, expectStop);
          EXPECT_EQ(expect.compare(0, got.size(), got), 0) << got;
          if (p->start == expectStop) {
            EXPECT_EQ(got, expect);
          }
        }
        p.reset();
      });
}

// Hostile sizes: the parser's memory follows the content, and depth is
// bounded.
TEST(ContentParserHostile, LongRunsStayBounded) {
  std::string qs;
  for (int i = 0; i < 1000000; ++i) qs += "q ";
  {
    Recorder p;
    Content c(qs);
    ParseAll(p, c);
    EXPECT_EQ(p.GetStateLevel(), ostrel_content_limit::kMaxSavedStates);
    EXPECT_LT(p.start, c.size());  // the q past the limit stopped parsing
  }
  std::string nums;
  for (int i = 0; i < 1000000; ++i) nums += "1 ";
  {
    Recorder p;
    Content c(nums + "0 0 m");
    ParseAll(p, c);
    EXPECT_EQ(p.Slots(), "path");
    EXPECT_EQ(p.operands->count, 0u);
  }
  {
    Recorder p;
    Content c(std::string(200000, '[') + " 0 0 m");
    ParseAll(p, c);
    EXPECT_TRUE(p.calls.empty());
  }
}

}  // namespace

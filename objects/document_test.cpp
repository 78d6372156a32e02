// DPDFDocument: construction, the object table, the trailer, the stored
// stream and the device colour spaces it owns.
#include <gtest/gtest.h>

#include "objects/test_object_builders.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/doc_parser.h"

using namespace testobj;

TEST(PDFDocument, StartsWithTheThreeDeviceSpaces) {
  DPDFDocument doc;
  ASSERT_EQ(doc.colorSpaceCache.count, 3u);
  EXPECT_EQ(doc.colorSpaceCache[0]->type, csDeviceGray);
  EXPECT_EQ(doc.colorSpaceCache[1]->type, csDeviceRGB);
  EXPECT_EQ(doc.colorSpaceCache[2]->type, csDeviceCMYK);
  for (DPDF_ColorSpace* cs : doc.colorSpaceCache) EXPECT_EQ(cs->doc, &doc);
  EXPECT_EQ(doc.progress, &doc.ownProgress);
  EXPECT_EQ(doc.objects.count, 0u);
  EXPECT_EQ(doc.trailer, nullptr);

  // The type code is not the slot number: code 3 (gray) is in slot 0, while codes 1 and 2 match
  // their slots. The other four values must give null instead of indexing the cache.
  struct Case {
    int type;
    DPDF_ColorSpace* expected;
  } cases[] = {{1, doc.colorSpaceCache[1]},
               {2, doc.colorSpaceCache[2]},
               {3, doc.colorSpaceCache[0]},
               {0, nullptr},
               {4, nullptr},
               {9, nullptr},
               {-1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(doc.GetColorSpace((DPDF_ColorSpaceType)c.type), c.expected);
  }
  // A name is turned into a type first and then takes the same path as above, so a name without a
  // device slot, such as Pattern, gives null.
  EXPECT_EQ(doc.GetColorSpace(DPDFString((const unsigned char*)"DeviceGray", 10)),
            doc.colorSpaceCache[0]);
  EXPECT_EQ(doc.GetColorSpace(DPDFString((const unsigned char*)"Pattern", 7)), nullptr);
}

// Fails one allocation per round, the first to the fourth in turn, while the document is built.
// Whichever one fails, the result must be either null or a document that can be inspected and
// deleted.
TEST(PDFDocument, ConstructionSurvivesAllocationFailures) {
  for (uint64_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    MKFailAllocationAt(n);
    DPDFDocument* doc = new (std::nothrow) DPDFDocument();
    MKFailAllocationAt(0);
    if (!doc) continue;
    // A missing device space is a null slot, never a shifted one.
    if (doc->colorSpaceCache.count == 3) {
      for (uint32_t i = 0; i < 3; ++i) {
        if (doc->colorSpaceCache[i]) {
          // Slot 0 expects type 3, and slots 1 and 2 expect their own number.
          EXPECT_EQ(doc->colorSpaceCache[i]->type, (int)(i == 0 ? 3 : i));
        }
      }
    }
    delete doc;
  }
}

TEST(PDFDocument, GetObjectByIndex) {
  MemDoc m;
  DPDFObject* loaded = m.Add(Int(1));
  DPDFObject* pending = m.Add();
  // Marked as not loaded so that the parse flag matters for number 2; a loaded object returns 0
  // whatever the flag.
  pending->loadState = DPDFObject::lsNotLoaded;
  DPDFObject* none = nullptr;
  m.doc.objects.Append(none);  // an empty slot (number 3)
  DocParser parser;
  struct Case {
    const char* name;
    uint32_t number;
    int parse;
    bool withParser;
    DResult result;
    DPDFObject* out;
  } cases[] = {
      {"number 0", 0, 0, false, ostrel_code::kInvalidObjectNumber, nullptr},
      {"beyond the table", 4, 0, false, ostrel_code::kInvalidObjectNumber, nullptr},
      {"empty slot", 3, 0, false, ostrel_code::kMissingItem, nullptr},
      {"loaded", 1, 1, false, 0, loaded},
      {"not loaded, no parse", 2, 0, false, 0, pending},
      {"not loaded, no reader", 2, 1, false, ostrel_code::kBadArgument, pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.doc.parser = c.withParser ? &parser : nullptr;
    DPDFObject* sentinel = (DPDFObject*)&m;  // to see "out unchanged"
    DPDFObject* out = sentinel;
    EXPECT_EQ(m.doc.GetObjectByIndex(out, c.number, c.parse), c.result);
    // An invalid number returns before out is assigned, so the sentinel must survive. The other
    // rows assign out first: the empty slot hands back null, and the row without a reader hands
    // back the object along with its error.
    if (c.result == ostrel_code::kInvalidObjectNumber) {
      EXPECT_EQ(out, sentinel);
    } else {
      EXPECT_EQ(out, c.out);
    }
  }
  // Through a reader (one without a source): its failure.
  m.doc.parser = &parser;
  DPDFObject* out = nullptr;
  DResult r = m.doc.GetObjectByIndex(out, 2, 1);
  EXPECT_EQ(out, pending);
  EXPECT_LT(r, 0);
  // kBadArgument is the answer when there is no reader at all, so a different code tells the two
  // failures apart.
  EXPECT_NE(r, ostrel_code::kBadArgument);
  EXPECT_EQ(m.doc.ResolveAllRawObjects(), 1);  // the failing object does not matter
  // parser is declared after m and so is destroyed before it; the document must not be left
  // pointing at it.
  m.doc.parser = nullptr;                      // the failing object does not matter
}

TEST(PDFDocument, AddAndCreateObjects) {
  DPDFDocument doc;
  EXPECT_EQ(doc.AddObject(nullptr), ostrel_code::kBadArgument);
  DPDFObject* o = new DPDFObject();
  o->number = 17;
  ASSERT_EQ(doc.AddObject(o), 0);
  EXPECT_EQ(o->doc, &doc);
  EXPECT_EQ(o->number, 17u);  // found by pointer until written
  DPDFObject* fresh = nullptr;
  ASSERT_EQ(doc.CreateNewObject(fresh), 0);
  EXPECT_EQ(fresh->loadState, DPDFObject::lsLoaded);
  EXPECT_EQ(fresh->number, 0u);
  EXPECT_EQ(fresh->doc, &doc);
  EXPECT_EQ(doc.objects.count, 2u);

  MKFailAllocationAt(1);
  // Starts out non-null to show that a failed call clears it.
  DPDFObject* failed = o;
  EXPECT_EQ(doc.CreateNewObject(failed), ostrel_code::kOutOfMemory);
  MKFailAllocationAt(0);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(doc.objects.count, 2u);
  // The document's destructor releases the table but deletes no object in it, so the test has to
  // destroy them itself.
  MemDoc::DestroyObjects(&doc);
}

TEST(PDFDocument, AddToTrailerKeepsTheFirstValueOfEachKey) {
  DPDFDocument doc;
  EXPECT_EQ(doc.AddToTrailer(nullptr), ostrel_code::kBadArgument);
  DPDFVariant* newest = Dict({{"Root", Int(1)}, {"Size", Int(10)}});
  // Only Info is new here: Root stays 1 and Size stays 10, which makes three keys.
  DPDFVariant* older = Dict({{"Root", Int(99)}, {"Info", Int(5)}, {"Size", Int(3)}});
  ASSERT_EQ(doc.AddToTrailer(newest->dictValue), 0);
  ASSERT_NE(doc.trailer, nullptr);
  EXPECT_NE(doc.trailer, newest->dictValue);
  ASSERT_EQ(doc.AddToTrailer(older->dictValue), 0);
  EXPECT_EQ(doc.trailer->GetCount(), 3u);
  EXPECT_EQ(doc.trailer->Get("Root")->intValue, 1);
  EXPECT_EQ(doc.trailer->Get("Size")->intValue, 10);
  EXPECT_EQ(doc.trailer->Get("Info")->intValue, 5);

  // A failing merge leaves the trailer as it was.
  DPDFVariant* more = Dict({{"ID", Arr({Str("a"), Str("b")})}, {"Prev", Int(4)}});
  // Moves the failure one allocation later each round until the merge gets through. The same
  // dictionary can be retried because a failed round must leave the three keys alone; the cap of
  // 100 ends a loop that never succeeds.
  for (uint64_t n = 1;; ++n) {
    MKFailAllocationAt(n);
    DResult r = doc.AddToTrailer(more->dictValue);
    MKFailAllocationAt(0);
    if (r >= 0) break;
    EXPECT_TRUE(r == ostrel_code::kOutOfMemory || (uint32_t)r >> 16 == 0x83F4u);
    EXPECT_EQ(doc.trailer->GetCount(), 3u);
    ASSERT_LT(n, 100u);
  }
  EXPECT_EQ(doc.trailer->GetCount(), 5u);
  delete newest;
  delete older;
  delete more;
}

TEST(PDFDocument, StoreDocIOOwnsTheStream) {
  DPDFDocument doc;
  auto* first = new DSizedMemoryBlock();
  doc.StoreDocIO(first);
  doc.StoreDocIO(first);  // the same one again: kept, not destroyed
  EXPECT_EQ(doc.docIO, first);
  doc.StoreDocIO(new DSizedMemoryBlock());  // the first is destroyed (leak check)
  EXPECT_NE(doc.docIO, nullptr);
}

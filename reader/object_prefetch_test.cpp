// Objects read ahead on other threads must load exactly as they load on
// the document's thread alone, broken ones included: each file is opened
// twice from disk, every object asked for ahead in one of them, and every
// object's loaded form compared.
#include "reader/object_prefetch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/d_thread_pool.h"
#include "platform/runtime/test_corpus.h"
#include "objects/test_object_builders.h"
#include "reader/doc_parser.h"
#include "reader/reader_limits.h"
#include "reader/test_pdf_builder.h"
#include "reader/xref_repair.h"
#include "streams/dpdf_stream.h"

namespace {

using pdftest::PdfBuilder;

// Puts a load's result code, state, value and stream source range into one string, so a single
// comparison covers failures too. References print by object number (R4 for object 4), never as
// pointers, which lets objects of two separate documents compare equal.
std::string Dump(DPDFObject* o, DResult r) {
  std::string s = "r=" + std::to_string(r);
  if (!o) return s + " none";
  s += " state=" + std::to_string((int)o->loadState) + " " + testobj::Text(&o->value);
  if (o->stream) {
    s += " stream@" + std::to_string(o->stream->srcOffset) + "+" +
         std::to_string(o->stream->srcLength);
  }
  return s;
}

// A document read from a file, as the tool reads one.
struct FromFile {
  // Members are destroyed in reverse order: the parser goes before the report, document and stream
  // it was given pointers to. Keep it declared after them.
  DFileStream io;
  DPDFDocument doc;
  XRefRepair report;
  DocParser parser;
  DResult result;
  FromFile(const std::string& path, bool repair) {
    result = io.OpenRead(path.c_str());
    // The report has to be attached before ParseDocument runs. When the open fails, parsing is
    // skipped and result keeps the open's error.
    if (repair) parser.repair = &report;
    if (result >= 0) result = parser.ParseDocument(&io, &doc, 0);
  }
};

// Every reference's object in the order a depth-first walk meets them.
void RefsInOrder(const DPDFVariant* v, std::vector<DPDFObject*>& out) {
  // A reference is recorded but not followed, so cycles such as a page's /Parent and the tree's
  // /Kids cannot recurse.
  if (v->type == vtReference) out.push_back(v->objectValue);
  if (v->type == vtArray) {
    for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i) {
      if (const DPDFVariant* e = v->arrayValue->Get(i)) RefsInOrder(e, out);
    }
  }
  if (v->type == vtDictionary) {
    for (uint32_t i = 0; i < v->dictValue->GetCount(); ++i) {
      if (const DPDFVariant* e = v->dictValue->entries[i]->value) RefsInOrder(e, out);
    }
  }
}

struct Case {
  const char* name;
  std::string (*make)();
  uint32_t minTaken;  // objects that must come from the tasks
};

// 84 objects in use: 1 to 4, then 40 pages at the even numbers 10 to 88, each with its content
// stream at the odd number after it (page i = 3 is object 16, its content 17).
std::string Pages() {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (uint32_t i = 0; i < 40; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.Obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count 40 /Resources 3 0 R >>");
  // AReplacedValueHasNoListOfReferences counts on this object: of its three references only 4 and
  // 6 lead to a slot, in that order. Changing the keys here changes what that test must expect.
  b.Obj(3, "<< /Font << /F1 4 0 R >> /ProcSet [/PDF /Text] /Missing 999 0 R /Free 6 0 R >>");
  b.Obj(4,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [1 2.5 -3 (s) <414243>] >>");
  b.Free(6);
  for (uint32_t i = 0; i < 40; ++i) {
    b.Obj(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(11 + 2 * i) + " 0 R /Deep [[[[<< /A [1 2 3] >>]]]] >>");
    b.Stream(11 + 2 * i, "", "BT /F1 12 Tf (page " + std::to_string(i) + ") Tj ET");
  }
  b.Table("/Root 1 0 R");
  return b.text;
}

// Covers what a task cannot settle by a plain read: a /Length that is too short (8), a /Length
// held by another object (12 takes it from 9, and "fourteen bytes" is 14 bytes long), and an array
// and dictionary that never close (13).
std::string BrokenTopLevel() {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /A [5 0 R 7 0 R 8 0 R 9 0 R 12 0 R] >>");
  b.Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Obj(5, "(five)");
  b.Obj(6, "(six)");
  b.Raw("junk junk junk\n");
  b.Obj(7, "(seven)");
  b.Stream(8, " /Length 3", "a stream longer than its length says");
  b.Obj(9, "14");
  b.Stream(12, " /Length 9 0 R", "fourteen bytes");
  b.Obj(13, "<< /Unterminated [1 2");
  b.Table("/Root 1 0 R");
  // Each patch swaps the seven bytes of a header such as "5 0 obj" for seven others, so no later
  // byte moves and the offsets already written in the table still hold.
  std::string s = b.text;
  // Object 5's entry leads to a header of object 6, 7's to no header.
  s.replace((size_t)b.Offset(5), 7, "6 0 obj");
  s.replace((size_t)b.Offset(7), 7, "junk!!!");
  return s;
}

// Stream 20 mixes sound objects with an unterminated one (4) and a reference past the table
// (4000). Object 7 in stream 21 refers to itself, and the catalog refers to stream 21 directly.
std::string ObjectStreams() {
  PdfBuilder b("%PDF-1.5\n");
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /S [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 21 0 R] >>");
  b.ObjStm(20,
           {{2, "<< /Type /Pages /Kids [] /Count 0 >>"},
            {3, "[1 0 R 4 0 R (three) /N 2.5]"},
            {4, "<< /Broken [1 2"},
            {5, "<< /Next 6 0 R /Beyond 4000 0 R >>"}},
           "", true);
  b.ObjStm(21, {{6, "(plain stream)"}, {7, "7 0 R"}});
  b.ObjStm(22, {{8, "(eight)"}}, "", true);
  b.XrefStream(30, " /Root 1 0 R");
  return b.text;
}

// The last number is a lower bound on Taken. Without it the comparison would also pass if every
// load fell back to the ordinary read.
const Case kCases[] = {
    {"pages", Pages, 80},
    {"broken top-level objects", BrokenTopLevel, 4},
    {"object streams", ObjectStreams, 4},
};

// Runs three passes over each file, with repair off and on: first loads compared against the plain
// document, reference lists against a walk of the values, then loads repeated after LetGo.
TEST(ObjectPrefetch, ObjectsLoadAsTheyLoadOnOneThread) {
  ostrel_test::TempDir dir("ostrel-prefetch");
  ASSERT_TRUE(dir.ok());
  for (const Case& c : kCases) {
    for (bool repair : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (repair ? ", repair on" : ""));
      std::string path = dir.File("in.pdf");
      // The temporary stream is closed at the end of this statement, so the file is complete on
      // disk before the next line opens it twice.
      std::ofstream(path, std::ios::binary) << c.make();
      FromFile plain(path, repair), ahead(path, repair);
      ASSERT_GE(plain.result, 0);
      ASSERT_GE(ahead.result, 0);
      ASSERT_EQ(plain.doc.objects.count, ahead.doc.objects.count);
      // The pool is declared before the prefetch so that it outlives it: the prefetch's destructor
      // waits for tasks running on the pool.
      DThreadPool pool(4);
      ObjectPrefetch prefetch(ahead.parser, pool);
      ASSERT_TRUE(prefetch.Enabled());
      // Index 0 is skipped, as object number 0 heads the free list of a PDF's table and names no
      // object.
      for (uint32_t n = 1; n < ahead.doc.objects.count; ++n) prefetch.Ask(ahead.doc.objects[n]);
      // Hands over the last batch, which may not be full enough to have gone to the pool by
      // itself.
      prefetch.Flush();
      std::vector<std::string> loaded(plain.doc.objects.count);
      for (uint32_t n = 1; n < plain.doc.objects.count; ++n) {
        SCOPED_TRACE(n);
        DPDFObject *a = nullptr, *b = nullptr;
        DResult ra = plain.doc.GetObjectByIndex(a, n, 1);
        DResult rb = ahead.doc.GetObjectByIndex(b, n, 1);
        // Kept for the last pass, which compares the reloaded objects with what the plain document
        // gave.
        loaded[n] = Dump(a, ra);
        EXPECT_EQ(loaded[n], Dump(b, rb));
      }
      EXPECT_GE(prefetch.Taken(), c.minTaken);
      // The tasks' lists of references are what a walk of the value finds.
      uint32_t listed = 0;
      for (uint32_t n = 1; n < ahead.doc.objects.count; ++n) {
        SCOPED_TRACE(n);
        DPDFObject* b = ahead.doc.objects[n];
        DPDFObject* const* targets = nullptr;
        uint32_t count = 0;
        // Streams, scalars and objects loaded the ordinary way have no list and are passed over;
        // the count in listed then shows that the loop compared something.
        if (!prefetch.ReferencesOf(b, targets, count)) continue;
        ++listed;
        EXPECT_EQ(b->stream, nullptr);
        std::vector<DPDFObject*> walk;
        RefsInOrder(&b->value, walk);
        EXPECT_EQ(std::vector<DPDFObject*>(targets, targets + count), walk);
      }
      EXPECT_GT(listed, 0u);
      // Let go of (values freed on the pool), they load again as before,
      // and their lists are gone with the values.
      for (uint32_t n = 1; n < ahead.doc.objects.count; ++n) {
        DPDFObject* b = ahead.doc.objects[n];
        prefetch.LetGo(b);
        // LetGo is called on every object, whether or not its load succeeded, so the check is only
        // that none remains loaded.
        EXPECT_NE(b->loadState, DPDFObject::lsLoaded);
        DPDFObject* const* targets = nullptr;
        uint32_t count = 0;
        EXPECT_FALSE(prefetch.ReferencesOf(b, targets, count));
      }
      for (uint32_t n = 1; n < ahead.doc.objects.count; ++n) {
        SCOPED_TRACE(n);
        DPDFObject* b = nullptr;
        // Nothing has been asked for again since the values were let go, so an object already
        // taken is read from the file anew.
        DResult rb = ahead.doc.GetObjectByIndex(b, n, 1);
        EXPECT_EQ(loaded[n], Dump(b, rb));
      }
    }
  }
}

TEST(ObjectPrefetch, OffForWhatItCannotReadAlone) {
  // Bytes in memory may move; an encrypted file needs the document's keys.
  std::string pdf = Pages();
  pdftest::Opened memory(pdf);
  ASSERT_GE(memory.result, 0);
  DThreadPool pool(2);
  ObjectPrefetch prefetch(memory.parser, pool);
  EXPECT_FALSE(prefetch.Enabled());
  // The parser is left without a prefetch, so its loads do not consult this one.
  EXPECT_EQ(memory.parser.prefetch, nullptr);
  prefetch.Ask(memory.doc.objects[2]);
  EXPECT_NE(memory.Get(2), nullptr);
  EXPECT_EQ(prefetch.Taken(), 0u);
}

TEST(ObjectPrefetch, AReplacedValueHasNoListOfReferences) {
  ostrel_test::TempDir dir("ostrel-prefetch");
  ASSERT_TRUE(dir.ok());
  std::string path = dir.File("in.pdf");
  std::ofstream(path, std::ios::binary) << Pages();
  FromFile f(path, false);
  ASSERT_GE(f.result, 0);
  DThreadPool pool(2);
  ObjectPrefetch prefetch(f.parser, pool);
  prefetch.Ask(f.doc.objects[3]);
  prefetch.Flush();
  DPDFObject* o = nullptr;
  // The list comes with the value: ReferencesOf has an answer only once the load has taken what
  // the task read.
  ASSERT_GE(f.doc.GetObjectByIndex(o, 3, 1), 0);
  DPDFObject* const* targets = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(prefetch.ReferencesOf(o, targets, count));
  // /F1 and /Free (a free slot of the table); /Missing names no slot and
  // reads as null.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(targets[0], f.doc.objects[4]);
  EXPECT_EQ(targets[1], f.doc.objects[6]);
  // The slot remembers the container its list was found in (refsOf). The new dictionary is another
  // container, so the old list no longer applies.
  testobj::MemDoc::SetValue(o, testobj::Dict({{"Other", testobj::Int(1)}}));
  EXPECT_FALSE(prefetch.ReferencesOf(o, targets, count));
}

// More objects than the window are asked for at once: those past it wait
// in line and are read ahead as the ones before them are taken.
TEST(ObjectPrefetch, ObjectsPastTheWindowWaitTheirTurn) {
  // Twice the window plus 100, so objects are still waiting in line after a whole window has been
  // taken.
  const uint32_t count = ostrel_limit::kPrefetchObjectsInFlight * 2 + 100;
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // Each array starts with its own index, so a value handed to the wrong object shows up in the
  // text comparison below.
  for (uint32_t i = 0; i < count; ++i) b.Obj(3 + i, "[" + std::to_string(i) + " 1 0 R]");
  b.Table("/Root 1 0 R");
  ostrel_test::TempDir dir("ostrel-prefetch");
  ASSERT_TRUE(dir.ok());
  std::string path = dir.File("in.pdf");
  std::ofstream(path, std::ios::binary) << b.text;
  FromFile f(path, false);
  ASSERT_GE(f.result, 0);
  DThreadPool pool(4);
  ObjectPrefetch prefetch(f.parser, pool);
  for (uint32_t i = 0; i < count; ++i) prefetch.Ask(f.doc.objects[3 + i]);
  for (uint32_t i = 0; i < count; ++i) {
    // Taking an object makes room but starts nothing, so Flush runs at i = 0 and again after each
    // task's worth of loads to move the line on.
    if (i % ostrel_limit::kPrefetchObjectsPerTask == 0) prefetch.Flush();
    DPDFObject* o = nullptr;
    ASSERT_GE(f.doc.GetObjectByIndex(o, 3 + i, 1), 0);
    ASSERT_EQ(testobj::Text(&o->value), "[" + std::to_string(i) + " R1]");
  }
  // An exact count: not one object may have fallen back to the ordinary read.
  EXPECT_EQ(prefetch.Taken(), count);
}

TEST(ObjectPrefetch, UntakenWorkIsDroppedWithThePrefetch) {
  ostrel_test::TempDir dir("ostrel-prefetch");
  ASSERT_TRUE(dir.ok());
  std::string path = dir.File("in.pdf");
  std::ofstream(path, std::ios::binary) << ObjectStreams();
  FromFile f(path, false);
  ASSERT_GE(f.result, 0);
  DThreadPool pool(3);
  {
    // The inner scope ends the prefetch with nothing flushed or taken, while the document and pool
    // live on.
    ObjectPrefetch prefetch(f.parser, pool);
    for (uint32_t n = 1; n < f.doc.objects.count; ++n) prefetch.Ask(f.doc.objects[n]);
    EXPECT_EQ(f.parser.prefetch, &prefetch);
  }
  // The destructor must clear this pointer, or the load below would reach a destroyed prefetch.
  EXPECT_EQ(f.parser.prefetch, nullptr);
  // Loads go the ordinary way again.
  DPDFObject* o = nullptr;
  EXPECT_GE(f.doc.GetObjectByIndex(o, 3, 1), 0);
  // Object 3 comes from object stream 20, beside the unterminated object 4. Reals print with six
  // decimals, so 2.5 appears as 2.500000.
  EXPECT_EQ(Dump(o, 0), "r=0 state=" + std::to_string((int)DPDFObject::lsLoaded) +
                            " [R1 R4 (three) /N 2.500000]");
}

}  // namespace

// Stream objects as files from the wild give them: Flate data without its
// end in cross-reference and content streams, /Filter and /DecodeParms
// that are null or indirect, and every failure while a stream's filters
// are loaded reaching the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/codec/flate_codec.h"
#include "platform/codec/test_codec_util.h"
#include "reader/test_pdf_builder.h"

using namespace std::string_literals;
using pdftest::Decoded;
using pdftest::Opened;
using pdftest::PdfBuilder;

namespace {

// The cross-reference stream at `at` (as the builder wrote it, the last
// object of the file) put under Flate with predictor 12: each row gets
// the tag 0, then `deflate` packs the rows. Its offset stays.
std::string FlateXref(std::string text, int64_t at, uint32_t columns,
                      std::string (*deflate)(const std::string&)) {
  size_t length = text.find("/Length ", (size_t)at);
  size_t close = text.find(">>\nstream\n", length);
  size_t data = close + 10;
  size_t end = text.rfind("\nendstream");
  std::string rows;
  for (size_t i = data; i + columns <= end; i += columns) rows += '\0' + text.substr(i, columns);
  std::string z = deflate(rows);
  text.replace(data, end - data, z);
  text.replace(length, close - length,
               "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns " +
                   std::to_string(columns) + " >> /Length " + std::to_string(z.size()));
  return text;
}

const std::string kContent = "0 0 1 rg 0 0 10 10 re f";

// A page with a content stream (object 5, Flate as `content` encodes it)
// and object 4 "(old)", then an update that makes object 4 "(new)" in a
// cross-reference stream packed by `xref`.
std::string UpdatedFile(std::string (*xref)(const std::string&), const std::string& content) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 5 0 R >>")
      .Obj(4, "(old)")
      .Stream(5, "/Filter /FlateDecode", content);
  b.Table("/Root 1 0 R");
  b.Obj(4, "(new)");
  int64_t at = b.XrefStream(6, "/Root 1 0 R");
  return FlateXref(b.text, at, 7, xref);
}

std::string StringOf(Opened& o, uint32_t n, DResult& r) {
  DPDFObject* obj = o.Get(n, &r);
  if (!obj) return "<none>";
  return obj->value.type == vtString ? pdftest::Bytes(obj->value.stringValue) : "<not a string>";
}

std::string Damaged(const std::string&) { return "\x78\x01\x07\xAB\xAB\xAB"s; }

}  // namespace

TEST(StreamReading, FlateWithoutItsEndInXrefAndContentStreams) {
  struct Case {
    const char* what;
    std::string (*xref)(const std::string&);
    std::string content;
    DResult open;
    DResult contentResult;
  } cases[] = {
      {"both without their end", teststream::UnfinishedDeflate,
       teststream::UnfinishedDeflate(kContent), 0, codec_code::kInflateIncomplete},
      {"both whole", teststream::Deflate, teststream::Deflate(kContent), 0, 0},
      // Damage of the same shape is still a failure, never an older revision.
      {"a damaged cross-reference stream", Damaged, teststream::Deflate(kContent),
       codec_code::kCorruptData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = UpdatedFile(c.xref, c.content);
    if (c.open == 0) {
      std::string name = std::string("stream-reading-") + c.what;
      std::replace(name.begin(), name.end(), ' ', '-');
      codec_test::KeepSeed("fuzz_reader", name, codec_test::ToBytes(file));
    }
    Opened o(file);
    EXPECT_EQ(o.result, c.open);
    if (c.open < 0) continue;
    DResult r = 0;
    EXPECT_EQ(StringOf(o, 4, r), "new");
    DResult cr = 0;
    EXPECT_EQ(Decoded(o.Get(5), &cr), kContent);
    EXPECT_EQ(cr, c.contentResult);
  }
}

TEST(StreamReading, NullAndIndirectFilterValues) {
  const std::string data = "0 0 1 rg";
  const std::string flated = teststream::Deflate(data);
  // Rows of a tag and four bytes under predictor 12.
  const std::string rows = teststream::Deflate("\x02\x01\x01\x01\x01\x02\x01\x01\x01\x01"s);
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .Obj(3, "/FlateDecode")
      .Obj(4, "[/FlateDecode]")
      .Obj(5, "<< /Predictor 12 /Columns 4 >>")
      .Obj(6, "7")
      .Stream(10, "/Filter null", data)
      .Stream(11, "/Filter 3 0 R", flated)
      .Stream(12, "/Filter 4 0 R /DecodeParms [5 0 R]", rows)
      .Stream(13, "/Filter /FlateDecode /DecodeParms null /DP 5 0 R", rows)
      .Free(9)
      .Stream(14, "/Filter 9 0 R", data)
      .Stream(15, "/Filter [3 0 R] /DecodeParms [null]", flated)
      .Stream(16, "/Filter 6 0 R", flated);
  b.Table("/Root 1 0 R");
  codec_test::KeepSeed("fuzz_reader", "stream-reading-filter-values", codec_test::ToBytes(b.text));
  Opened o(b.text);
  ASSERT_EQ(o.result, 0);
  const std::string undone("\x01\x01\x01\x01\x02\x02\x02\x02", 8);
  struct Case {
    uint32_t object;
    std::string want;
  } cases[] = {{10, data}, {11, data}, {12, undone}, {13, undone}, {14, data}, {15, data}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    DResult r = 0;
    EXPECT_EQ(Decoded(o.Get(c.object), &r), c.want);
    EXPECT_EQ(r, 0);
  }
  // A Filter that leads to an integer is no chain: the object fails.
  DResult r = 0;
  EXPECT_EQ(o.Get(16, &r), nullptr);
  EXPECT_EQ(r, ostrel_code::kInvalidObjectStructure);
}

// Out of memory while an update's cross-reference stream gets its filters
// was lost: the stream kept no chain and, still marked encrypted, failed
// as "No password set", or without a failure was read as plain rows, so
// the update could be dropped and object 4 read "old". Now every run
// reads "new" or fails for want of memory.
TEST(StreamReading, AllocationFailureLoadingFiltersReachesTheCaller) {
  const std::string file =
      UpdatedFile(teststream::UnfinishedDeflate, teststream::Deflate(kContent));
  std::set<DResult> failures;
  codec_test::ExpectCleanAllocationFailures(
      [&] {
        Opened o(file);
        codec_test::Outcome out{o.result, {}};
        if (out.result >= 0) {
          std::string v = StringOf(o, 4, out.result);
          out.out.assign(v.begin(), v.end());
        }
        if (out.result < 0) failures.insert(out.result);
        return out;
      },
      codec_test::ToBytes("new"));
  for (DResult f : failures) {
    EXPECT_TRUE(f == ostrel_code::kOutOfMemory || f == ostrel_code::kRtOutOfMemory)
        << std::hex << f;
  }
}

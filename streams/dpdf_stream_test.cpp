// Where a stream's data lives and the operations that replace, append,
// revert and copy it.
#include <gtest/gtest.h>

#include "platform/runtime/d_file_stream.h"
#include "streams/test_stream_builders.h"

using namespace testobj;
using teststream::CurrentBytes;
using teststream::StreamDoc;
namespace ts = teststream;

namespace {

// Fl is the short form of FlateDecode; FTfromString maps both to ftFlate. With no DecodeParms the
// chain entry keeps its defaults.
DPDFStream* FlateStream(StreamDoc& sd, const std::string& plain) {
  return sd.AddStream(Dict({{"Filter", Name("Fl")}}), ts::Deflate(plain))->stream;
}

}  // namespace

// The digits are not valid Flate data, which does not matter because nothing decodes them; the
// test is about where they are. The null storage pointer says that they are still read from the
// source.
TEST(StreamData, ReadStreamPointsIntoItsSource) {
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("Fl")}}), "0123456789")->stream;
  DSIO* io;
  int64_t offset, length;
  DPDFDocument::pdfStorage* st;
  s->GetCurIO(io, offset, length, st);
  EXPECT_EQ(io, s->srcIO);
  EXPECT_EQ(offset, (int64_t)std::strlen(StreamDoc::kBefore));
  EXPECT_EQ(length, 10);
  EXPECT_EQ(st, nullptr);
  EXPECT_EQ(s->GetCurLength(), 10);
  EXPECT_EQ(s->state, DPDFStream::dsEncoded);
  EXPECT_EQ(s->flags, (uint32_t)DPDFStream::dfSource);
}

// The steps share one stream, so a step starts from the length the previous one left. The write at
// 0 discards the file's bytes and both chains; after that a position below the current length is
// refused and the length stays. Position 25 with length 20 gives 25 + 2 = 27.
TEST(StreamData, WritesGoAtTheEndOrBeyondNeverOver) {
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({{"Filter", Name("Fl")}}), "file data")->stream;
  struct Step {
    int64_t position;
    std::string bytes;
    DResult result;
    int64_t lengthAfter;
  } steps[] = {
      {0, "ABCDEFGHIJ", 0, 10},  // the file's bytes are not part of the result
      {10, "KLMNOPQRST", 0, 20},
      {5, "xxxxx", ostrel_code::kInvalidStreamOffset, 20},
      {-1, "x", ostrel_code::kInvalidStreamOffset, 20},
      {25, "YZ", 0, 27},  // a gap is allowed
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.position);
    EXPECT_EQ(s->WriteUncompressed(st.bytes.data(), (uint32_t)st.bytes.size(), st.position),
              st.result);
    EXPECT_EQ(s->GetCurLength(), st.lengthAfter);
    EXPECT_EQ(s->workingChain.count + s->srcChain.count, 0u);
    EXPECT_EQ(s->state, DPDFStream::dsPlain);
    EXPECT_EQ(s->flags, (uint32_t)DPDFStream::dfChanged);
  }
  std::string now = CurrentBytes(s);
  EXPECT_EQ(now.substr(0, 20), "ABCDEFGHIJKLMNOPQRST");
  // Bytes 20 to 24 are the gap; nothing is asserted about their content.
  EXPECT_EQ(now.substr(25), "YZ");
  EXPECT_EQ(s->RevertToOriginal(), ostrel_code::kMissingItem);
}

// The source is 15 bytes long, with hello at 2 to 6 and a space and world at 7 to 12. The last
// range would end at 10 + 50 = 60, so it must fail and leave the target's bytes as they were.
TEST(StreamData, AppendTakesARangeOfAnotherStream) {
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({}), "file data")->stream;
  auto other = ts::Block("..hello world..");
  ASSERT_EQ(s->AppendDataFrom(other.get(), 2, 5), 0);
  ASSERT_EQ(s->AppendDataFrom(other.get(), 7, 6), 0);
  EXPECT_EQ(CurrentBytes(s), "hello world");
  EXPECT_LT(s->AppendDataFrom(other.get(), 10, 50), 0);  // past the source's end
  EXPECT_EQ(CurrentBytes(s), "hello world");
  EXPECT_EQ(s->AppendDataFrom(nullptr, 0, 1), ostrel_code::kBadArgument);
}

TEST(StreamData, GrowingPlainDataMovesToATemporaryFile) {
  StreamDoc sd;
  DPDFStream* s = sd.AddStream(Dict({}), "")->stream;
  std::string chunk(100000, 'a');
  std::string all;
  for (int i = 0; i < 3; ++i) {
    chunk[0] = (char)('0' + i);
    ASSERT_EQ(s->WriteUncompressed(chunk.data(), (uint32_t)chunk.size(), s->GetCurLength()), 0);
    all += chunk;
  }
  EXPECT_EQ(s->storage.kind, DPDFDocument::skTempFile);
  // Comparing inside EXPECT_TRUE keeps 300000 bytes out of the failure message.
  EXPECT_TRUE(CurrentBytes(s) == all);
}

TEST(StreamData, RevertBringsBackTheSourceAfterADecode) {
  const std::string plain(3000, 'p');
  StreamDoc sd;
  DPDFStream* s = FlateStream(sd, plain);
  const std::string raw = CurrentBytes(s);
  ASSERT_EQ(s->Decode(), 0);
  // Shows that decoding did move the data into storage, so the null check after the revert means
  // something.
  ASSERT_NE(s->storage.io, nullptr);
  ASSERT_EQ(s->RevertToOriginal(), 0);
  EXPECT_EQ(s->storage.io, nullptr);
  EXPECT_EQ(CurrentBytes(s), raw);
  ASSERT_EQ(s->workingChain.count, 1u);
  EXPECT_EQ(s->workingChain[0].type, ftFlate);
  EXPECT_EQ(s->state, DPDFStream::dsEncoded);
  EXPECT_EQ(s->flags, (uint32_t)DPDFStream::dfSource);
  ASSERT_EQ(s->Decode(), 0);  // from the file again
  EXPECT_EQ(CurrentBytes(s), plain);
}

// A new DPDFStream starts as dsEncrypted. Writing and appending are refused in that state with
// kNoPasswordSet, while SetUncompressedIO replaces the content and goes straight to dsPlain.
TEST(StreamData, FreshStreamIsEncryptedWithoutKey) {
  StreamDoc sd;
  DPDFStream s;
  s.doc = &sd.doc;
  EXPECT_EQ(s.state, DPDFStream::dsEncrypted);
  EXPECT_EQ(s.WriteUncompressed("x", 1, 0), ostrel_code::kNoPasswordSet);
  auto src = ts::Block("abc");
  EXPECT_EQ(s.AppendDataFrom(src.get(), 0, 3), ostrel_code::kNoPasswordSet);
  // Installing a block decrypts nothing.
  DPDFDocument::pdfStorage block;
  ASSERT_EQ(sd.doc.AllocStorage(block, 3, nullptr, DPDFDocument::asDocDefault), 0);
  block.io->Write("xyz", 3);
  block.length = 3;
  ASSERT_EQ(s.SetUncompressedIO(block), 0);
  EXPECT_EQ(s.state, DPDFStream::dsPlain);
  EXPECT_EQ(CurrentBytes(&s), "xyz");
  EXPECT_EQ(s.flags, (uint32_t)DPDFStream::dfChanged);

  DPDFStream orphan;
  EXPECT_EQ(orphan.SetUncompressedIO(block), ostrel_code::kMissingItem);
}

// The payload is hex for ABC with > as its end mark, behind a Crypt filter named Identity. The
// copy has to take over the raw bytes and the chain unchanged, so that it decodes on its own: 41
// 42 43 becomes ABC.
TEST(StreamData, CopyReplacesTheTargetsStreamAndCannotRevert) {
  StreamDoc sd;
  DPDFStream* s =
      sd.AddStream(Dict({{"Filter", Arr({Name("Crypt"), Name("AHx")})},
                         {"DecodeParms", Arr({Dict({{"Name", Name("Identity")}}), Null()})}}),
                   "414243>")
          ->stream;
  DPDFObject* target = sd.AddStream(Dict({}), "old");
  ASSERT_EQ(s->MakeCopyTo(target), 0);
  DPDFStream* copy = target->stream;
  EXPECT_EQ(CurrentBytes(copy), "414243>");
  EXPECT_NE(copy->storage.io, s->srcIO);
  ASSERT_EQ(copy->workingChain.count, 2u);
  ASSERT_NE(copy->workingChain[0].crypt.Name, nullptr);
  // A chain entry owns its Name, as ReadCrypt shows by deleting the old one; a shared pointer
  // would end up deleted twice.
  EXPECT_NE(copy->workingChain[0].crypt.Name, s->workingChain[0].crypt.Name);  // its own copy
  EXPECT_EQ(copy->srcChain.count, 0u);
  EXPECT_EQ(copy->flags, (uint32_t)DPDFStream::dfChanged);
  EXPECT_EQ(copy->state, DPDFStream::dsEncoded);
  EXPECT_EQ(copy->dict, target->GetDict());
  EXPECT_EQ(target->loadState, DPDFObject::lsLoaded);
  EXPECT_EQ(copy->RevertToOriginal(), ostrel_code::kMissingItem);
  ASSERT_EQ(copy->Decode(), 0);
  EXPECT_EQ(CurrentBytes(copy), "ABC");
  EXPECT_EQ(CurrentBytes(s), "414243>");  // the original is untouched

  DPDFObject loose;
  EXPECT_EQ(s->MakeCopyTo(nullptr), ostrel_code::kMissingItem);
  EXPECT_EQ(s->MakeCopyTo(&loose), ostrel_code::kMissingItem);
  DPDFObject* own = sd.AddStream(Dict({}), "x");
  EXPECT_EQ(own->stream->MakeCopyTo(own), ostrel_code::kBadArgument);
}

// Makes two copies through one spool in each case. A working spool becomes the copies' srcIO,
// whether the data came from the source range or from a block. With a spool that refuses writes
// MakeCopyTo still succeeds, and the bytes land in storage.
TEST(StreamData, SpooledCopiesReadTheirBytesFromTheSpool) {
  const std::string plain = "spooled bytes";
  const std::string encoded = ts::Deflate(plain);
  DFileStream closed;  // every write fails: the copy falls back to a block
  const struct {
    const char* what;
    bool decodeFirst;  // the data is a block of plain bytes, not the source range
    bool refusingSpool;
  } cases[] = {
      {"data in its source range", false, false},
      {"data in a block", true, false},
      {"a spool that takes nothing", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDoc sd;
    auto memory = ts::Block("already there");
    // With the position at the start, a copy written there rather than at dataEnd would overwrite
    // these 13 bytes.
    memory->Seek(dsioFromStart, 0);
    DSIO* spool = c.refusingSpool ? (DSIO*)&closed : memory.get();
    const int64_t before = spool->dataEnd;
    DPDFStream* s = FlateStream(sd, plain);
    if (c.decodeFirst) {
      ASSERT_EQ(s->Decode(), 0);
    }
    const std::string bytes = CurrentBytes(s);
    DPDFObject* first = sd.Add(Dict({}));
    DPDFObject* second = sd.Add(Dict({}));
    ASSERT_EQ(s->MakeCopyTo(first, spool), 0);
    ASSERT_EQ(s->MakeCopyTo(second, spool), 0);
    for (DPDFObject* t : {first, second}) {
      DPDFStream* copy = t->stream;
      EXPECT_EQ(CurrentBytes(copy), bytes);
      EXPECT_EQ(copy->workingChain.count, s->workingChain.count);
      EXPECT_EQ(copy->dict, t->GetDict());
      if (c.refusingSpool) {
        EXPECT_NE(copy->storage.io, nullptr);
        EXPECT_EQ(copy->flags, (uint32_t)DPDFStream::dfChanged);
      } else {
        EXPECT_EQ(copy->storage.io, nullptr);
        EXPECT_EQ(copy->srcIO, spool);
        // dfSource marks the spool range as something to revert to; dfChanged stays set beside it.
        EXPECT_EQ(copy->flags, (uint32_t)(DPDFStream::dfSource | DPDFStream::dfChanged));
        // Reverting returns to the spooled bytes, under the same chain.
        ASSERT_EQ(copy->RevertToOriginal(), 0);
        EXPECT_EQ(CurrentBytes(copy), bytes);
      }
      ASSERT_EQ(copy->Decode(), 0);
      EXPECT_EQ(CurrentBytes(copy), plain);
    }
    if (!c.refusingSpool) {
      // Each copy after what the spool held; nothing written over.
      EXPECT_EQ(first->stream->srcOffset, before);
      // In the decoded case the plain text is 13 bytes long and the spool already holds 13, so the
      // copies start at 13 and 26.
      EXPECT_EQ(second->stream->srcOffset, before + (int64_t)bytes.size());
      EXPECT_EQ(ts::Read(spool, 0, before), "already there");
    }
    EXPECT_EQ(CurrentBytes(s), bytes);  // the original is untouched
  }
}

TEST(StreamData, ClonedObjectsCarryTheirStreamAndGlobals) {
  StreamDoc from;
  StreamDoc to;
  DPDFObject* globals = from.AddStream(Dict({}), "globals");
  DPDFObject* image =
      from.AddStream(Dict({{"Filter", Name("JBIG2Decode")},
                           {"DecodeParms", Dict({{"JBIG2Globals", Ref(globals)}})}}),
                     "page");
  // Marking comes before Clone and reaches the globals through the reference in DecodeParms, which
  // the next assertion confirms.
  image->SetMarkRecursive(clCopy, 10);
  ASSERT_EQ(globals->mark, clCopy);
  DPDFObject* copy = image->Clone(&to.doc);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->stream, nullptr);
  EXPECT_EQ(copy->stream->dict, copy->GetDict());
  EXPECT_EQ(CurrentBytes(copy->stream), "page");
  DPDFObject* g = copy->stream->workingChain[0].jbig2.JBIG2Globals;
  ASSERT_NE(g, nullptr);
  // Chain and dictionary must lead to the same clone; otherwise decoding and the dictionary would
  // use different globals.
  EXPECT_EQ(g, globals->copy);
  EXPECT_EQ(g->doc, &to.doc);
  ASSERT_NE(g->stream, nullptr);
  EXPECT_EQ(CurrentBytes(g->stream), "globals");
  // The cloned dictionary refers to the same clone.
  EXPECT_EQ(copy->GetDict()->Get("DecodeParms")->dictValue->Get("JBIG2Globals")->objectValue, g);

  // Within one document the globals object is shared.
  DPDFObject* target = from.Add(Dict({}));
  ASSERT_EQ(image->stream->MakeCopyTo(target), 0);
  EXPECT_EQ(target->stream->workingChain[0].jbig2.JBIG2Globals, globals);
}

// Fails the nth allocation for n = 1, 2, 3 and so on, with a new document per round, until decode,
// append and copy all succeed. After a failed round the stream must still decode to the right
// bytes.
TEST(StreamData, AllocationFailuresLeaveTheStreamConsistent) {
  std::string rows;
  // A row is 100 bytes: a PNG predictor tag from 0 to 4 and 99 data bytes, which fits Columns 99.
  // Decoding drops the tags, so 50 rows give 4950 bytes.
  for (int i = 0; i < 50; ++i) rows += std::string(1, (char)(i % 5)) + std::string(99, (char)i);
  const std::string encoded = ts::AsciiHex(ts::Deflate(rows));
  auto make = [&](StreamDoc& sd) {
    return sd
        .AddStream(Dict({{"Filter", Arr({Name("AHx"), Name("Fl")})},
                         {"DecodeParms",
                          Arr({Null(), Dict({{"Predictor", Int(12)}, {"Columns", Int(99)}})})}}),
                   encoded)
        ->stream;
  };
  std::string want;
  {
    StreamDoc sd;
    DPDFStream* s = make(sd);
    ASSERT_EQ(s->Decode(), 0);
    want = CurrentBytes(s) + "tail";
  }
  bool sawFailure = false;
  for (uint64_t n = 1; n < 500; ++n) {
    StreamDoc sd;
    DPDFStream* s = make(sd);
    DPDFObject* target = sd.Add(Dict({}));
    MKFailAllocationAt(n);
    DResult r = s->Decode();
    // The first negative result is passed along and the later operations are skipped, so r, w and
    // c tell which one failed.
    DResult w = r < 0 ? r : s->WriteUncompressed("tail", 4, s->GetCurLength());
    DResult c = w < 0 ? w : s->MakeCopyTo(target);
    // Zero switches the failing off before the checks, which allocate memory themselves.
    MKFailAllocationAt(0);
    if (c >= 0) {
      EXPECT_TRUE(CurrentBytes(s) == want);
      EXPECT_TRUE(CurrentBytes(target->stream) == want);
      // If the very first round succeeds, no allocation was made to fail and the test has shown
      // nothing.
      EXPECT_TRUE(sawFailure) << "no allocation failed";
      return;
    }
    sawFailure = true;
    // Whatever failed, the stream still describes its data: decoding
    // again (without failures) finishes the job.
    EXPECT_EQ(s->state == DPDFStream::dsPlain, s->workingChain.count == 0u);
    // Here the copy alone failed and tail is already in the stream, so the comparison below would
    // count it twice.
    if (w >= 0) continue;
    ASSERT_EQ(s->Decode(), 0) << "allocation " << n;
    EXPECT_TRUE(CurrentBytes(s) + "tail" == want) << "allocation " << n;
  }
  ADD_FAILURE() << "allocations never stopped failing";
}

// Stream-data storage blocks: which kind a hint gets, freeing, and moving
// data between memory and temporary files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/dpdf_document.h"

namespace {

using Storage = DPDFDocument::pdfStorage;

// i * 7 alone repeats every 256 bytes; i / 251 breaks that period, so data copied from the wrong
// place is noticed. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in its low eight bits.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)(i * 7 + i / 251);
  return s;
}

// A block of the given kind holding data at offset.
Storage Filled(DPDFDocument& doc, int64_t hint, const std::string& data, int64_t offset = 0) {
  // Offset and length are filled in by hand to match what was written, because Read finds the data
  // through them. The caller frees the block.
  Storage st;
  EXPECT_EQ(doc.AllocStorage(st, hint, nullptr, DPDFDocument::asDefault), 0);
  st.offset = offset;
  EXPECT_GE(st.io->Seek(dsioFromStart, offset), 0);
  EXPECT_GE(st.io->Write(data.data(), (uint32_t)data.size()), 0);
  st.length = (int64_t)data.size();
  return st;
}

std::string Read(const Storage& st) {
  std::string out((size_t)st.length, '\0');
  // An empty block is read without touching its stream.
  if (st.length) {
    EXPECT_GE(st.io->RandomRead(st.offset, out.data(), (uint32_t)st.length), 0);
  }
  return out;
}

}  // namespace

TEST(Storage, KindByHintAndStrategy) {
  const int64_t MiB = 1 << 20;
  // The cases sit on both sides of the limits. By default a positive hint changes kind between
  // 1024 and 1025, and a negative one between 131072 and 131073 in magnitude. Preferring memory
  // still gives a file at 100 MiB.
  struct Case {
    int64_t hint;
    int32_t strategy;
    int32_t kind;
  } cases[] = {
      {0, 0, DPDFDocument::skMemory},
      {1024, 0, DPDFDocument::skMemory},
      {1025, 0, DPDFDocument::skTempFile},
      {-4096, 0, DPDFDocument::skMemory},
      {-131072, 0, DPDFDocument::skMemory},
      {-131073, 0, DPDFDocument::skTempFile},
      {1025, DPDFDocument::asDefault, DPDFDocument::skTempFile},
      {1025, 7, DPDFDocument::skTempFile},  // unknown strategies are the default
      {MiB, DPDFDocument::asPreferMemory, DPDFDocument::skMemory},
      {-MiB, DPDFDocument::asPreferMemory, DPDFDocument::skMemory},
      {100 * MiB, DPDFDocument::asPreferMemory, DPDFDocument::skTempFile},
  };
  DPDFDocument doc;
  for (const Case& c : cases) {
    SCOPED_TRACE("hint " + std::to_string(c.hint) + " strategy " + std::to_string(c.strategy));
    Storage st{(DSIO*)&doc, 5, 5, 9};  // cleared by the call
    ASSERT_EQ(doc.AllocStorage(st, c.hint, nullptr, (DPDFDocument::AllocStrategy)c.strategy), 0);
    EXPECT_EQ(st.kind, c.kind);
    ASSERT_NE(st.io, nullptr);
    // The stream is asked for its own type, so a kind that does not match the stream behind it
    // fails.
    EXPECT_EQ(st.io->GetType(), c.kind == DPDFDocument::skMemory ? dsioMemory : dsioTempFile);
    // Both fields went in as 5, so the zeros show that the call reset them.
    EXPECT_EQ(st.offset, 0);
    EXPECT_EQ(st.length, 0);
    EXPECT_EQ(doc.FreeStorage(st), 0);
    EXPECT_EQ(st.io, nullptr);
    EXPECT_EQ(st.kind, DPDFDocument::skNone);
  }
}

TEST(Storage, FreeStorage) {
  DPDFDocument doc;
  Storage st{nullptr, 0, 0, DPDFDocument::skNone};
  EXPECT_EQ(doc.FreeStorage(st), 0);
  Storage mem = Filled(doc, 10, "abc");
  EXPECT_EQ(doc.FreeStorage(mem), 0);
  EXPECT_EQ(doc.FreeStorage(mem), 0);  // twice is harmless
  // The fields are io, offset, length and kind. Kind 5 is unknown, so the call must refuse it and
  // leave the kind as it was.
  Storage odd{nullptr, 1, 2, 5};
  EXPECT_EQ(doc.FreeStorage(odd), ostrel_code::kMissingItem);
  EXPECT_EQ(odd.kind, 5);
}

TEST(Storage, AllocationFailureLeavesTheDescriptorEmpty) {
  DPDFDocument doc;
  Storage st;
  MKFailAllocationAt(1, true);
  DResult r = doc.AllocStorage(st, 10, nullptr, DPDFDocument::asDefault);
  // Failure injection is switched off before the checks, so it covers only the call under test.
  MKFailAllocationAt(0);
  EXPECT_EQ(r, ostrel_code::kOutOfMemory);
  EXPECT_EQ(st.io, nullptr);
  EXPECT_EQ(st.kind, DPDFDocument::skNone);
}

TEST(Storage, OptimizeMovesSmallDataToMemoryAndLargeDataToFiles) {
  // A hint of 4096 starts in a temporary file and 0 in memory. The limits depend on the starting
  // kind: 2000 bytes stay in a file, yet 131072 stay in memory, so a block between the two limits
  // is not moved back and forth.
  struct Case {
    const char* name;
    int64_t hint;  // chooses the starting kind
    size_t size;
    int64_t x;
    int32_t kindAfter;
  } cases[] = {
      {"500 bytes from a temporary file to memory", 4096, 500, 0, DPDFDocument::skMemory},
      {"131073 bytes from memory to a temporary file", 0, 131073, 0, DPDFDocument::skTempFile},
      {"131072 bytes stay in memory", 0, 131072, 0, DPDFDocument::skMemory},
      {"2000 bytes stay in a temporary file", 4096, 2000, 0, DPDFDocument::skTempFile},
      {"a negative x only collapses", 4096, 500, -1, DPDFDocument::skTempFile},
  };
  DPDFDocument doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = Pattern(c.size);
    // Data starts at offset 3, so a move that copied from the start of the stream would yield the
    // wrong bytes.
    Storage st = Filled(doc, c.hint, data, 3);
    DSIO* before = st.io;
    ASSERT_EQ(doc.OptimizeStorage(st, c.x), 0);
    EXPECT_EQ(st.kind, c.kindAfter);
    EXPECT_EQ(st.io->GetType(), c.kindAfter == DPDFDocument::skMemory ? dsioMemory : dsioTempFile);
    // Only a new stream has to hold the data from 0; a block that kept its stream may still start
    // at 3.
    if (st.io != before) {
      EXPECT_EQ(st.offset, 0);
    }
    EXPECT_EQ(st.length, (int64_t)c.size);
    EXPECT_EQ(Read(st), data);
    EXPECT_EQ(doc.FreeStorage(st), 0);
  }
  Storage none{nullptr, 0, 0, DPDFDocument::skNone};
  EXPECT_EQ(doc.OptimizeStorage(none, 0), 0);
}

TEST(Storage, AFailedMoveIsInformationalAndKeepsTheBlock) {
  DPDFDocument doc;
  std::string data = Pattern(500);
  Storage st = Filled(doc, 4096, data);
  Storage before = st;
  MKFailAllocationAt(1, true);
  DResult r = doc.OptimizeStorage(st, 0);
  MKFailAllocationAt(0);
  EXPECT_EQ(r, ostrel_code::AsInformational(ostrel_code::kOutOfMemory));
  // The number is pinned as well, so a change to AsInformational cannot pass by altering both
  // sides of the comparison above.
  EXPECT_EQ((uint32_t)r, 0x420F03E8u);
  // After the failed move the descriptor still names the old stream, and its data must remain
  // readable through it.
  EXPECT_EQ(st.io, before.io);
  EXPECT_EQ(st.kind, DPDFDocument::skTempFile);
  EXPECT_EQ(Read(st), data);
  doc.FreeStorage(st);
}

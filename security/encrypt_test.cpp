/*
 * Checks Encrypt piece by piece against values worked out separately, either by calling the codec
 * functions directly or by asking qpdf. Most tests follow the order the class needs: fill in the
 * dictionary values, have CheckPassword accept a password and leave a file key, let GenerateObjKey
 * derive an object key, then crypt strings or streams with it. The Handler fixture supplies
 * matching O, U and file key for the first step. Other tests cover the choice of methods from
 * crypt filters, downgrading, copying with failing allocations, and encrypted files from a corpus.
 */
#include "security/encrypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "objects/test_object_builders.h"
#include "platform/codec/aac.h"
#include "platform/codec/pdf_security.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/test_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length is passed along, so binary entries such as O and U keep any zero bytes they contain.
void SetStr(DPDFString& s, const std::string& v) {
  s.Set((const unsigned char*)v.data(), (uint32_t)v.size());
}
void SetStr(DPDFString& s, const Bytes& v) { s.Set(v.data(), (uint32_t)v.size()); }

// Goes into the U entry and the file key, and is also stored as the handler's fileID. A password
// check with another identifier derives another key and fails.
const Bytes kFileID = {0x8e, 0xbf, 0x20, 0x18, 0xcb, 0x18, 0x81, 0x0b,
                       0x2c, 0x88, 0xbd, 0xd4, 0xe7, 0x32, 0x47, 0x74};

// A handler whose O and U were made for the user password "user" and the
// owner password "owner", with the file key those entries imply.
struct Handler {
  Encrypt enc;
  // The expected file key, kept apart from enc.fileKey, which stays unset until CheckPassword
  // accepts a password.
  Bytes key;

  Handler(int32_t R, int32_t lengthBits, int32_t V = 2) {
    enc.V = V;
    enc.R = R;
    enc.Length = lengthBits;
    enc.P = -4;
    SetStr(enc.Filter, std::string("Standard"));
    SetStr(enc.fileID, kFileID);
    // Whole bytes only: a Length of 44 bits gives a key of 5 bytes, just as 40 does.
    uint32_t n = (uint32_t)lengthBits / 8;
    Bytes O(32), U(32);
    key.resize(n);
    // O has to be made first, because the derivation of U and of the file key takes it as input.
    EXPECT_EQ(0, PDF_ComputeOEntry((const uint8_t*)"owner", 5, (const uint8_t*)"user", 4, R, n,
                                   O.data()));
    // Fills in both U and the file key. P and the identifier given here must equal the handler's
    // own, or the right password would be refused.
    EXPECT_EQ(0, PDF_ComputeUEntry((const uint8_t*)"user", 4, O.data(), 32, enc.P, kFileID.data(),
                                   (uint32_t)kFileID.size(), R, n, 1, U.data(), key.data()));
    SetStr(enc.O, O);
    SetStr(enc.U, U);
  }
};

// Makes varied bytes from a fixed start value, so every run sees the same data, and a shorter
// pattern is the beginning of a longer one.
Bytes Pattern(size_t n) {
  Bytes v(n);
  uint32_t x = 0x9e3779b9;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = (uint8_t)x;
  }
  return v;
}

// The reference result. A new AAC is set up on each call, so the key stream starts at its
// beginning and runs over the whole input without a break.
Bytes Rc4(const uint8_t* key, uint32_t keyLength, const Bytes& in) {
  Bytes out(in.size());
  AAC c;
  c.Init(key, keyLength);
  c.Process(in.data(), out.data(), (uint32_t)in.size());
  return out;
}

TEST(EncryptPassword, FileKeyHasLengthOverEightBytes) {
  struct Case {
    int32_t R, bits;
    // The 44-bit row has its length rounded down to 5 bytes. Rounding up would size the key at 6
    // and give a different one.
    uint32_t keyBytes;
  } cases[] = {{2, 40, 5}, {3, 40, 5}, {3, 44, 5}, {3, 128, 16}, {4, 128, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE("R " + std::to_string(c.R) + " Length " + std::to_string(c.bits));
    Handler h(c.R, c.bits, c.R == 4 ? 4 : 2);
    DResult r = h.enc.CheckPassword((const uint8_t*)"user", 4);
    ASSERT_GT(r, 0);
    // Tested as a bit because an accepted result can carry further flags.
    EXPECT_TRUE(r & kPDFPasswordUser);
    EXPECT_TRUE(h.enc.CanEncrypt());
    ASSERT_EQ(c.keyBytes, h.enc.fileKeyLength);
    EXPECT_EQ(h.key, Bytes(h.enc.fileKey, h.enc.fileKey + c.keyBytes));
  }
}

TEST(EncryptPassword, OwnerAcceptedWrongRefused) {
  Handler h(3, 128);
  DResult r = h.enc.CheckPassword((const uint8_t*)"owner", 5);
  EXPECT_TRUE(r > 0 && (r & kPDFPasswordOwner));
  // The owner password has to lead to the very key that was derived from the user password, since
  // the data is encrypted only once.
  EXPECT_EQ(h.key, Bytes(h.enc.fileKey, h.enc.fileKey + 16));

  EXPECT_EQ(ostrel_code::kWrongPassword, h.enc.CheckPassword((const uint8_t*)"nope", 4));
  // The owner password was accepted just before. A refused one must take that state away again and
  // not leave the old key in use.
  EXPECT_FALSE(h.enc.CanEncrypt());
  EXPECT_EQ(ostrel_code::kWrongPassword, h.enc.CheckPassword(nullptr, 0));
}

TEST(EncryptPassword, UnusableHandlersAreRefusedBeforeTheCodec) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer, so each row can spoil one
    // property of an otherwise good handler.
    void (*edit)(Encrypt&);
    // The two answers differ by design of the calls: without a revision CanCheckPassword says
    // kWrongPassword while CheckPassword says kBadArgument. Bad lengths pass the first and are
    // only refused by the second.
    DResult canCheck, check;
  } cases[] = {
      {"no revision", [](Encrypt& e) { e.R = -1; }, ostrel_code::kWrongPassword,
       ostrel_code::kBadArgument},
      {"no O", [](Encrypt& e) { e.O.Set(nullptr, 0); }, ostrel_code::kWrongPassword,
       ostrel_code::kBadArgument},
      {"no U", [](Encrypt& e) { e.U.Set(nullptr, 0); }, ostrel_code::kWrongPassword,
       ostrel_code::kBadArgument},
      // A file without /ID is checked with an empty identifier, which this
      // handler's entries were not made with.
      {"no ID", [](Encrypt& e) { e.fileID.Set(nullptr, 0); }, 0, ostrel_code::kWrongPassword},
      {"other handler", [](Encrypt& e) { SetStr(e.Filter, std::string("Adobe.PubSec")); },
       ostrel_code::kUnknownCryptFilter, ostrel_code::kBadArgument},
      {"empty filter", [](Encrypt& e) { e.Filter.Set(nullptr, 0); }, 0, 1},
      // A key length the derivation cannot make never sizes a buffer.
      {"huge Length", [](Encrypt& e) { e.Length = 0x7FFFFFFF; }, 0, ostrel_code::kWrongPassword},
      {"tiny Length", [](Encrypt& e) { e.Length = 7; }, 0, ostrel_code::kWrongPassword},
      {"negative Length", [](Encrypt& e) { e.Length = -128; }, 0, ostrel_code::kWrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so that one row's damage cannot reach the next.
    Handler h(3, 128);
    c.edit(h.enc);
    EXPECT_EQ(c.canCheck, h.enc.CanCheckPassword());
    EXPECT_EQ(c.check, h.enc.CheckPassword((const uint8_t*)"user", 4));
    // A file key may exist only where the check gave a positive result; every refusal has to leave
    // the handler unable to encrypt.
    EXPECT_EQ(c.check > 0, h.enc.CanEncrypt());
  }
}

// ---- Method choice ----

DPDFVariant* CryptFilter(DPDFVariant* cfm) {
  return cfm ? testobj::Dict({{"CFM", cfm}, {"Length", testobj::Int(16)}})
             : testobj::Dict({{"Length", testobj::Int(16)}});
}

TEST(EncryptInit, CryptFiltersChooseTheMethods) {
  using testobj::Name;
  using testobj::Str;
  struct Case {
    const char* what;
    int32_t V;
    const char *strF, *stmF;
    DPDFVariant* stdCF;  // CF /StdCF, or null for an empty CF
    DResult result;
    // String and stream methods are resolved in that order. If StrF fails, stm keeps the emRC4 a
    // new Encrypt starts with; if only StmF fails, str already has its result and stm becomes
    // emUnknown.
    pdfEncryptMethod str, stm;
  } cases[] = {
      {"V2 without filters", 2, "", "", nullptr, 0, emRC4, emRC4},
      {"V4 StdCF V2", 4, "StdCF", "StdCF", CryptFilter(Name("V2")), 0, emRC4, emRC4},
      {"V4 StdCF AESV2", 4, "StdCF", "StdCF", CryptFilter(Name("AESV2")), 0, emAESV2, emAESV2},
      {"V4 CFM as a string", 4, "StdCF", "StdCF", CryptFilter(Str("V2")), 0, emRC4, emRC4},
      {"V4 CFM None", 4, "StdCF", "StdCF", CryptFilter(Name("None")), 0, emNone, emNone},
      {"V4 CFM empty", 4, "StdCF", "StdCF", CryptFilter(Name("")), 0, emNone, emNone},
      {"V4 no StrF or StmF", 4, "", "", CryptFilter(Name("V2")), 0, emNone, emNone},
      {"V4 Identity strings", 4, "Identity", "StdCF", CryptFilter(Name("V2")), 0, emNone, emRC4},
      {"V4 Identity streams", 4, "StdCF", "Identity", CryptFilter(Name("V2")), 0, emRC4, emNone},
      // A failed string filter leaves the stream method as it was.
      {"StrF not in CF", 4, "Other", "StdCF", CryptFilter(Name("V2")),
       ostrel_code::kUnknownCryptFilter, emUnknown, emRC4},
      {"StrF without CFM", 4, "StdCF", "StdCF", CryptFilter(nullptr),
       ostrel_code::kUnknownCryptFilter, emUnknown, emRC4},
      {"unknown CFM", 4, "StdCF", "StdCF", CryptFilter(Name("AESV4")),
       ostrel_code::kUnknownCryptFilter, emUnknown, emRC4},
      {"V5 StdCF AESV3", 5, "StdCF", "StdCF", CryptFilter(Name("AESV3")), 0, emAESV3, emAESV3},
      {"StmF not in CF", 4, "StdCF", "Other", CryptFilter(Name("V2")),
       ostrel_code::kUnknownCryptFilter, emRC4, emUnknown},
      {"CF entry not a dictionary", 4, "StdCF", "StdCF", Name("V2"),
       ostrel_code::kUnknownCryptFilter, emUnknown, emRC4},
      {"below V4 StmF is ignored", 2, "StdCF", "Other", CryptFilter(Name("V2")), 0, emRC4, emRC4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Encrypt e;
    e.V = c.V;
    SetStr(e.StrF, std::string(c.strF));
    SetStr(e.StmF, std::string(c.stmF));
    // Rows with a null filter leave CF empty, which is fine for V 2 because crypt filters are
    // looked up only from V 4 on.
    if (c.stdCF) {
      e.CF.ncSet("StdCF", c.stdCF);
    }
    EXPECT_EQ(c.result, e.Init());
    EXPECT_EQ(c.str, e.strMethod);
    EXPECT_EQ(c.stm, e.stmMethod);
    // Relies on the order of the enum: RC4 and the AES methods must not sort below emRC4, and
    // emNone and emUnknown must.
    EXPECT_EQ(c.str >= emRC4, e.DecryptStringNeeded());
    EXPECT_EQ(c.stm >= emRC4, e.DecryptStreamNeeded());
  }
}

TEST(EncryptInit, CheckPasswordChoosesMethods) {
  Handler h(4, 128, 4);
  SetStr(h.enc.StrF, std::string("StdCF"));
  SetStr(h.enc.StmF, std::string("StdCF"));
  h.enc.CF.ncSet("StdCF", CryptFilter(testobj::Name("AESV2")));
  // Cleared to a value no successful choice gives, so the AESV2 expected below can only have been
  // set by CheckPassword itself.
  h.enc.strMethod = h.enc.stmMethod = emUnknown;
  ASSERT_GT(h.enc.CheckPassword((const uint8_t*)"user", 4), 0);
  EXPECT_EQ(emAESV2, h.enc.strMethod);
  EXPECT_EQ(emAESV2, h.enc.stmMethod);

  // AES makes no key, and strings pass through unchanged.
  EXPECT_EQ(0, h.enc.GenerateObjKey(7, 0, h.enc.strMethod));
  // Nothing in this test turns AES on, so the call succeeds without a key. A caller has to look at
  // objKey and not just at the result.
  EXPECT_EQ(nullptr, h.enc.objKey);
  EXPECT_EQ(0u, h.enc.objKeyLength);
  Bytes in = Pattern(40), out(40);
  uint32_t n = 0;
  EXPECT_EQ(0, h.enc.DecryptString(in.data(), 40, out.data(), n));
  EXPECT_EQ(40u, n);
  EXPECT_EQ(in, out);
}

// ---- Object keys and string crypt ----

TEST(EncryptObjectKey, RC4KeyNeedsAnAcceptedPassword) {
  Handler h(3, 128);
  EXPECT_EQ(ostrel_code::kNoPasswordSet, h.enc.GenerateObjKey(1, 0, emRC4));
  EXPECT_EQ(nullptr, h.enc.objKey);
  // Without encryption no key is needed, so a handler with no accepted password is no obstacle.
  EXPECT_EQ(0, h.enc.GenerateObjKey(1, 0, emNone));
  uint8_t b[4] = {1, 2, 3, 4};
  // The lowest level checks for a key as well, so skipping GenerateObjKey cannot lead to data
  // being processed without one.
  EXPECT_EQ(ostrel_code::kNoPasswordSet, h.enc.StdCrypt(b, 4, b));

  ASSERT_GT(h.enc.CheckPassword((const uint8_t*)"user", 4), 0);
  ASSERT_EQ(0, h.enc.GenerateObjKey(12, 3, emRC4));
  uint8_t expect[16];
  uint32_t expectLength = 0;
  // Derived directly from the fixture's file key for object 12, generation 3, so a mix-up of
  // number and generation inside GenerateObjKey would show.
  ASSERT_EQ(0, PDF_GenerateRC4Key(h.key.data(), 16, 12, 3, expect, &expectLength));
  ASSERT_EQ(expectLength, h.enc.objKeyLength);
  EXPECT_EQ(0, memcmp(expect, h.enc.objKey, expectLength));

  // Another method drops the key again.
  EXPECT_EQ(0, h.enc.GenerateObjKey(12, 3, emAESV2));
  // A key left over from RC4 could otherwise be applied to an object that uses another method.
  EXPECT_EQ(nullptr, h.enc.objKey);
}

TEST(EncryptString, RC4InPlaceAndCopyAndSizeOnly) {
  // A 40-bit file key is 5 bytes, and the RC4 object key made from it is longer, 10 bytes. A
  // mistaken use of the file key's length would spoil the result.
  Handler h(3, 40);
  ASSERT_GT(h.enc.CheckPassword((const uint8_t*)"user", 4), 0);
  ASSERT_EQ(0, h.enc.GenerateObjKey(5, 0, emRC4));
  Bytes plain = Pattern(100);
  Bytes expect = Rc4(h.enc.objKey, h.enc.objKeyLength, plain);

  Bytes out(100);
  uint32_t n = 0;
  EXPECT_EQ(0, h.enc.EncryptString(plain.data(), 100, out.data(), n));
  EXPECT_EQ(100u, n);
  EXPECT_EQ(expect, out);
  // The same operation decrypts, also in place.
  EXPECT_EQ(0, h.enc.DecryptString(out.data(), 100, out.data(), n));
  EXPECT_EQ(plain, out);

  // A null output reports the length and touches nothing.
  Bytes before = plain;
  n = 0;
  // Passes 77 of the 100 bytes, so the reported size must come from the argument.
  EXPECT_EQ(0, h.enc.DecryptString(plain.data(), 77, nullptr, n));
  EXPECT_EQ(77u, n);
  EXPECT_EQ(before, plain);

  // Without RC4 the bytes are copied as they are.
  h.enc.strMethod = emNone;
  Bytes copy(100);
  EXPECT_EQ(0, h.enc.DecryptString(plain.data(), 100, copy.data(), n));
  EXPECT_EQ(plain, copy);
}

// ---- Streams ----

// A memory stream that hands out at most `chunk` bytes per Read, reporting
// the short count the way a slow stream does.
class ChunkyIO : public DSizedMemoryBlock {
 public:
  explicit ChunkyIO(uint32_t c) : chunk(c) {}
  // A request above the limit copies nothing and does not move the position; it only answers
  // kNotEnoughData together with chunk. The reader must ask again for that many: with a chunk of
  // 1000, a request for 65536 yields just the count, and one for 1000 yields data.
  int64_t Read(void* buffer, uint32_t count) override {
    if (count > chunk) return DSIOResult(ostrel_code::kNotEnoughData, chunk);
    return DSizedMemoryBlock::Read(buffer, count);
  }
  uint32_t chunk;
};

// Gives back a stream standing at its start. A chunk of 0 means ordinary reads, anything else a
// ChunkyIO with that limit.
std::unique_ptr<DSizedMemoryBlock> Memory(const Bytes& b, uint32_t chunk = 0) {
  std::unique_ptr<DSizedMemoryBlock> m(chunk ? new ChunkyIO(chunk) : new DSizedMemoryBlock());
  m->Create(0, -2);
  if (!b.empty()) m->Write(b.data(), (uint32_t)b.size());
  // Writing has moved the position to the end, where a first read would find nothing.
  m->Seek(dsioFromStart, 0);
  return m;
}

// Takes everything from the start up to dataEnd, wherever the current position is.
Bytes Contents(DSizedMemoryBlock& m) { return Bytes(m.data, m.data + m.dataEnd); }

TEST(EncryptStream, RC4PiecesShareOneKeyStream) {
  Handler h(3, 128);
  ASSERT_GT(h.enc.CheckPassword((const uint8_t*)"user", 4), 0);
  // One object key serves all the cases, which works because each EnryptStream call begins its key
  // stream anew.
  ASSERT_EQ(0, h.enc.GenerateObjKey(9, 0, emRC4));
  struct Case {
    const char* what;
    size_t length;
    uint32_t chunk;  // 0: reads are never short
  } cases[] = {
      {"three pieces and a short one", 3 * 65536 + 1234, 0},
      {"exactly one piece", 65536, 0},
      {"short data", 10, 0},
      {"short reads from a slow stream", 2 * 65536 + 7, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream's data sits behind 5 bytes of something else.
    Bytes prefix = {'x', 'x', 'x', 'x', 'x'};
    Bytes plain = Pattern(c.length);
    Bytes src = prefix;
    src.insert(src.end(), plain.begin(), plain.end());
    auto in = Memory(src, c.chunk);
    auto out = Memory({'h', 'd', 'r'});
    // Memory leaves the position at 0, so it is moved behind the header. Output goes to the
    // current position, and the three header bytes must survive.
    out->Seek(dsioFromStart, 3);
    ASSERT_EQ(0, h.enc.EnryptStream(in.get(), 5, (int64_t)c.length, out.get()));
    Bytes expect = {'h', 'd', 'r'};
    // Computed in a single run over all the bytes. If the stream code restarted the key stream at
    // a piece border, everything from the second piece on would differ.
    Bytes cipher = Rc4(h.enc.objKey, h.enc.objKeyLength, plain);
    expect.insert(expect.end(), cipher.begin(), cipher.end());
    EXPECT_TRUE(expect == Contents(*out));
  }
}

TEST(EncryptStream, MethodsOtherThanRC4) {
  Handler h(3, 128);
  Bytes plain = Pattern(300);
  // Identity copies.
  h.enc.stmMethod = emNone;
  auto in = Memory(plain), out = Memory({});
  // Starts at 100 and takes 200 of the 300 bytes, so both the offset and the length have to be
  // respected.
  ASSERT_EQ(0, h.enc.EnryptStream(in.get(), 100, 200, out.get()));
  EXPECT_EQ(Bytes(plain.begin() + 100, plain.end()), Contents(*out));

  h.enc.stmMethod = emAESV2;
  EXPECT_EQ(ostrel_code::kNotSupported, h.enc.EnryptStream(in.get(), 0, 300, out.get()));
  // Both directions are refused, unlike DecryptString, which passes bytes through when AES is off.
  EXPECT_EQ(ostrel_code::kNotSupported, h.enc.DecryptStream(in.get(), 0, 300, out.get()));

  // RC4 without an object key refuses instead of writing plain text.
  h.enc.stmMethod = emRC4;
  auto out2 = Memory({});
  EXPECT_EQ(ostrel_code::kNoPasswordSet, h.enc.EnryptStream(in.get(), 0, 300, out2.get()));
  // The refusal comes before the first write, so the target holds no part of the data.
  EXPECT_EQ(0, out2->dataEnd);
  // Nothing to do is not an error.
  EXPECT_EQ(0, h.enc.EnryptStream(in.get(), 0, 0, out2.get()));
}

TEST(EncryptStream, TruncatedInputFails) {
  Handler h(3, 128);
  ASSERT_GT(h.enc.CheckPassword((const uint8_t*)"user", 4), 0);
  ASSERT_EQ(0, h.enc.GenerateObjKey(9, 0, emRC4));
  auto in = Memory(Pattern(1000)), out = Memory({});
  // The range claims 5000 bytes where the stream has 1000. The shortfall must come back as an
  // error, not as a shorter result that looks complete.
  EXPECT_EQ(ostrel_code::kNotEnoughData, h.enc.EnryptStream(in.get(), 0, 5000, out.get()));
}

TEST(EncryptStream, NewLengthForAES) {
  // No password or key is set, because the new length depends only on the stream method and the
  // old length.
  Encrypt e;
  struct Case {
    pdfEncryptMethod m;
    int64_t n, expect;
  } cases[] = {{emAESV2, 0, 32},  {emAESV2, 15, 32}, {emAESV2, 16, 48},
               {emAESV2, 17, 48}, {emAESV2, 31, 48}, {emAESV2, 32, 64},
               {emRC4, 17, 17},   {emNone, 17, 17},  {emAESV2, INT64_MAX - 3, INT64_MAX}};
  for (const Case& c : cases) {
    e.stmMethod = c.m;
    EXPECT_EQ(c.expect, e.CalcNewStreamLength(c.n)) << c.m << " " << c.n;
  }
}

// ---- Downgrade ----

TEST(EncryptDowngrade, VersionTable) {
  struct Case {
    uint32_t version;
    int32_t R;
    // A kNotSupported here does not mean nothing happened. For 0x10 with R 4 the handler still
    // ends at version 0x14 with R 3 and V 2, whereas the rows with kInvalidPropertyValue leave
    // everything as it was.
    DResult result;
    uint32_t versionAfter;
    int32_t RAfter, VAfter;
    bool filtersCleared, metadataForced;
  } cases[] = {
      {0x16, 4, 0, 0x16, 4, 4, false, false},
      {0x15, 2, ostrel_code::kNotSupported, 0x15, 2, 4, true, false},
      {0x15, 3, ostrel_code::kNotSupported, 0x15, 3, 4, true, false},
      {0x15, 4, ostrel_code::kNotSupported, 0x15, 3, 2, true, false},
      {0x14, 3, ostrel_code::kNotSupported, 0x14, 3, 4, true, true},
      {0x14, 4, ostrel_code::kNotSupported, 0x14, 3, 2, true, true},
      {0x13, 2, ostrel_code::kNotSupported, 0x13, 2, 4, true, true},
      {0x11, 2, ostrel_code::kNotSupported, 0x13, 2, 4, true, true},
      {0x13, 3, ostrel_code::kNotSupported, 0x14, 3, 2, true, true},
      {0x10, 4, ostrel_code::kNotSupported, 0x14, 3, 2, true, true},
      {0x15, 5, ostrel_code::kInvalidPropertyValue, 0x15, 5, 4, false, false},
      {0x12, 1, ostrel_code::kInvalidPropertyValue, 0x12, 1, 4, false, false},
      {0x17, 4, ostrel_code::kNotSupported, 0x17, 4, 4, false, false},
      {0x0F, 2, ostrel_code::kNotSupported, 0x0F, 2, 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " R" + std::to_string(c.R));
    Encrypt e;
    e.R = c.R;
    e.V = 4;
    // Starts at 0 so that a 1 after the call shows it was forced, which the table expects for the
    // rows that end at version 0x14 or lower.
    e.EncryptMetadata = 0;
    SetStr(e.StmF, std::string("StdCF"));
    SetStr(e.StrF, std::string("StdCF"));
    // Passed by reference, because the call may raise the version: 0x11 with R 2 comes back as
    // 0x13.
    uint32_t v = c.version;
    EXPECT_EQ(c.result, e.DowngradeToSpecVesrsion(v));
    EXPECT_EQ(c.versionAfter, v);
    EXPECT_EQ(c.RAfter, e.R);
    EXPECT_EQ(c.VAfter, e.V);
    EXPECT_EQ(c.filtersCleared, e.StmF.length == 0 && e.StrF.length == 0);
    EXPECT_EQ(c.metadataForced, e.EncryptMetadata == 1);
  }
}

// ---- Copies and clean-up ----

TEST(EncryptCopy, CopiesOwnTheirKeys) {
  Handler h(3, 128);
  h.enc.CF.ncSet("StdCF", CryptFilter(testobj::Name("V2")));
  ASSERT_GT(h.enc.CheckPassword((const uint8_t*)"user", 4), 0);
  ASSERT_EQ(0, h.enc.GenerateObjKey(4, 0, emRC4));

  Encrypt copy;
  // Gives the target a value the source does not have. CopyTo must replace it with the source's
  // empty one and not merge the two.
  SetStr(copy.SubFilter, std::string("stays?"));
  ASSERT_EQ(0, h.enc.CopyTo(copy));
  EXPECT_TRUE(copy.CanEncrypt());
  EXPECT_EQ(nullptr, copy.objKey);  // not copied
  // Two handlers sharing one buffer would both free it on clean-up, so the pointers must differ
  // while the bytes agree.
  ASSERT_NE(h.enc.fileKey, copy.fileKey);
  EXPECT_EQ(h.key, Bytes(copy.fileKey, copy.fileKey + copy.fileKeyLength));
  EXPECT_EQ(0u, copy.SubFilter.length);
  EXPECT_TRUE(copy.O.IsEqual(h.enc.O));
  EXPECT_TRUE(copy.CF.IsEqual(&h.enc.CF));
  EXPECT_EQ(3, copy.R);

  Encrypt assigned;
  assigned = h.enc;
  // Assignment takes the object key along, unlike CopyTo above, again in a buffer of its own.
  ASSERT_NE(nullptr, assigned.objKey);
  EXPECT_NE(h.enc.objKey, assigned.objKey);
  EXPECT_EQ(0, memcmp(h.enc.objKey, assigned.objKey, h.enc.objKeyLength));

  // Cleaning the original leaves the copies working (and nothing is freed twice).
  h.enc.CleanUp();
  EXPECT_EQ(nullptr, h.enc.fileKey);
  EXPECT_EQ(0u, h.enc.CF.GetCount());
  EXPECT_FALSE(h.enc.CanEncrypt());
  EXPECT_EQ(3, h.enc.R);  // dictionary values stay
  // The copy had no object key so far. It derives one from its own file key, after the original's
  // has been freed.
  EXPECT_EQ(0, copy.GenerateObjKey(4, 0, emRC4));
  // The other key was duplicated from the original before the clean-up, so a match shows that both
  // ways of copying kept the same file key.
  EXPECT_EQ(0, memcmp(copy.objKey, assigned.objKey, copy.objKeyLength));
}

TEST(EncryptCopy, FailedAllocationLeavesNoKey) {
  Handler h(3, 128);
  ASSERT_GT(h.enc.CheckPassword((const uint8_t*)"user", 4), 0);
  // Fail each allocation of the copy in turn: the target never ends up
  // with an accepted password but a missing key.
  for (uint64_t n = 1; n < 40; ++n) {
    Encrypt copy;
    MKFailAllocationAt(n, false);
    DResult r = h.enc.CopyTo(copy);
    // Switched off right away, since the assertions below and the destructor must not run into the
    // failure.
    MKFailAllocationAt(0);
    // A successful copy means the failure point now lies beyond the allocations it makes, so there
    // is nothing further to try.
    if (r == 0) break;
    EXPECT_FALSE(copy.CanEncrypt());
    EXPECT_EQ(nullptr, copy.fileKey);
  }
}

// ---- Real files ----

using ostrel_test::CorpusDir;
using ostrel_test::ManifestRow;
using ostrel_test::ReadManifest;
using ostrel_test::RunShell;

// Judged by the exit status of a harmless call, with its output thrown away, so that a machine
// without the tool skips the test and does not fail it.
bool HaveQpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

Bytes Hex(const std::string& s) {
  Bytes out;
  // Takes digits in pairs and ignores a single one left at the end: "abc" gives the one byte 0xab.
  // Text that does not start with a hex digit makes stoul throw.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
  return out;
}

// qpdf's JSON for a value, as a variant of ours.
DPDFVariant* FromJson(const nlohmann::json& j) {
  if (j.is_boolean()) return testobj::Bool(j.get<bool>());
  if (j.is_number_integer()) return testobj::Int(j.get<int64_t>());
  if (j.is_object()) {
    auto* d = new DPDFDictionary(nullptr);
    // Keys carry a leading slash in the JSON but not in a DPDFDictionary, so "/CFM" is stored as
    // "CFM". Nested dictionaries such as CF are built by the recursion.
    for (auto& [k, v] : j.items()) d->ncSet(k.substr(1).c_str(), FromJson(v));
    auto* x = new DPDFVariant();
    x->ncSetValue(d);
    return x;
  }
  std::string s = j.is_string() ? j.get<std::string>() : "";
  if (!s.empty() && s[0] == '/') return testobj::Name(s.substr(1));
  if (s.rfind("b:", 0) == 0) {
    Bytes b = Hex(s.substr(2));
    return testobj::Str(std::string(b.begin(), b.end()));
  }
  if (s.rfind("u:", 0) == 0) return testobj::Str(s.substr(2));
  return testobj::Null();
}

// Accepts names and strings alike, because StmF and Filter are names while O and U are strings.
std::string Text(const DPDFVariant* v) {
  const DPDFString* s = v ? (v->GetName() ? v->GetName() : v->GetString()) : nullptr;
  return testobj::Bytes(s);
}

struct CorpusFile {
  std::string file, password, owner, encryption;
};

std::vector<CorpusFile> EncryptedFiles() {
  std::vector<CorpusFile> out;
  for (const ManifestRow& row : ReadManifest(CorpusDir())) {
    // Rows without encryption are dropped, so an empty list means there is nothing to test, and
    // the caller then skips.
    if (row["encryption"] != "none")
      out.push_back({row["file"], row["password"], row["owner_password"], row["encryption"]});
  }
  return out;
}

TEST(EncryptCorpus, PasswordsOfRealFiles) {
  if (!HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  std::vector<CorpusFile> files = EncryptedFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
  int checked = 0;
  for (const CorpusFile& f : files) {
    // The other encryption kinds in the manifest are passed over and do not count towards the
    // minimum at the end.
    if (f.encryption != "rc4-40" && f.encryption != "rc4-128" && f.encryption != "aes-128")
      continue;
    SCOPED_TRACE(f.file);
    std::string path = CorpusDir() + "/" + f.file;
    // qpdf needs a password that opens the file. If no user password is listed, the owner's is
    // used, and with neither the option is left out.
    std::string pw = !f.password.empty() ? f.password : f.owner;
    std::string pwArg = pw.empty() ? "" : " --password='" + pw + "'";
    // The last argument turns exceptions off, so broken or empty output gives a discarded value
    // for the assertion below to catch.
    auto json = nlohmann::json::parse(
        RunShell("qpdf --json=2 --json-key=qpdf" + pwArg + " '" + path + "'").output, nullptr,
        false);
    ASSERT_FALSE(json.is_discarded());
    // The second element of the "qpdf" array holds the objects, keyed as "obj:" plus the
    // reference. The trailer's /Encrypt must therefore be a reference, not a dictionary written in
    // place.
    const auto& objects = json["qpdf"][1];
    const auto& trailer = objects["trailer"]["value"];
    std::string ref = trailer["/Encrypt"].get<std::string>();
    const auto& dict = objects["obj:" + ref]["value"];
    std::string keyText =
        RunShell("qpdf --show-encryption-key --show-encryption" + pwArg + " '" + path + "'").output;
    size_t at = keyText.find("Encryption key = ");
    ASSERT_NE(std::string::npos, at);
    // 17 is the length of the label searched for above, so the hex digits start right behind it
    // and run to the end of that line.
    Bytes key = Hex(keyText.substr(at + 17, keyText.find('\n', at) - at - 17));

    Encrypt e;
    // Owns the whole tree for the rest of the round; ed and the entries fetched from it only point
    // into it.
    std::unique_ptr<DPDFVariant> d(FromJson(dict));
    DPDFDictionary* ed = d->GetDict();
    SetStr(e.Filter, Text(ed->Get("Filter")));
    e.V = (int32_t)ed->Get("V")->intValue;
    // Entries that may be absent are copied only if present, which leaves Encrypt's own defaults
    // to stand in for the rest.
    if (DPDFVariant* l = ed->Get("Length")) e.Length = (int32_t)l->intValue;
    e.R = (int32_t)ed->Get("R")->intValue;
    // Narrowed to 32 bits, so a file that writes its permissions as 4294967292 gives the same -4
    // as one that writes them signed.
    e.P = (int32_t)ed->Get("P")->intValue;
    SetStr(e.O, Text(ed->Get("O")));
    SetStr(e.U, Text(ed->Get("U")));
    if (DPDFVariant* m = ed->Get("EncryptMetadata")) e.EncryptMetadata = m->boolValue;
    if (DPDFVariant* s = ed->Get("StmF")) SetStr(e.StmF, Text(s));
    if (DPDFVariant* s = ed->Get("StrF")) SetStr(e.StrF, Text(s));
    if (DPDFVariant* cf = ed->Get("CF")) e.CF.AppendFrom(cf->GetDict());
    // Only the first identifier of the pair enters the key. The two characters skipped are the
    // "b:" prefix of the JSON form.
    Bytes id = Hex(trailer["/ID"][0].get<std::string>().substr(2));
    SetStr(e.fileID, id);

    // The empty password opens exactly the files without a user password.
    DResult empty = e.CheckPassword(nullptr, 0);
    EXPECT_EQ(f.password.empty(), empty > 0) << std::hex << empty;
    if (!f.password.empty()) {
      EXPECT_GT(e.CheckPassword((const uint8_t*)f.password.data(), (uint32_t)f.password.size()), 0);
    }
    // Whichever check ran last was an accepted one: the empty password if the file has no user
    // password, the listed one otherwise.
    ASSERT_TRUE(e.CanEncrypt());
    // The strongest check here, because the expected key comes from qpdf and not from the code
    // under test.
    EXPECT_EQ(key, Bytes(e.fileKey, e.fileKey + e.fileKeyLength));
    pdfEncryptMethod expected = f.encryption == "aes-128" ? emAESV2 : emRC4;
    EXPECT_EQ(expected, e.strMethod);
    // Files with this in their name are left out of the stream check only; the string method was
    // still compared above.
    if (f.file.find("identity-crypt") == std::string::npos) {
      EXPECT_EQ(expected, e.stmMethod);
    }
    if (!f.owner.empty()) {
      DResult r = e.CheckPassword((const uint8_t*)f.owner.data(), (uint32_t)f.owner.size());
      EXPECT_TRUE(r > 0 && (r & kPDFPasswordOwner)) << std::hex << r;
    }
    // Comes last on purpose of order: it drops the file key, so nothing that needs the key may
    // follow it.
    EXPECT_EQ(ostrel_code::kWrongPassword, e.CheckPassword((const uint8_t*)"wrong", 5));
    EXPECT_FALSE(e.CanEncrypt());
    ++checked;
  }
  // Fails if the manifest shrinks or its encryption names change, which would otherwise let the
  // loop pass while checking little or nothing.
  EXPECT_GE(checked, 14);
}

}  // namespace

// RC4 against published vectors; password checks, file keys and object
// keys against the encrypted files of the corpus as qpdf reads them; the
// /O and /U we compute against files qpdf encrypts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "platform/codec/aac.h"
#include "platform/codec/pdf_security.h"
#include "platform/runtime/test_corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace code = ostrel_code;
using ostrel_test::CorpusDir;
using ostrel_test::HaveManifest;
using ostrel_test::HaveTool;
using ostrel_test::ManifestRow;
using ostrel_test::Quote;
using ostrel_test::ReadManifest;
using ostrel_test::RunShell;
using ostrel_test::TempDir;

// Takes the digits two at a time, so "0102030405" gives five bytes. An odd last digit is dropped,
// and an empty string gives an empty vector, which is how a failed Capture reaches the checks in
// ReadEntries.
Bytes Hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------- RC4

TEST(AAC, MatchesPublishedKeyStreams) {
  // RFC 6229: key-stream blocks at the given offsets.
  struct Block {
    // Position of the block's first byte in the key stream, counted from 0. The test compares 16
    // bytes from here.
    uint32_t offset;
    const char* hex;
  };
  struct Case {
    const char* key;
    std::vector<Block> blocks;
  } cases[] = {
      {"0102030405",
       {{0, "b2396305f03dc027ccc3524a0a1118a8"},
        {16, "6982944f18fc82d589c403a47a0d0919"},
        {240, "28cb1132c96ce286421dcaadb8b69eae"},
        {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {496, "42b7d0cdd918a8a33dd51781c81f4041"},
        {512, "6459844432a7da923cfb3eb4980661f6"},
        {752, "ec10327bde2beefd18f9277680457e22"},
        {768, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
        {1008, "45129048e6a0ed0b56b490338f078da5"},
        {1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
        {1520, "3294f744d8f9790507e70f62e5bbceea"},
        {1536, "d8729db41882259bee4f825325f5a130"},
        {2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"},
        {2048, "cc582f8ba9f265e2b1be9112e975d2d7"},
        {3056, "f2e30f9bd102ecbf75aaade9bc35c43c"},
        {3072, "ec0e11c479dc329dc8da7968fe965681"},
        {4080, "068326a2118416d21f9d04b2cd1ca050"},
        {4096, "ff25b58995996707e51fbdf08b34d875"}}},
      {"0102030405060708090a0b0c0d0e0f10",
       {{0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {240, "065902e4b620f6cc36c8589f66432f2b"},
        {256, "d39d566bc6bce3010768151549f3873f"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Bytes key = Hex(c.key);
    AAC rc4;
    ASSERT_EQ(rc4.Init(key.data(), (uint32_t)key.size()), 0);
    // Encrypting zeros leaves the bare key stream, since RC4 only XORs it onto the data. The size
    // is the largest offset in the table plus one block, 4096 + 16 = 4112; a later offset needs a
    // longer buffer.
    Bytes stream(4112, 0);
    ASSERT_EQ(rc4.Process(stream.data(), stream.data(), (uint32_t)stream.size()), 0);
    for (const Block& b : c.blocks) {
      SCOPED_TRACE(b.offset);
      EXPECT_EQ(Bytes(stream.begin() + b.offset, stream.begin() + b.offset + 16), Hex(b.hex));
    }
  }
}

TEST(AAC, EncryptsTheClassicExamples) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // RC4 keeps the length, so the output is as long as the input: the 9 letters of "Plaintext"
    // become 9 bytes, written as 18 hex digits in the table.
    Bytes key = Text(c.key), in = Text(c.plain), out(in.size());
    AAC rc4;
    ASSERT_EQ(rc4.Init(key.data(), (uint32_t)key.size()), 0);
    // Encrypts from one buffer into another, while the decryption further down works in place, so
    // both ways of calling Process are covered.
    ASSERT_EQ(rc4.Process(in.data(), out.data(), (uint32_t)in.size()), 0);
    EXPECT_EQ(out, Hex(c.cipher));
    // The same key again decrypts: Init starts the stream over.
    ASSERT_EQ(rc4.Init(key.data(), (uint32_t)key.size()), 0);
    ASSERT_EQ(rc4.Process(out.data(), out.data(), (uint32_t)out.size()), 0);
    EXPECT_EQ(out, in);
  }
}

TEST(AAC, KeyStreamRunsOnAcrossCalls) {
  Bytes key = Hex("0102030405060708090a0b0c0d0e0f10");
  Bytes data(10000);
  // Because 7 is odd, the low byte of i * 7 + 3 runs through all 256 values before it repeats, so
  // the input is neither constant nor zero.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + 3);
  AAC whole;
  whole.Init(key.data(), (uint32_t)key.size());
  Bytes once(data.size());
  whole.Process(data.data(), once.data(), (uint32_t)data.size());

  AAC pieces;
  pieces.Init(key.data(), (uint32_t)key.size());
  Bytes inPlace = data;
  size_t at = 0;
  // The lengths add up to 10000 and start the pieces at 0, 0, 1, 3, 258, 514 and 4514. The empty
  // call must succeed without moving the stream, and 255 and 256 put a cut on either side of a
  // full turn of RC4's 256-byte state.
  for (size_t n : {0, 1, 2, 255, 256, 4000, 5486}) {
    ASSERT_EQ(pieces.Process(inPlace.data() + at, inPlace.data() + at, (uint32_t)n), 0);
    at += n;
  }
  // Tells an edited list of lengths from a cipher error: a sum below 10000 would leave plain bytes
  // at the end of inPlace, and the comparison below would fail for the wrong reason.
  ASSERT_EQ(at, data.size());
  EXPECT_EQ(inPlace, once);
}

TEST(AAC, RefusesUnusableKeysAndUse) {
  // One byte longer than the longest key allowed, so the call with 257 still points at real
  // memory. The initialiser sets the first byte to 1 and the rest to 0.
  uint8_t key[257] = {1};
  uint8_t buf[4] = {1, 2, 3, 4};
  AAC rc4;
  EXPECT_EQ(rc4.Process(buf, buf, 4), code::kBadArgument);  // no key yet
  // A refused call must not have written to the output, which here is also the input.
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(rc4.Init(key, 0), code::kBadArgument);
  EXPECT_EQ(rc4.Init(key, 257), code::kBadArgument);
  EXPECT_EQ(rc4.Init(nullptr, 5), code::kBadArgument);
  // Three failed calls of Init in a row must not leave the object usable with half a key.
  EXPECT_EQ(rc4.Process(buf, buf, 4), code::kBadArgument);
  // 256 bytes is the upper limit and is accepted; 257 above is the first length refused.
  EXPECT_EQ(rc4.Init(key, 256), 0);
  EXPECT_EQ(rc4.Process(buf, buf, 4), 0);
  // A failed Init drops the previous key rather than go on with it.
  EXPECT_EQ(rc4.Init(key, 0), code::kBadArgument);
  EXPECT_EQ(rc4.Process(buf, buf, 4), code::kBadArgument);
}

// Shows that new for this class goes through the allocator that the failure hook controls. With
// the hook set to 1 the non-throwing new must return null; if the class used another allocator, it
// would still succeed. Setting the hook back to 0 lets the second new work.
TEST(AAC, ComesFromTheRuntimeAllocator) {
  MKFailAllocationAt(1);
  AAC* p = new (std::nothrow) AAC;
  MKFailAllocationAt(0);
  EXPECT_EQ(p, nullptr);
  p = new AAC;
  ASSERT_NE(p, nullptr);
  delete p;
}

// ------------------------------------------------------ computed /O and /U

struct Handler {
  // The tests fill the first five fields by position, as in {3, 16, "user", "owner", true}, so
  // their order must stay. The fields after them keep their defaults until Compute writes O, U and
  // key.
  int32_t R;
  uint32_t keyLength;
  std::string user, owner;
  bool encryptMetadata;
  int32_t P = -3904;
  Bytes id = Hex("c0ffee00112233445566778899aabbcc");
  // key has room for the longest file key, 16 bytes; only the first keyLength of them are filled
  // and compared.
  Bytes O = Bytes(32), U = Bytes(32), key = Bytes(16);
};

// Fills in O, U and key from the passwords and the other fields. /O has to be made first, because
// its 32 bytes go into the hash behind both /U and the file key; with the order reversed, /U would
// belong to an /O of zeros.
void Compute(Handler& h) {
  ASSERT_EQ(PDF_ComputeOEntry((const uint8_t*)h.owner.data(), (uint32_t)h.owner.size(),
                              (const uint8_t*)h.user.data(), (uint32_t)h.user.size(), h.R,
                              h.keyLength, h.O.data()),
            0);
  ASSERT_EQ(PDF_ComputeUEntry((const uint8_t*)h.user.data(), (uint32_t)h.user.size(), h.O.data(),
                              32, h.P, h.id.data(), (uint32_t)h.id.size(), h.R, h.keyLength,
                              h.encryptMetadata, h.U.data(), h.key.data()),
            0);
}

// Fills key with 0xAA before the call, so that a caller can see which bytes were written: with a
// 5-byte key, bytes 5 to 15 must still be 0xAA, and after a refusal all 16 must be.
int32_t Check(const Handler& h, const std::string& password, Bytes* key) {
  key->assign(16, 0xAA);
  return PDF_CheckPassword((const uint8_t*)password.data(), (uint32_t)password.size(), h.O.data(),
                           (uint32_t)h.O.size(), h.U.data(), (uint32_t)h.U.size(), h.P, h.id.data(),
                           (uint32_t)h.id.size(), h.R, key->data(), h.keyLength, 0,
                           h.encryptMetadata);
}

TEST(PDFSecurity, ComputedEntriesAcceptTheirPasswords) {
  // Exactly 32 characters, 26 letters and 6 digits, which is as much of a password as the handler
  // looks at. Anything added to it falls outside and makes no difference.
  const std::string long32 = "abcdefghijklmnopqrstuvwxyz012345";
  Handler cases[] = {
      {2, 5, "user", "owner", true},   {3, 16, "user", "owner", true},
      {3, 5, "u", "o", true},          {3, 10, "", "owner", true},
      {4, 16, "user", "owner", false}, {4, 16, "user", "owner", true},
      {3, 16, "same", "", true},  // no owner password: the user password owns
      {3, 16, long32, "owner", true},
  };
  for (Handler& h : cases) {
    SCOPED_TRACE("R " + std::to_string(h.R) + " bytes " + std::to_string(h.keyLength) + " user '" +
                 h.user + "' owner '" + h.owner + "'");
    Compute(h);
    // With no owner password, /O is made from the user password, so that one password must be
    // reported as both: 1 | 2 = 3.
    bool ownerIsUser = h.owner.empty();
    Bytes key;
    EXPECT_EQ(Check(h, h.user, &key), kPDFPasswordUser | (ownerIsUser ? kPDFPasswordOwner : 0));
    EXPECT_EQ(Bytes(key.begin(), key.begin() + h.keyLength),
              Bytes(h.key.begin(), h.key.begin() + h.keyLength));
    if (h.keyLength < 16) {
      EXPECT_EQ(key[h.keyLength], 0xAA) << "wrote past the key";
    }
    if (!ownerIsUser) {
      // The owner password must lead to the same file key as the user password, since the file is
      // encrypted with one key. The user bit stays clear because the two passwords differ in these
      // cases.
      EXPECT_EQ(Check(h, h.owner, &key), kPDFPasswordOwner);
      EXPECT_EQ(Bytes(key.begin(), key.begin() + h.keyLength),
                Bytes(h.key.begin(), h.key.begin() + h.keyLength));
    }
    // One more character turns "user" into another password, which is refused. After the
    // 32-character one, the "x" is byte 33 and does not count, so the result is still the user
    // password.
    EXPECT_EQ(Check(h, h.user + "x", &key), h.user.size() >= 32 ? kPDFPasswordUser : 0);
    EXPECT_EQ(Check(h, "wrong", &key), 0);
    EXPECT_EQ(key, Bytes(16, 0xAA)) << "a refused password must leave the key alone";
  }
}

TEST(PDFSecurity, EntriesDependOnEveryInput) {
  Handler base{3, 16, "user", "owner", true};
  Compute(base);
  Bytes key;
  // The unchanged entries have to be accepted first; otherwise the zeros expected below would
  // prove nothing.
  ASSERT_EQ(Check(base, "user", &key), kPDFPasswordUser);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a change that needs
    // a local variable would call for another type.
    void (*change)(Handler&);
  } cases[] = {
      {"P", [](Handler& h) { h.P ^= 4; }},
      {"file identifier", [](Handler& h) { h.id[0] ^= 1; }},
      {"O", [](Handler& h) { h.O[31] ^= 1; }},
      {"U", [](Handler& h) { h.U[0] ^= 1; }},
      {"revision", [](Handler& h) { h.R = 2; }},
      {"EncryptMetadata at revision 4",
       [](Handler& h) {
         h.R = 4;  // entries made for R 3 match R 4 only while metadata is encrypted
         h.encryptMetadata = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a fresh copy, so that one change does not carry over into the next case and hide
    // what it does alone.
    Handler h = base;
    c.change(h);
    EXPECT_EQ(Check(h, "user", &key), 0);
  }
  // The part of /U past 16 bytes is not compared from revision 3 on.
  Handler h = base;
  // Byte 20 lies past the 16 that are compared, whereas the "U" case above changes byte 0 and is
  // refused.
  h.U[20] ^= 1;
  EXPECT_EQ(Check(h, "user", &key), kPDFPasswordUser);
}

TEST(PDFSecurity, RefusesArgumentsItCannotUse) {
  Handler h{3, 16, "user", "owner", true};
  Compute(h);
  uint8_t key[16];
  const uint8_t* pw = (const uint8_t*)"user";
  // Fixes the password, /P, file identifier and metadata flag at values that work and leaves the
  // rest to the caller. The first call below is accepted, so a 0 from a later one comes from the
  // one argument that differs from it.
  auto check = [&](const uint8_t* O, uint32_t olen, const uint8_t* U, uint32_t ulen, int32_t R,
                   uint8_t* k, uint32_t klen) {
    return PDF_CheckPassword(pw, 4, O, olen, U, ulen, h.P, h.id.data(), 16, R, k, klen, 0, 1);
  };
  EXPECT_EQ(check(h.O.data(), 32, h.U.data(), 32, 3, key, 16), kPDFPasswordUser);
  EXPECT_EQ(check(h.O.data(), 31, h.U.data(), 32, 3, key, 16), 0);
  // At revision 3 the first 16 bytes of /U count, so 15 is one too few and 16, on the next line,
  // is just enough.
  EXPECT_EQ(check(h.O.data(), 32, h.U.data(), 15, 3, key, 16), 0);
  EXPECT_EQ(check(h.O.data(), 32, h.U.data(), 16, 3, key, 16), kPDFPasswordUser);
  EXPECT_EQ(check(nullptr, 32, h.U.data(), 32, 3, key, 16), 0);
  EXPECT_EQ(check(h.O.data(), 32, h.U.data(), 32, 3, nullptr, 16), 0);
  EXPECT_EQ(check(h.O.data(), 32, h.U.data(), 32, 3, key, 0), 0);
  // Key lengths 0 and 17 lie just outside the accepted range of 1 to 16. The buffer has 16 bytes,
  // so 17 must be refused before anything is written.
  EXPECT_EQ(check(h.O.data(), 32, h.U.data(), 32, 3, key, 17), 0);
  for (int32_t R : {-1, 0, 1, 5, 6})
    EXPECT_EQ(check(h.O.data(), 32, h.U.data(), 32, R, key, 16), 0);

  uint8_t O[32], U[32];
  EXPECT_EQ(PDF_ComputeOEntry(pw, 4, pw, 4, 2, 16, O), code::kBadArgument);  // revision 2 is 40-bit
  EXPECT_EQ(PDF_ComputeOEntry(pw, 4, pw, 4, 3, 4, O), code::kBadArgument);
  EXPECT_EQ(PDF_ComputeOEntry(pw, 4, pw, 4, 5, 16, O), code::kNotSupported);
  EXPECT_EQ(PDF_ComputeOEntry(pw, 4, pw, 4, 3, 16, nullptr), code::kBadArgument);
  // The refusal comes from /O being one byte short. The null at the end is not the reason, because
  // the file key is an optional result.
  EXPECT_EQ(PDF_ComputeUEntry(pw, 4, h.O.data(), 31, 0, nullptr, 0, 3, 16, 1, U, nullptr),
            code::kBadArgument);
  EXPECT_EQ(PDF_ComputeUEntry(pw, 4, h.O.data(), 32, 0, nullptr, 0, 1, 16, 1, U, nullptr),
            code::kNotSupported);

  uint8_t objKey[16];
  uint32_t n = 0;
  // Lengths 0 and 17 are the nearest values outside 1 to 16. The array has 16 bytes, so the second
  // call must be turned down before the key is read.
  EXPECT_EQ(PDF_GenerateRC4Key(key, 0, 1, 0, objKey, &n), code::kBadArgument);
  EXPECT_EQ(PDF_GenerateRC4Key(key, 17, 1, 0, objKey, &n), code::kBadArgument);
  EXPECT_EQ(PDF_GenerateRC4Key(nullptr, 5, 1, 0, objKey, &n), code::kBadArgument);
  EXPECT_EQ(PDF_GenerateRC4Key(key, 5, 1, 0, nullptr, &n), code::kBadArgument);
  EXPECT_EQ(PDF_GenerateRC4Key(key, 5, 1, 0, objKey, nullptr), code::kBadArgument);
}

TEST(PDFSecurity, ObjectKeyLengthIsFileKeyPlusFiveAtMostSixteen) {
  uint8_t fileKey[16] = {0};
  // Lengths on both sides of the cut: 1, 5, 10 and 11 give 6, 10, 15 and 16, while 12 and 16 would
  // give 17 and 21 and are held at 16.
  for (uint32_t n : {1u, 5u, 10u, 11u, 12u, 16u}) {
    uint8_t objKey[16];
    uint32_t len = 0;
    ASSERT_EQ(PDF_GenerateRC4Key(fileKey, n, 7, 0, objKey, &len), 0);
    EXPECT_EQ(len, n + 5 < 16 ? n + 5 : 16u);
  }
  // Only the low three bytes of the number and two of the generation count.
  uint8_t a[16], b[16], c[16];
  uint32_t la, lb, lc;
  // The second call differs only in bits that are cut off: 0xFF123456 keeps 0x123456 and 0x70102
  // keeps 0x0102, so its key equals the first. The third changes the lowest byte of the object
  // number and must give another key.
  PDF_GenerateRC4Key(fileKey, 5, 0x123456, 0x0102, a, &la);
  PDF_GenerateRC4Key(fileKey, 5, 0xFF123456, 0x70102, b, &lb);
  PDF_GenerateRC4Key(fileKey, 5, 0x123457, 0x0102, c, &lc);
  EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb));
  EXPECT_NE(Bytes(a, a + la), Bytes(c, c + lc));
}

// ------------------------------------------------------------ qpdf, corpus

// The encryption entries of a file as qpdf shows them, and its file key.
struct Entries {
  Bytes O, U, id, fileKey;
  // lengthBits is /Length as the file states it, in bits. The 40 stays when the dictionary has
  // none, which is the format's default, and becomes a 5-byte key once divided by 8.
  int32_t P = 0, R = 0, lengthBits = 40;
  bool encryptMetadata = true;
};

// Returns what the first group of the pattern matched at its first occurrence, so a pattern needs
// at least one group. No match gives an empty string, which callers test for instead of catching
// an error.
std::string Capture(const std::string& text, const std::string& re) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(re)) ? m[1].str() : std::string();
}

// Runs qpdf three times: on the trailer for the file identifier and the number of the encryption
// dictionary, on that dictionary for its entries, and for the file key. The password must open the
// file. False means that something needed was not found, for instance because qpdf failed and
// printed nothing usable.
bool ReadEntries(const std::string& file, const std::string& password, Entries* e) {
  std::string pw = "--password=" + Quote(password) + " ";
  std::string trailer = RunShell("qpdf " + pw + "--show-object=trailer " + Quote(file)).output;
  std::string obj = Capture(trailer, R"(/Encrypt (\d+ \d+) R)");
  // Takes the first of the two strings in /ID, the one that goes into the key; the second may
  // change whenever a file is saved.
  e->id = Hex(Capture(trailer, R"(/ID \[ *<([0-9a-fA-F]*)>)"));
  if (obj.empty() || e->id.empty()) return false;
  // Turns "12 0" into "12,0", the form in which qpdf's --show-object takes an object and its
  // generation.
  obj[obj.find(' ')] = ',';
  std::string dict = RunShell("qpdf " + pw + "--show-object=" + obj + " " + Quote(file)).output;
  // Crypt filters have a /Length of their own.
  dict = std::regex_replace(dict, std::regex("/CF <<.*?>> >>"), "");
  e->O = Hex(Capture(dict, "/O <([0-9a-fA-F]*)>"));
  e->U = Hex(Capture(dict, "/U <([0-9a-fA-F]*)>"));
  std::string p = Capture(dict, R"(/P (-?\d+))"), r = Capture(dict, R"(/R (\d+))");
  std::string len = Capture(dict, R"(/Length (\d+))");
  if (p.empty() || r.empty()) return false;
  // Read as 64 bits and then narrowed, because some files write /P as an unsigned number:
  // 4294963392 becomes -3904, while stoi would throw on it.
  e->P = (int32_t)std::stoll(p);
  e->R = std::stoi(r);
  if (!len.empty()) e->lengthBits = std::stoi(len);
  // Metadata counts as encrypted unless the dictionary says false, so a missing entry means true.
  e->encryptMetadata = dict.find("/EncryptMetadata false") == std::string::npos;
  std::string info =
      RunShell("qpdf " + pw + "--show-encryption-key --show-encryption " + Quote(file)).output;
  e->fileKey = Hex(Capture(info, "Encryption key = ([0-9a-fA-F]+)"));
  return e->O.size() >= 32 && e->U.size() >= 32 && !e->fileKey.empty();
}

// The counterpart of Check for entries read from a file, with the same 0xAA filling. The key
// length comes from bits, so 40 gives 5 bytes and 128 gives 16, the size of the buffer.
int32_t CheckPassword(const Entries& e, const std::string& pw, Bytes* key) {
  key->assign(16, 0xAA);
  return PDF_CheckPassword((const uint8_t*)pw.data(), (uint32_t)pw.size(), e.O.data(),
                           (uint32_t)e.O.size(), e.U.data(), (uint32_t)e.U.size(), e.P, e.id.data(),
                           (uint32_t)e.id.size(), e.R, key->data(), (uint32_t)e.lengthBits / 8, 0,
                           e.encryptMetadata);
}

struct CorpusFile {
  std::string name, user, owner, notes;
};

std::vector<CorpusFile> Rc4Files() {
  std::vector<CorpusFile> out;
  for (const ManifestRow& row : ReadManifest(CorpusDir())) {
    if (row["category"] == "encrypted-rc4")
      out.push_back({row["file"], row["password"], row["owner_password"], row["notes"]});
  }
  return out;
}

TEST(PDFSecurity, CorpusPasswordsGiveQpdfsFileKeys) {
  if (!HaveManifest(CorpusDir()))
    GTEST_SKIP() << "corpus not found at " << CorpusDir() << " (set OSTREL_CORPUS)";
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  std::vector<CorpusFile> files = Rc4Files();
  // A lower bound, so that a manifest with lost rows or a renamed category fails here instead of
  // passing with an empty loop.
  EXPECT_GE(files.size(), 14u);
  for (const CorpusFile& f : files) {
    SCOPED_TRACE(f.name);
    Entries e;
    ASSERT_TRUE(ReadEntries(CorpusDir() + "/" + f.name, f.user.empty() ? f.owner : f.user, &e));
    // The file itself does not tell whether an empty password is the owner's too, so the
    // manifest's note decides it. The wording must match the manifest exactly.
    bool emptyOwnsToo =
        f.notes.find("the empty password is the owner password too") != std::string::npos;
    Bytes key;
    EXPECT_EQ(CheckPassword(e, f.user, &key),
              kPDFPasswordUser | (f.user.empty() && emptyOwnsToo ? kPDFPasswordOwner : 0));
    // Compares as many bytes as qpdf printed, because the rest of the 16-byte buffer still holds
    // 0xAA when the key is shorter.
    EXPECT_EQ(Bytes(key.begin(), key.begin() + (long)e.fileKey.size()), e.fileKey);
    if (!f.owner.empty()) {
      EXPECT_EQ(CheckPassword(e, f.owner, &key), kPDFPasswordOwner);
      EXPECT_EQ(Bytes(key.begin(), key.begin() + (long)e.fileKey.size()), e.fileKey);
    }
    // Besides a plainly wrong word, these try a trailing space and capitals: passwords are
    // compared byte for byte, with no trimming or folding of case.
    for (const char* wrong : {"wrong", "user ", "OWNER"}) {
      if (f.user == wrong || f.owner == wrong) continue;
      EXPECT_EQ(CheckPassword(e, wrong, &key), 0) << wrong;
    }
  }
}

// Reads through the stream buffer, so white space and line ends are kept as they are. A file that
// cannot be opened gives an empty vector.
Bytes ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

// One encrypted stream of a file: its bytes as stored, and as qpdf
// decrypts them (still filtered).
bool EncryptedStream(const std::string& file, const std::string& password, uint32_t* num,
                     uint32_t* gen, Bytes* stored, Bytes* plain) {
  // Goes through the cross-reference table and stops at the first stream that fits, setting all
  // four results together. They are left alone when it returns false.
  std::string pw = "--password=" + Quote(password) + " ";
  std::string xref = RunShell("qpdf " + pw + "--show-xref " + Quote(file)).output;
  Bytes bytes = ReadWhole(file);
  // Matches only objects with a file offset of their own. Those inside an object stream are
  // encrypted as part of that stream and have no object key to test.
  std::regex entry(R"((\d+)/(\d+): uncompressed; offset = (\d+))");
  for (std::sregex_iterator it(xref.begin(), xref.end(), entry), end; it != end; ++it) {
    std::string obj = (*it)[1].str() + "," + (*it)[2].str();
    std::string dict = RunShell("qpdf " + pw + "--show-object=" + obj + " " + Quote(file)).output;
    if (dict.find("Object is stream") == std::string::npos) continue;
    // Cross-reference streams are never encrypted; metadata may not be.
    if (dict.find("/Type /XRef") != std::string::npos ||
        dict.find("/Metadata") != std::string::npos || dict.find("/Crypt") != std::string::npos)
      continue;
    std::string out =
        RunShell("qpdf " + pw + "--show-object=" + obj + " --raw-stream-data " + Quote(file))
            .output;
    // Passes over very short streams, and also those for which qpdf printed nothing.
    if (out.size() < 8) continue;
    size_t at = std::stoul((*it)[3].str());
    // Looks for the keyword in at most 4096 bytes from the start of the object, or fewer near the
    // end of the file.
    std::string head(bytes.begin() + (long)at,
                     bytes.begin() + (long)std::min(bytes.size(), at + 4096));
    size_t s = head.find("stream");
    if (s == std::string::npos) return false;
    // Steps over the six letters of the keyword and the line end after it, either CR LF or a
    // single LF. Being off by one here would shift every byte against the key stream and make the
    // decryption fail.
    s += 6;
    if (head[s] == '\r') ++s;
    if (head[s] == '\n') ++s;
    // RC4 does not change the length, so the size of qpdf's decrypted output is also the number of
    // stored bytes to take.
    if (at + s + out.size() > bytes.size()) return false;
    stored->assign(bytes.begin() + (long)(at + s), bytes.begin() + (long)(at + s + out.size()));
    plain->assign(out.begin(), out.end());
    *num = (uint32_t)std::stoul((*it)[1].str());
    *gen = (uint32_t)std::stoul((*it)[2].str());
    return true;
  }
  return false;
}

TEST(PDFSecurity, ObjectKeysDecryptCorpusStreamsAsQpdfDoes) {
  if (!HaveManifest(CorpusDir()))
    GTEST_SKIP() << "corpus not found at " << CorpusDir() << " (set OSTREL_CORPUS)";
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  int checked = 0;
  for (const CorpusFile& f : Rc4Files()) {
    SCOPED_TRACE(f.name);
    std::string pw = f.user.empty() ? f.owner : f.user;
    std::string path = CorpusDir() + "/" + f.name;
    Entries e;
    ASSERT_TRUE(ReadEntries(path, pw, &e));
    Bytes fileKey;
    ASSERT_NE(CheckPassword(e, pw, &fileKey), 0);
    // Drops the 0xAA filling behind a short key. The object key is a hash over the whole file key
    // passed in, so 16 bytes instead of 5 would give a different one.
    fileKey.resize((size_t)e.lengthBits / 8);
    uint32_t num = 0, gen = 0;
    Bytes stored, plain;
    if (!EncryptedStream(path, pw, &num, &gen, &stored, &plain)) continue;  // all in object streams
    uint8_t objKey[16];
    uint32_t n = 0;
    ASSERT_EQ(PDF_GenerateRC4Key(fileKey.data(), (uint32_t)fileKey.size(), num, gen, objKey, &n),
              0);
    AAC rc4;
    ASSERT_EQ(rc4.Init(objKey, n), 0);
    ASSERT_EQ(rc4.Process(stored.data(), stored.data(), (uint32_t)stored.size()), 0);
    EXPECT_EQ(stored, plain) << "object " << num;
    ++checked;
  }
  // Files without a suitable stream are skipped above, so this makes sure that enough of them were
  // really decrypted.
  EXPECT_GE(checked, 10);
}

TEST(PDFSecurity, ComputedEntriesMatchFilesQpdfEncrypts) {
  if (!HaveManifest(CorpusDir()))
    GTEST_SKIP() << "corpus not found at " << CorpusDir() << " (set OSTREL_CORPUS)";
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  struct Case {
    const char* user;
    const char* owner;
    // What follows the two passwords on qpdf's command line: the key length in bits, then flags.
    // The revision is not listed here but read back from the finished file.
    const char* options;
  } cases[] = {
      {"user", "owner", "40"},
      {"", "owner40", "40 --print=n --modify=n"},
      {"user", "owner", "128 --use-aes=n"},
      {"view", "master", "128 --use-aes=n --print=low --extract=n"},
      {"u", "o", "128 --use-aes=n --force-V4"},
      {"", "owner", "128 --use-aes=n --force-V4 --cleartext-metadata"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " user '" + c.user + "' owner '" + c.owner + "'");
    std::string out = dir.File("enc" + std::to_string(i++) + ".pdf");
    // qpdf refuses to write RC4 files unless --allow-weak-crypto is given. The exit status is not
    // looked at; if no usable file results, ReadEntries returns false and stops the test.
    RunShell("qpdf --static-id --allow-weak-crypto --encrypt " + Quote(c.user) + " " +
             Quote(c.owner) + " " + c.options + " -- " +
             Quote(CorpusDir() + "/classic-minimal.pdf") + " " + Quote(out) + " 2>&1");
    Entries e;
    ASSERT_TRUE(ReadEntries(out, c.owner, &e));
    uint32_t n = (uint32_t)e.lengthBits / 8;
    std::string user = c.user, owner = c.owner;
    Bytes O(32), U(32), key(16);
    ASSERT_EQ(
        PDF_ComputeOEntry((const uint8_t*)owner.data(), (uint32_t)owner.size(),
                          (const uint8_t*)user.data(), (uint32_t)user.size(), e.R, n, O.data()),
        0);
    EXPECT_EQ(O, Bytes(e.O.begin(), e.O.begin() + 32));
    // Uses the /O from the file, not the one computed above, so that an error in /O does not show
    // up again as a wrong /U and key.
    ASSERT_EQ(PDF_ComputeUEntry((const uint8_t*)user.data(), (uint32_t)user.size(), e.O.data(), 32,
                                e.P, e.id.data(), (uint32_t)e.id.size(), e.R, n, e.encryptMetadata,
                                U.data(), key.data()),
              0);
    size_t compared = e.R == 2 ? 32 : 16;  // the rest is free padding
    EXPECT_EQ(Bytes(U.begin(), U.begin() + (long)compared),
              Bytes(e.U.begin(), e.U.begin() + (long)compared));
    EXPECT_EQ(Bytes(key.begin(), key.begin() + n), e.fileKey);
  }
}

}  // namespace

// Revisions 5 and 6 are checked against real files by the reader's corpus
// test; here, the arguments that must never match.
TEST(PDFSecurityAES256, UnusableArgumentsNeverMatch) {
  uint8_t O[48] = {}, U[48] = {};
  // Each case breaks one condition and keeps the others valid: the revision just below 5 or just
  // above 6, or an entry shorter than 48 bytes. The arrays are full size, so only the stated
  // length is short.
  struct {
    const char* name;
    uint32_t oLen, uLen;
    int32_t R;
  } cases[] = {
      {"revision 4", 48, 48, 4},
      {"revision 7", 48, 48, 7},
      {"short U", 48, 47, 6},
      {"short O", 32, 48, 5},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, PDF_CheckPasswordAES256((const uint8_t*)"pw", 2, O, c.oLen, U, c.uLen, c.R));
  }
  // All-zero entries do not match a password either (the hash of the salt
  // is not zero), and a null password is the empty one.
  EXPECT_EQ(0, PDF_CheckPasswordAES256(nullptr, 5, O, 48, U, 48, 6));
}

namespace {

struct AES256Entries {
  // For revision 6, O and U have 48 bytes, OE, UE and fileKey 32, and Perms 16.
  Bytes O, U, OE, UE, Perms, fileKey;
  int32_t P = 0;
  bool encryptMetadata = true;
};

// Passes the vectors' own sizes, so a test can shorten an entry simply by resizing it. The key is
// set to 32 bytes of 0xAA first, which shows whether a refusal left it alone.
int32_t FileKeyAES256(const AES256Entries& e, const std::string& pw, Bytes* key, int32_t R = 6) {
  key->assign(32, 0xAA);
  return PDF_GetFileKeyAES256(
      (const uint8_t*)pw.data(), (uint32_t)pw.size(), e.O.data(), (uint32_t)e.O.size(), e.U.data(),
      (uint32_t)e.U.size(), e.OE.data(), (uint32_t)e.OE.size(), e.UE.data(), (uint32_t)e.UE.size(),
      e.Perms.data(), (uint32_t)e.Perms.size(), e.P, e.encryptMetadata, R, key->data());
}

// Sizes the vectors before the call, because PDF_ComputeAES256Entries is given no lengths and
// writes the full size of each entry. The check is an EXPECT since gtest's ASSERT cannot be used
// in a function that returns a value.
AES256Entries Computed(const std::string& user, const std::string& owner, int32_t P,
                       bool encryptMetadata = true) {
  AES256Entries e;
  e.O.resize(48);
  e.U.resize(48);
  e.OE.resize(32);
  e.UE.resize(32);
  e.Perms.resize(16);
  e.fileKey.resize(32);
  e.P = P;
  e.encryptMetadata = encryptMetadata;
  EXPECT_EQ(0, PDF_ComputeAES256Entries((const uint8_t*)user.data(), (uint32_t)user.size(),
                                        (const uint8_t*)owner.data(), (uint32_t)owner.size(), P,
                                        encryptMetadata, e.fileKey.data(), e.U.data(), e.UE.data(),
                                        e.O.data(), e.OE.data(), e.Perms.data()));
  return e;
}

}  // namespace

TEST(PDFSecurityAES256, ComputedEntriesGiveTheKeyToEitherPassword) {
  AES256Entries e = Computed("user", "owner", -3904, false);
  Bytes key;
  EXPECT_EQ(kPDFPasswordUser, FileKeyAES256(e, "user", &key));
  EXPECT_EQ(e.fileKey, key);
  EXPECT_EQ(kPDFPasswordOwner, FileKeyAES256(e, "owner", &key));
  EXPECT_EQ(e.fileKey, key);
  EXPECT_EQ(0, FileKeyAES256(e, "other", &key));
  EXPECT_EQ(Bytes(32, 0xAA), key) << "a refused password leaves the key alone";

  // /P or /EncryptMetadata changed after the fact: the password still
  // opens the file, and the mismatch is reported.
  AES256Entries edited = e;
  // The result is then 1 | 4 = 5: the key is still delivered, and only the comparison with /Perms
  // fails.
  edited.P = -4;
  EXPECT_EQ(kPDFPasswordUser | kPDFPermsMismatch, FileKeyAES256(edited, "user", &key));
  edited = e;
  edited.encryptMetadata = true;
  EXPECT_EQ(kPDFPasswordOwner | kPDFPermsMismatch, FileKeyAES256(edited, "owner", &key));
  // Without the wrapped key nothing opens.
  edited = e;
  // One byte short of the 32 needed. The user password gets its key from /UE, so it is refused
  // even though it matches /U.
  edited.UE.resize(31);
  EXPECT_EQ(0, FileKeyAES256(edited, "user", &key));

  // An empty owner password is the user password; every set of entries
  // has its own random key and salts.
  AES256Entries same = Computed("pw", "", -4);
  EXPECT_EQ(kPDFPasswordUser | kPDFPasswordOwner, FileKeyAES256(same, "pw", &key));
  AES256Entries again = Computed("pw", "", -4);
  // Equal passwords and permissions must still give different results: a repeated key or salt
  // would mean that the random source was not used afresh.
  EXPECT_NE(same.fileKey, again.fileKey);
  EXPECT_NE(same.U, again.U);
  EXPECT_NE(same.O, again.O);
}

TEST(PDFSecurityAES256, FileKeysOfFilesQpdfEncryptsMatchItsOwn) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string plain = dir.path() + "/plain.pdf";
  {
    // A minimal file for qpdf to encrypt; qpdf --check would repair its
    // missing cross-reference table, which does not matter here.
    std::ofstream f(plain, std::ios::binary);
    // The stream is closed at the end of this block, which writes out its buffer; without the
    // block, qpdf could find an empty or partial file.
    f << "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
         "trailer << /Root 1 0 R >>\n%%EOF\n";
  }
  struct Case {
    const char* what;
    const char* user;
    const char* owner;
    const char* extra;
  } cases[] = {
      {"both passwords", "u", "o", ""},
      {"empty user password", "", "o", ""},
      {"cleartext metadata, restricted", "u", "o", "--cleartext-metadata --print=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.path() + "/aes.pdf";
    int status =
        RunShell(std::string("qpdf --encrypt ") + Quote(c.user) + " " + Quote(c.owner) + " 256 " +
                 c.extra + " -- " + Quote(plain) + " " + Quote(out) + " 2>/dev/null")
            .status;
    ASSERT_TRUE(status == 0 || status == 3) << status;  // 3: qpdf's warnings
    // Opens the file as the owner, whose password is set in all three cases, whereas one user
    // password is empty.
    std::string pw = std::string("--password=") + Quote(c.owner) + " ";
    std::string trailer = RunShell("qpdf " + pw + "--show-object=trailer " + Quote(out)).output;
    // Captures only the object number, unlike ReadEntries; qpdf takes the generation as 0 when it
    // is left out.
    std::string obj = Capture(trailer, R"(/Encrypt (\d+) \d+ R)");
    ASSERT_FALSE(obj.empty());
    std::string dict = RunShell("qpdf " + pw + "--show-object=" + obj + " " + Quote(out)).output;
    AES256Entries e;
    e.O = Hex(Capture(dict, "/O <([0-9a-fA-F]*)>"));
    e.U = Hex(Capture(dict, "/U <([0-9a-fA-F]*)>"));
    e.OE = Hex(Capture(dict, "/OE <([0-9a-fA-F]*)>"));
    e.UE = Hex(Capture(dict, "/UE <([0-9a-fA-F]*)>"));
    e.Perms = Hex(Capture(dict, "/Perms <([0-9a-fA-F]*)>"));
    e.P = (int32_t)std::stoll(Capture(dict, R"(/P (-?\d+))"));
    e.encryptMetadata = dict.find("/EncryptMetadata false") == std::string::npos;
    std::string info =
        RunShell("qpdf " + pw + "--show-encryption-key --show-encryption " + Quote(out)).output;
    Bytes qpdfKey = Hex(Capture(info, "Encryption key = ([0-9a-fA-F]+)"));
    // Also stops the case when qpdf printed no key, since an empty capture gives 0 bytes.
    ASSERT_EQ(32u, qpdfKey.size());
    Bytes key;
    // Masks out the owner bit but not kPDFPermsMismatch, so this also requires that /P and the
    // metadata flag read from the dictionary agree with /Perms. In the last case the flag is
    // false, which tests that value too.
    EXPECT_EQ(kPDFPasswordUser, FileKeyAES256(e, c.user, &key) & ~kPDFPasswordOwner);
    EXPECT_EQ(qpdfKey, key);
    EXPECT_EQ(kPDFPasswordOwner, FileKeyAES256(e, c.owner, &key));
    EXPECT_EQ(qpdfKey, key);
  }
}

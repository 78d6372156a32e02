// AES-CBC against the published vectors, in pieces and in place; the
// random source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codec/aes_cipher.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the digits in pairs, so "6bc1" gives the bytes 0x6b and 0xc1. The bound i + 1 < size drops
// a lone digit at the end, and std::stoul throws where a pair doesn't start with a digit it can
// read.
Bytes Hex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
  return b;
}

// The CBC examples of NIST SP 800-38A (F.2.1 and F.2.5): four blocks.
const Bytes kIV = Hex("000102030405060708090a0b0c0d0e0f");
const Bytes kPlain =
    Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
struct Vector {
  const char* name;
  Bytes key, cipher;
};
const Vector kVectors[] = {
    {"AES-128", Hex("2b7e151628aed2a6abf7158809cf4f3c"),
     Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7")},
    {"AES-256", Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
     Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b")},
};

// Runs the cipher over `in` in pieces of `piece` bytes, in place.
Bytes Cipher(const Bytes& key, const Bytes& in, bool encrypt, uint32_t piece) {
  AESCipher c;
  // One Init serves all the pieces. The chaining value has to carry over from one Process call to
  // the next, or the second piece would come out wrong.
  EXPECT_EQ(0, c.Init(key.data(), (uint32_t)key.size(), kIV.data(), encrypt));
  Bytes out = in;
  // The piece size must divide the length of `in`: the last call also takes a full piece and would
  // otherwise run past the end of `out`.
  for (size_t at = 0; at < out.size(); at += piece) {
    EXPECT_EQ(0, c.Process(out.data() + at, out.data() + at, piece));
  }
  return out;
}

}  // namespace

TEST(AESCipher, MatchesPublishedVectorsWholeAndInPieces) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    // The 64 bytes go through in one call, then in four of 16 and two of 32. The last two sizes
    // show that the chain survives between calls.
    for (uint32_t piece : {64u, 16u, 32u}) {
      EXPECT_EQ(v.cipher, Cipher(v.key, kPlain, true, piece));
      EXPECT_EQ(kPlain, Cipher(v.key, v.cipher, false, piece));
    }
    // Out of place as well.
    AESCipher c;
    ASSERT_EQ(0, c.Init(v.key.data(), (uint32_t)v.key.size(), kIV.data(), false));
    Bytes out(v.cipher.size());
    ASSERT_EQ(0, c.Process(v.cipher.data(), out.data(), (uint32_t)out.size()));
    EXPECT_EQ(kPlain, out);
  }
}

TEST(AESCipher, RefusesUnusableKeysAndPartialBlocks) {
  AESCipher c;
  uint8_t key[32] = {}, buf[32] = {7};
  EXPECT_EQ(ostrel_code::kBadArgument, c.Process(buf, buf, 16)) << "before Init";
  // 24 bytes is a key length of AES, but this class refuses it along with the lengths that AES
  // doesn't have.
  for (uint32_t n : {0u, 5u, 24u, 33u}) {
    EXPECT_EQ(ostrel_code::kBadArgument, c.Init(key, n, nullptr, true)) << n;
  }
  EXPECT_EQ(ostrel_code::kBadArgument, c.Init(nullptr, 16, nullptr, true));
  ASSERT_EQ(0, c.Init(key, 16, nullptr, true));
  // Fifteen bytes is one short of a block.
  EXPECT_EQ(ostrel_code::kBadArgument, c.Process(buf, buf, 15));
  EXPECT_EQ(7, buf[0]) << "a refused call leaves the data alone";
  // An empty run is no error, unlike a partial block, and needs no special case in callers.
  EXPECT_EQ(0, c.Process(buf, buf, 0));
}

TEST(AESCipher, SingleBlockWithoutChainingIsItsOwnInverse) {
  // The second vector supplies a 32-byte key; the block function takes no key length.
  const Vector& v = kVectors[1];
  uint8_t block[16], back[16];
  ASSERT_EQ(0, PDF_AES256Block(v.key.data(), kPlain.data(), block, 1));
  ASSERT_EQ(0, PDF_AES256Block(v.key.data(), block, back, 0));
  // Only the round trip is compared, because the listed ciphertext also depends on the IV.
  EXPECT_EQ(Bytes(kPlain.begin(), kPlain.begin() + 16), Bytes(back, back + 16));
  EXPECT_EQ(ostrel_code::kBadArgument, PDF_AES256Block(nullptr, block, back, 1));
}

TEST(RandomBytes, FillsEveryByteAndNeverRepeats) {
  Bytes a(64, 0), b(64, 0);
  ASSERT_EQ(0, PDF_RandomBytes(a.data(), (uint32_t)a.size()));
  ASSERT_EQ(0, PDF_RandomBytes(b.data(), (uint32_t)b.size()));
  EXPECT_NE(a, b);
  // Catches a source that reports success without writing to the buffer.
  EXPECT_NE(Bytes(64, 0), a);
  // Null is accepted only together with length 0.
  EXPECT_EQ(0, PDF_RandomBytes(nullptr, 0));
  EXPECT_EQ(ostrel_code::kBadArgument, PDF_RandomBytes(nullptr, 4));
}

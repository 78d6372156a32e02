// Stream data of encrypted documents: the object key and the RC4 and AES
// passes.
#include <gtest/gtest.h>

#include <random>

#include "platform/codec/aes_cipher.h"
#include "security/encrypt.h"
#include "streams/test_stream_builders.h"

using namespace testobj;
using teststream::CurrentBytes;
using teststream::StreamDoc;
namespace ts = teststream;

namespace {

// RC4 as the algorithm is published, to cipher the fixtures independently
// of the library's cipher.
std::string Rc4(const std::string& key, const std::string& data) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = (uint8_t)i;
  // Key setup: the key repeats over the 256 steps through the modulo, so it must hold at least one
  // byte; an empty key would divide by zero.
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + (uint8_t)key[i % key.size()]) & 255;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  // i and j run on over the whole input, so each output byte depends on its position. The step is
  // an XOR, so the same call ciphers and deciphers and the length never changes.
  for (size_t n = 0, i = 0, j = 0; n < out.size(); ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[n] = (char)(out[n] ^ s[(s[i] + s[j]) & 255]);
  }
  return out;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. The cast keeps the
// low byte of each generator value.
std::string Random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, 0);
  for (char& c : s) c = (char)gen();
  return s;
}

}  // namespace

TEST(StreamKey, KeptAsACopyAndClearedByANullKey) {
  DPDFStream s;
  std::string key = "0123456789";
  s.SetKey((const uint8_t*)key.data(), 10, emRC4);
  // Changing the caller's buffer after the call would show up in s.key if only the pointer had
  // been kept.
  key[0] = 'X';
  ASSERT_EQ(s.keyLength, 10u);
  EXPECT_EQ(std::string((const char*)s.key, 10), "0123456789");
  EXPECT_EQ(s.cryptMethod, emRC4);
  s.SetKey((const uint8_t*)"ab", 2, emRC4);  // shorter: the buffer is reused
  EXPECT_EQ(s.keyLength, 2u);
  EXPECT_EQ(std::string((const char*)s.key, 2), "ab");
  // The null pointer decides: the length 16 passed with it is ignored and keyLength becomes 0.
  s.SetKey(nullptr, 16, emNone);
  EXPECT_EQ(s.key, nullptr);
  EXPECT_EQ(s.keyLength, 0u);
  EXPECT_EQ(s.cryptMethod, emNone);
  // Zero length counts as no key too, even with a valid pointer.
  s.SetKey((const uint8_t*)"ab", 0, emRC4);
  EXPECT_EQ(s.key, nullptr);
}

TEST(StreamDecrypt, PublishedVector) {
  StreamDoc sd;
  // A well-known RC4 vector, so this check does not lean on the Rc4 helper above. With no Filter
  // in the dictionary, one Decode goes straight from dsEncrypted to dsPlain.
  const std::string cipher("\xBB\xF3\x16\xE8\xD9\x40\xAF\x0A\xD3", 9);
  DPDFStream* s = sd.AddEncrypted(Dict({}), cipher, "Key")->stream;
  EXPECT_EQ(s->state, DPDFStream::dsEncrypted);
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(CurrentBytes(s), "Plaintext");
  EXPECT_EQ(s->state, DPDFStream::dsPlain);
}

TEST(StreamDecrypt, DecryptsBeforeTheFiltersRun) {
  const std::string plain(4000, 'q');
  // Writing deflates first and ciphers second, so reading has to undo the cipher before the
  // filter.
  const std::string flated = ts::Deflate(plain);
  StreamDoc sd;
  DPDFStream* s =
      sd.AddEncrypted(Dict({{"Filter", Name("Fl")}}), Rc4("objkey", flated), "objkey")->stream;
  // Decrypt alone stops after the cipher. The filter is still pending, hence dsEncoded and the
  // deflated bytes in storage.
  ASSERT_EQ(s->Decrypt(), 0);
  // RC4 keeps the length; AES data would come out shorter by its vector and padding.
  EXPECT_EQ(s->storage.length, s->srcLength);
  EXPECT_EQ(CurrentBytes(s), flated);
  EXPECT_EQ(s->state, DPDFStream::dsEncoded);
  EXPECT_TRUE(s->flags & DPDFStream::dfChanged);
  // Data stored now may not be written over, only after.
  EXPECT_EQ(s->WriteUncompressed("x", 1, 0), ostrel_code::kInvalidStreamOffset);
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(CurrentBytes(s), plain);
  // A revert goes back to the encrypted source; it decrypts again.
  ASSERT_EQ(s->RevertToOriginal(), 0);
  EXPECT_EQ(s->state, DPDFStream::dsEncrypted);
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(CurrentBytes(s), plain);
}

TEST(StreamDecrypt, LongDataInManyPiecesWithOneKeyStream) {
  // 3158073 bytes. Restarting the key stream at a piece border would garble everything after the
  // first piece, and random content lets no repeated pattern hide it.
  const std::string plain = Random(3 * (1 << 20) + 12345, 3);
  const std::string key = Random(16, 4);
  StreamDoc sd;
  DPDFStream* s = sd.AddEncrypted(Dict({}), Rc4(key, plain), key)->stream;
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(s->storage.kind, DPDFDocument::skTempFile);  // exact size above 1 KiB
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(CurrentBytes(s) == plain);
}

TEST(StreamDecrypt, WithTheHandlersObjectKey) {
  // The writer's side ciphers with the handler; the stream deciphers with
  // the key the reader hands it.
  Encrypt handler;
  handler.fileKey = (uint8_t*)MKallocI(5, 255);
  std::memcpy(handler.fileKey, "\x01\x02\x03\x04\x05", 5);
  handler.fileKeyLength = 5;
  handler.passwordOK = 1;
  handler.stmMethod = emRC4;
  // The file key and its length must be set before this call; the objKey it leaves behind is
  // handed to the stream below.
  ASSERT_EQ(handler.GenerateObjKey(12, 0, emRC4), 0);
  const std::string plain = "BT /F1 12 Tf (secret) Tj ET";
  auto in = ts::Block(plain);
  auto out = ts::Block("");
  ASSERT_EQ(handler.EnryptStream(in.get(), 0, (int64_t)plain.size(), out.get()), 0);
  const std::string cipher = ts::Read(out.get(), 0, out->dataEnd);
  // Without this check, a handler and a stream that both passed bytes through unchanged would
  // satisfy the test.
  ASSERT_NE(cipher, plain);
  StreamDoc sd;
  DPDFStream* s = sd.AddEncrypted(Dict({}), cipher,
                                  std::string((const char*)handler.objKey, handler.objKeyLength))
                      ->stream;
  ASSERT_EQ(s->Decode(), 0);
  EXPECT_EQ(CurrentBytes(s), plain);
}

TEST(StreamDecrypt, WithoutKeyNothingIsDecrypted) {
  StreamDoc sd;
  // An AES document's streams get no key.
  DPDFStream* s = sd.AddEncrypted(Dict({{"Filter", Name("Fl")}}), "ciphered", "", emAESV2)->stream;
  // The failure leaves the stream as it was: still encrypted, with no storage created.
  EXPECT_EQ(s->Decode(), ostrel_code::kNoPasswordSet);
  EXPECT_EQ(s->SynhronizeToDict(s->dict), ostrel_code::kNoPasswordSet);
  EXPECT_EQ(s->state, DPDFStream::dsEncrypted);
  EXPECT_EQ(s->storage.io, nullptr);
  // A stream that is not encrypted has nothing to decrypt.
  DPDFStream* plain = sd.AddStream(Dict({}), "as is")->stream;
  // Success here means no work: no storage appears, and the flags stay at dfSource without
  // dfChanged.
  EXPECT_EQ(plain->Decrypt(), 0);
  EXPECT_EQ(plain->storage.io, nullptr);
  EXPECT_EQ(plain->flags, (uint32_t)DPDFStream::dfSource);
}

TEST(StreamDecrypt, CutShortSourceDecryptsWhatItHolds) {
  const std::string plain = "0123456789";
  StreamDoc sd;
  DPDFStream* s = sd.AddEncrypted(Dict({}), Rc4("k", plain), "k")->stream;
  s->srcLength = 1000;  // /Length beyond the end of the file
  ASSERT_EQ(s->Decode(), 0);
  std::string got = CurrentBytes(s);
  // More than ten bytes may come back, as the longer range can take in file data behind the
  // stream. Only the first ten are known, and RC4 deciphers them correctly whatever follows.
  ASSERT_GE(got.size(), plain.size());
  EXPECT_EQ(got.substr(0, plain.size()), plain);
}

TEST(StreamDecrypt, CopiesAreMadeFromTheDecryptedData) {
  for (bool spooled : {false, true}) {
    SCOPED_TRACE(spooled ? "spooled" : "in a block");
    StreamDoc sd;
    DPDFStream* s =
        sd.AddEncrypted(Dict({{"Filter", Name("AHx")}}), Rc4("k", "414243>"), "k")->stream;
    DPDFObject* target = sd.Add(Dict({}));
    auto spool = ts::Block("");
    ASSERT_EQ(s->MakeCopyTo(target, spooled ? spool.get() : nullptr), 0);
    // The copy stands alone: it has no key, and its source state is dsEncoded, so it never needs
    // the original's cipher.
    EXPECT_EQ(target->stream->key, nullptr);
    EXPECT_EQ(target->stream->state, DPDFStream::dsEncoded);
    EXPECT_EQ(target->stream->srcState, DPDFStream::dsEncoded);
    if (spooled) {
      EXPECT_EQ(ts::Read(spool.get(), 0, spool->dataEnd), "414243>");
    }
    // The target began with an empty dictionary, so getting "ABC" from "414243>" also shows that
    // the filter came along with the data.
    ASSERT_EQ(target->stream->Decode(), 0);
    EXPECT_EQ(CurrentBytes(target->stream), "ABC");
  }
}

namespace {

// AES-CBC of whole blocks with the codec's cipher: the vector, then the
// blocks. Padding is the caller's, so bad padding can be made too.
std::string AesBlocks(const std::string& key, const std::string& iv, const std::string& blocks) {
  // Blocks must be a multiple of 16 bytes. The checks are EXPECT because ASSERT cannot be used in
  // a function that returns a value.
  AESCipher c;
  EXPECT_EQ(
      c.Init((const uint8_t*)key.data(), (uint32_t)key.size(), (const uint8_t*)iv.data(), true), 0);
  std::string out = blocks;
  EXPECT_EQ(c.Process((const uint8_t*)out.data(), (uint8_t*)out.data(), (uint32_t)out.size()), 0);
  return iv + out;
}

std::string Padded(const std::string& plain) {
  // Always 1 to 16, never 0: 5 bytes get eleven bytes of value 11, and 16 bytes get a whole extra
  // block of value 16.
  size_t pad = 16 - plain.size() % 16;
  return plain + std::string(pad, (char)pad);
}

}  // namespace

TEST(StreamDecryptAES, DecryptsAcrossPiecesAndDropsThePadding) {
  for (size_t keyBytes : {16u, 32u}) {
    SCOPED_TRACE(keyBytes);
    // Random bytes do not shrink when deflated, so the ciphered data stays above 3 * 65536 bytes
    // and spans several pieces.
    const std::string plain = ts::Deflate(Random(3 * 65536 + 7, 5)), key = Random(keyBytes, 6);
    StreamDoc sd;
    DPDFStream* s = sd.AddEncrypted(Dict({{"Filter", Name("Fl")}}),
                                    AesBlocks(key, Random(16, 7), Padded(plain)), key,
                                    keyBytes == 16 ? emAESV2 : emAESV3)
                        ->stream;
    ASSERT_EQ(s->Decrypt(), 0);
    // Neither the 16-byte vector in front nor the padding behind counts towards the length.
    EXPECT_EQ(s->storage.length, (int64_t)plain.size());
    EXPECT_TRUE(CurrentBytes(s) == plain);
    EXPECT_EQ(s->state, DPDFStream::dsEncoded);
    ASSERT_EQ(s->Decode(), 0);
    EXPECT_EQ(CurrentBytes(s).size(), 3u * 65536 + 7);
  }
}

TEST(StreamDecryptAES, DamagedDataKeepsWhatDecrypts) {
  const std::string key = Random(16, 8), iv = Random(16, 9);
  const std::string block = "0123456789abcdef";
  // plain is what must remain in storage even when result reports damage.
  struct Case {
    const char* what;
    std::string cipher, plain;
    DResult result;
  } cases[] = {
      {"empty", "", "", 0},
      {"shorter than a vector", "0123456789", "", ostrel_code::kInfoCryptDataDamaged},
      {"a vector and nothing else", iv, "", ostrel_code::kInfoCryptDataDamaged},
      {"a partial last block", AesBlocks(key, iv, Padded("hello")) + "12345", "hello",
       ostrel_code::kInfoCryptDataDamaged},
      {"padding byte 0", AesBlocks(key, iv, block + std::string(15, 'x') + '\0'),
       block + std::string(15, 'x') + '\0', ostrel_code::kInfoCryptDataDamaged},
      {"padding byte 17", AesBlocks(key, iv, std::string(15, 'y') + '\x11'),
       std::string(15, 'y') + '\x11', ostrel_code::kInfoCryptDataDamaged},
      {"padding bytes that disagree", AesBlocks(key, iv, "abcdefghijklm\x01\x03\x03"),
       "abcdefghijklm\x01\x03\x03", ostrel_code::kInfoCryptDataDamaged},
      {"a whole block of padding", AesBlocks(key, iv, block + std::string(16, '\x10')), block, 0},
  };
  // For "a partial last block", 16 vector bytes, 16 ciphered bytes and 5 stray ones make 37; the
  // stray ones are dropped and "hello" loses its 11 padding bytes. Padding that is 0, above 16 or
  // inconsistent is kept as data, so "padding byte 0" yields all 32 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamDoc sd;
    DPDFStream* s = sd.AddEncrypted(Dict({}), c.cipher, key, emAESV2)->stream;
    EXPECT_EQ(s->Decrypt(), c.result);
    EXPECT_EQ(CurrentBytes(s), c.plain);
    // Damage does not hold the state back: the stream counts as decrypted, and without a filter
    // that means plain.
    EXPECT_EQ(s->state, DPDFStream::dsPlain);
  }
}

// AES in the security handler: handlers made for writing, strings and
// stream data both ways, damaged data, the switch that turns it on, and
// files read with it (crypt filters by name, object streams, embedded
// files, plain metadata); a file without /ID.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/codec/aes_cipher.h"
#include "platform/codec/pdf_security.h"
#include "reader/test_pdf_builder.h"
#include "security/encrypt.h"
#include "streams/test_stream_builders.h"

namespace {

namespace code = ostrel_code;
using pdftest::Opened;
using pdftest::PdfBuilder;
using pdftest::Rc4Handler;

// AesHandler hands these sixteen bytes to SetUpAES and AesFile writes the same ones as /ID. The
// two must agree, because the 128-bit scheme mixes the identifier into the file key.
const uint8_t kID[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                         '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

std::string Str(const DPDFString& s) { return std::string((const char*)s.data, s.length); }

// A handler for writing: user password "user", owner password "owner".
struct AesHandler {
  Encrypt e;
  // Sets the handler up with EXPECT, since a fatal assertion cannot be used in a constructor. A
  // failed set-up is therefore reported, but the test carries on with an unusable handler.
  explicit AesHandler(uint32_t bits, const std::string& user = "user", int32_t P = -4,
                      int32_t encryptMetadata = 1) {
    EXPECT_EQ(0, e.SetUpAES(bits, (const uint8_t*)user.data(), (uint32_t)user.size(),
                            (const uint8_t*)"owner", 5, P, encryptMetadata, kID));
  }
  // The encrypted form of bytes under object (n, 0)'s key.
  std::string Encrypted(uint32_t n, const std::string& plain) {
    EXPECT_EQ(0, e.GenerateObjKey(n, 0, e.strMethod));
    uint32_t size = 0;
    // The null output makes this a sizing call. For "hello" it asks for 32 bytes, a 16-byte vector
    // and one padded block, and the second call then fills a buffer of just that size.
    e.EncryptString((const uint8_t*)plain.data(), (uint32_t)plain.size(), nullptr, size);
    std::string out(size, '\0');
    EXPECT_EQ(0, e.EncryptString((const uint8_t*)plain.data(), (uint32_t)plain.size(),
                                 (uint8_t*)out.data(), size));
    return out;
  }
  // Works in place on a copy, so the caller's cipher text stays usable for a second try. The
  // number has to be the one given to Encrypted when the key is 128 bits long.
  std::string Decrypted(uint32_t n, const std::string& cipher, DResult* result = nullptr) {
    EXPECT_EQ(0, e.GenerateObjKey(n, 0, e.strMethod));
    std::string out = cipher;
    uint32_t size = 0;
    DResult r = e.DecryptString((const uint8_t*)out.data(), (uint32_t)out.size(),
                                (uint8_t*)out.data(), size);
    if (result) *result = r;
    // The buffer still has the cipher text's length here. Cutting it to the reported size drops
    // the room that the vector and the padding took.
    out.resize(size);
    return out;
  }
  // The encryption dictionary's text.
  std::string Dict(const std::string& extra = "") const {
    auto hex = [](const DPDFString& s) { return Rc4Handler::Hex(s.data, s.length); };
    // Revision 4 pairs with AESV2, and the only other revision SetUpAES makes here, 6, pairs with
    // AESV3. The name must match the handler's own methods or the reader would pick another
    // cipher.
    std::string cfm = e.R == 4 ? "AESV2" : "AESV3";
    std::string d = "<< /Filter /Standard /V " + std::to_string(e.V) + " /R " +
                    std::to_string(e.R) + " /Length " + std::to_string(e.Length) + " /P " +
                    std::to_string(e.P) + " /O " + hex(e.O) + " /U " + hex(e.U);
    if (e.R == 6) d += " /OE " + hex(e.OE) + " /UE " + hex(e.UE) + " /Perms " + hex(e.Perms);
    // The entry is written only when false, because a reader takes a missing /EncryptMetadata as
    // true.
    if (!e.EncryptMetadata) d += " /EncryptMetadata false";
    // Strings and streams both go through StdCF. The extra text lands inside the dictionary just
    // before it closes, which lets a test add an entry such as /EFF.
    return d + " /CF << /StdCF << /CFM /" + cfm + " /Length 16 >> >> /StmF /StdCF /StrF /StdCF" +
           extra + " >>";
  }
};

}  // namespace

// ---- Handlers made for writing ----

TEST(EncryptAES, HandlersForWritingAcceptBothPasswords) {
  struct Case {
    uint32_t bits;
    int32_t V, R;
    pdfEncryptMethod method;
    uint32_t keyBytes;
  } cases[] = {{128, 4, 4, emAESV2, 16}, {256, 5, 6, emAESV3, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    AesHandler h(c.bits);
    EXPECT_EQ(c.V, h.e.V);
    EXPECT_EQ(c.R, h.e.R);
    EXPECT_EQ(c.method, h.e.strMethod);
    EXPECT_EQ(c.method, h.e.stmMethod);
    EXPECT_EQ(c.keyBytes, h.e.fileKeyLength);
    // No CheckPassword has run yet: a handler set up for writing already holds its file key.
    EXPECT_TRUE(h.e.CanEncrypt());
    // A copy carries the revision 6 entries and the switch along.
    Encrypt copy;
    ASSERT_EQ(0, h.e.CopyTo(copy));
    EXPECT_EQ(kPDFPasswordOwner, copy.CheckPassword((const uint8_t*)"owner", 5));
    // Compared after the owner check, so this covers the key which that check leaves in the copy.
    // Owner and user passwords must both lead to the one file key.
    EXPECT_EQ(0, std::memcmp(copy.fileKey, h.e.fileKey, c.keyBytes));
    EXPECT_EQ(kPDFPasswordUser, copy.CheckPassword((const uint8_t*)"user", 4));
    EXPECT_EQ(code::kWrongPassword, copy.CheckPassword((const uint8_t*)"usr", 3));
  }
  Encrypt e;
  // 192 bits is refused although an identifier is given, and in the next call a good key size is
  // refused because the identifier is null.
  EXPECT_EQ(code::kBadArgument, e.SetUpAES(192, nullptr, 0, nullptr, 0, -4, 1, kID));
  EXPECT_EQ(code::kBadArgument, e.SetUpAES(128, nullptr, 0, nullptr, 0, -4, 1, nullptr));
}

TEST(EncryptAES, StringsRoundTripWithAFreshVectorEachTime) {
  for (uint32_t bits : {128u, 256u}) {
    AesHandler h(bits);
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(n) + " bytes");
      std::string plain(n, 'p');
      std::string a = h.Encrypted(7, plain), b = h.Encrypted(7, plain);
      // Padding adds at least one byte, so a full last block grows by another one. With the vector
      // in front, 15 bytes become 32 while 16 bytes become 48, and an empty string still takes 32.
      EXPECT_EQ(16 * (n / 16 + 2), a.size());
      // The first 16 bytes are the vector. Text and key are the same in both runs, so a repeated
      // vector would give away that two strings are equal.
      EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
      // Starts at a value that is not success, so a result which was never stored cannot pass for
      // 0.
      DResult r = -1;
      EXPECT_EQ(plain, h.Decrypted(7, a, &r));
      EXPECT_EQ(0, r);
      // AES-128 keys are per object; AES-256 ciphers all with the file key.
      if (bits == 128) {
        // Text made for object 7 is read with object 8's key. The result code is not asked for,
        // only that the plain text does not come back.
        EXPECT_NE(plain + "!", h.Decrypted(8, a) + "!");
      }
    }
  }
}

TEST(EncryptAES, DamagedStringsKeepWhatDecrypts) {
  AesHandler h(128);
  // Five characters fill one padded block, so this is 32 bytes long. The cases below cut it down
  // to its vector or add 3 bytes that cannot form a block.
  std::string good = h.Encrypted(3, "hello");
  struct Case {
    const char* what;
    std::string cipher, plain;
    DResult result;
  } cases[] = {
      {"empty", "", "", 0},
      {"shorter than a vector", "abc", "", code::kInfoCryptDataDamaged},
      {"a vector alone", good.substr(0, 16), "", code::kInfoCryptDataDamaged},
      {"a partial block after the data", good + "xyz", "hello", code::kInfoCryptDataDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DResult r = -1;
    EXPECT_EQ(c.plain, h.Decrypted(3, c.cipher, &r));
    EXPECT_EQ(c.result, r);
  }
  // A null output reports the most the text can be, and touches nothing.
  uint32_t n = 0;
  // The true length is known only once the padding has been decrypted, so a sizing call answers
  // with the upper bound: 32 here, for a text of 5 bytes.
  EXPECT_EQ(0, h.e.DecryptString((const uint8_t*)good.data(), (uint32_t)good.size(), nullptr, n));
  EXPECT_EQ(good.size(), n);
}

TEST(EncryptAES, StreamDataInPiecesDecryptsToTheInput) {
  for (uint32_t bits : {128u, 256u}) {
    AesHandler h(bits);
    for (size_t n : {0u, 5u, 3u * 65536 + 5}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(n) + " bytes");
      std::string plain(n, '\0');
      // The i / 251 term shifts the pattern against the 256-byte cycle of i * 7. Without it
      // 16-byte blocks would repeat, and pieces written in the wrong order could go unnoticed.
      for (size_t i = 0; i < n; ++i) plain[i] = (char)(i * 7 + i / 251);
      // Four foreign bytes come before the data, and the calls below start at offset 4. An ignored
      // start offset would bring "head" into the decrypted text.
      auto in = teststream::Block("head" + plain);
      ASSERT_EQ(0, h.e.GenerateObjKey(9, 0, h.e.stmMethod));
      std::string cipher[2];
      for (std::string& c : cipher) {
        auto out = teststream::Block("");
        ASSERT_EQ(0, h.e.EnryptStream(in.get(), 4, (int64_t)n, out.get()));
        c = teststream::Read(out.get(), 0, out->dataEnd);
        // The length announced beforehand must be what is really written, as /Length depends on
        // it: 5 bytes give 32, and 196613 bytes give 196640.
        EXPECT_EQ(h.e.CalcNewStreamLength((int64_t)n), (int64_t)c.size());
      }
      EXPECT_NE(cipher[0].substr(0, 16), cipher[1].substr(0, 16));
      // Stream output is read back through the string path, which works only because both use the
      // same layout of vector, chained blocks and padding.
      EXPECT_EQ(plain, h.Decrypted(9, cipher[0]));
    }
  }
}

TEST(EncryptAES, SwitchedOffNothingIsCipheredAsBefore) {
  AesHandler h(128);
  h.e.aesEnabled = 0;
  // The call reports success though it makes no key, so callers cannot tell from the result code
  // whether data will be deciphered.
  EXPECT_EQ(0, h.e.GenerateObjKey(1, 0, emAESV2));
  EXPECT_EQ(nullptr, h.e.objKey);
  uint32_t n = 0;
  std::string s = "as stored", out(s.size(), '\0');
  EXPECT_EQ(
      0, h.e.DecryptString((const uint8_t*)s.data(), (uint32_t)s.size(), (uint8_t*)out.data(), n));
  EXPECT_EQ(s, out);
  auto in = teststream::Block(s), to = teststream::Block("");
  // Reading passes the bytes through, but writing is refused. Copying here would put plain text
  // into a file that claims to be encrypted.
  EXPECT_EQ(code::kNotSupported, h.e.EnryptStream(in.get(), 0, (int64_t)s.size(), to.get()));
  // Revisions 5 and 6 still check the password, without making a key.
  AesHandler r6(256);
  r6.e.aesEnabled = 0;
  EXPECT_EQ(kPDFPasswordUser, r6.e.CheckPassword((const uint8_t*)"user", 4));
  // SetUpAES had given this handler a key. The check drops it and, with the switch off, puts none
  // in its place even though the password is right.
  EXPECT_EQ(nullptr, r6.e.fileKey);
}

TEST(EncryptAES, PermsThatDisagreeWithPAreReported) {
  AesHandler h(256);
  // The new value lacks the bit worth 4 that -4 has set. Revision 6 keeps /P out of the password
  // check, so the password still fits and only the comparison with /Perms can notice.
  h.e.P = -8;  // the dictionary's /P changed after /Perms was made
  // The mismatch is a flag on top of an accepted password, so the result stays positive and the
  // file key is kept.
  EXPECT_EQ(kPDFPasswordUser | kPDFPermsMismatch, h.e.CheckPassword((const uint8_t*)"user", 4));
  EXPECT_TRUE(h.e.CanEncrypt());
}

// ---- Files read with the switch ----

namespace {

// A small AES file: catalog with a string, pages, a content stream, an
// XMP stream, an embedded file, and (objStm) an object stream holding an
// annotation with a string of its own.
std::string AesFile(AesHandler& h, bool objStm, const std::string& encryptExtra = "",
                    const std::string& embedded = "") {
  PdfBuilder b("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /T " +
               Rc4Handler::Hex(h.Encrypted(1, "catalog title")) + " >>");
  b.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R" +
               std::string(objStm ? " /Annots [7 0 R]" : "") + " >>");
  b.Stream(4, "", h.Encrypted(4, "BT (page) Tj ET"));
  std::string xmp = "<x:xmpmeta/>";
  // Stored plain when the handler leaves metadata out, in step with the /EncryptMetadata false
  // that Dict writes.
  b.Stream(5, " /Type /Metadata /Subtype /XML", h.e.EncryptMetadata ? h.Encrypted(5, xmp) : xmp);
  // Text passed in is stored as it stands, for files whose embedded data is not encrypted; an
  // empty argument means the usual AES data.
  b.Stream(6, " /Type /EmbeddedFile", embedded.empty() ? h.Encrypted(6, "attached") : embedded);
  b.Obj(9, h.Dict(encryptExtra));
  const std::string id = Rc4Handler::Hex(std::string((const char*)kID, 16));
  const std::string trailer = " /Root 1 0 R /Encrypt 9 0 R /ID [" + id + id + "]";
  if (!objStm) {
    b.Table(trailer);
    return b.text;
  }
  // Strings inside an object stream are encrypted with the stream only:
  // the builder's plain object stream gets encrypted data in its place.
  const std::string obj7 = "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (inside) >>";
  // Called for its bookkeeping: object 7 is entered as living in stream 8. The plain bytes it
  // wrote are cut off below and replaced at the same offset, so the recorded position still holds.
  b.ObjStm(8, {{7, obj7}});
  // "7 0 " is the stream's index, object 7 at offset 0, and its four characters are the /First 4
  // written below. Index and object are encrypted together.
  const std::string data = h.Encrypted(8, "7 0 " + obj7 + "\n");
  b.text.resize((size_t)b.Offset(8));
  b.text += "8 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(data.size()) +
            " >>\nstream\n" + data + "\nendstream\nendobj\n";
  // Has to follow the swap, because the resize above would cut off whatever had been written
  // behind object 8.
  b.XrefStream(10, trailer);
  return b.text;
}

std::string Decoded(Opened& f, uint32_t n, DResult* r = nullptr) {
  return pdftest::Decoded(f.Get(n), r);
}

// A missing key or a value of another type gives a marker instead of a null dereference, so the
// comparison fails with readable text.
std::string StringOf(Opened& f, uint32_t n, const char* key) {
  DPDFVariant* v = f.Key(n, key);
  return v && v->GetString() ? Str(*v->GetString()) : "<none>";
}

}  // namespace

TEST(ReadAES, EveryStringAndStreamDecryptsWithTheSwitch) {
  for (uint32_t bits : {128u, 256u}) {
    for (bool objStm : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (objStm ? " bits, object stream" : " bits"));
      // With an empty user password the file opens without a CheckPassword call, which is why
      // ParseDocument can be expected to return 0.
      AesHandler h(bits, "");
      Opened f(AesFile(h, objStm), false);
      // The false above keeps Opened from parsing by itself, so that the switch is in place before
      // ParseDocument reads the encryption dictionary.
      f.parser.decryptAES = 1;
      ASSERT_EQ(0, f.parser.ParseDocument(&f.io, &f.doc, 0));
      EXPECT_EQ(h.e.strMethod, f.parser.encrypt->strMethod);
      EXPECT_EQ("catalog title", StringOf(f, 1, "T"));
      EXPECT_EQ("BT (page) Tj ET", Decoded(f, 4));
      EXPECT_EQ("<x:xmpmeta/>", Decoded(f, 5));
      EXPECT_EQ("attached", Decoded(f, 6));
      EXPECT_EQ(1, f.doc.GetPagesCount());
      if (objStm) {
        // This string was stored plain inside the encrypted stream. Deciphering it again as a
        // string of object 7 would ruin it.
        EXPECT_EQ("inside", StringOf(f, 7, "Contents"));
      }
    }
  }
}

TEST(ReadAES, SwitchedOffTheDataStaysEncrypted) {
  for (uint32_t bits : {128u, 256u}) {
    SCOPED_TRACE(bits);
    AesHandler h(bits, "");
    Opened f(AesFile(h, true));
    ASSERT_EQ(0, f.result);
    // Only sizes are compared, because every encryption draws a new vector. The 13 characters of
    // the title are seen as the 32 stored bytes.
    EXPECT_EQ(h.Encrypted(1, "catalog title").size(), StringOf(f, 1, "T").size());
    DResult r = 0;
    EXPECT_EQ("<error>", Decoded(f, 4, &r));
    // The document opened, yet stream data ends in an error, whereas the string above came back as
    // its stored bytes.
    EXPECT_EQ(code::kNoPasswordSet, r);
    // Objects of the encrypted object stream cannot be had either.
    EXPECT_EQ(nullptr, f.Get(7));
  }
}

TEST(ReadAES, PasswordsAndEncryptionDictionaries) {
  AesHandler h(256);
  struct Case {
    const char* what;
    std::string password;
    DResult check;
  } cases[] = {
      {"user", "user", kPDFPasswordUser},
      {"owner", "owner", kPDFPasswordOwner},
      {"wrong", "nobody", code::kWrongPassword},
  };
  const std::string file = AesFile(h, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(file, false);
    f.parser.decryptAES = 1;
    // Parsing stops here until a password is accepted. The order is ParseDocument, CheckPassword,
    // then ParseDoc to carry on with the same parser.
    ASSERT_EQ(code::kDocumentEncrypted, f.parser.ParseDocument(&f.io, &f.doc, 0));
    EXPECT_EQ(c.check, f.parser.CheckPassword((const uint8_t*)c.password.data(),
                                              (uint32_t)c.password.size()));
    if (c.check < 0) continue;
    ASSERT_EQ(0, f.parser.ParseDoc());
    EXPECT_EQ("catalog title", StringOf(f, 1, "T"));
  }
}

TEST(ReadAES, CryptFiltersByName) {
  AesHandler h(128, "");
  struct Case {
    const char* what;
    std::string encryptExtra;  // entries added to the encryption dictionary
    std::string embedded;      // stored data of the embedded file (empty: AES)
    std::string expect;
    DResult result;
  } cases[] = {
      {"embedded files under StmF", "", "", "attached", 0},
      {"EFF Identity keeps embedded files plain", " /EFF /Identity", "stored plain", "stored plain",
       0},
      {"EFF naming the AES filter", " /EFF /StdCF", "", "attached", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(AesFile(h, false, c.encryptExtra, c.embedded), false);
    f.parser.decryptAES = 1;
    ASSERT_EQ(0, f.parser.ParseDocument(&f.io, &f.doc, 0));
    DResult r = 0;
    EXPECT_EQ(c.expect, Decoded(f, 6, &r));
    EXPECT_EQ(c.result, r);
  }
  // An EFF that names no crypt filter refuses the embedded file only.
  Opened f(AesFile(h, false, " /EFF /Missing"), false);
  f.parser.decryptAES = 1;
  // The bad name does not stop the document from opening. It shows up only when object 6 is
  // fetched, and the content stream still decrypts.
  ASSERT_EQ(0, f.parser.ParseDocument(&f.io, &f.doc, 0));
  DResult r = 0;
  EXPECT_EQ(nullptr, f.Get(6, &r));
  EXPECT_EQ(code::kUnknownCryptFilter, r);
  EXPECT_EQ("BT (page) Tj ET", Decoded(f, 4));
}

TEST(ReadAES, MetadataLeftPlainByEncryptMetadataFalse) {
  for (uint32_t bits : {128u, 256u}) {
    SCOPED_TRACE(bits);
    // In revision 4 this flag also takes part in the key derivation, so a reader that overlooked
    // it would reject the empty password and not merely garble the metadata.
    AesHandler h(bits, "", -4, 0);
    Opened f(AesFile(h, false), false);
    f.parser.decryptAES = 1;
    ASSERT_EQ(0, f.parser.ParseDocument(&f.io, &f.doc, 0));
    EXPECT_EQ("<x:xmpmeta/>", Decoded(f, 5));
    EXPECT_EQ("BT (page) Tj ET", Decoded(f, 4));
  }
}

TEST(ReadAES, HostileEncryptionDictionariesGiveResultCodes) {
  AesHandler h(128, "");
  const std::string file = AesFile(h, false);
  struct Case {
    const char* what;
    std::string from, to;
  } cases[] = {
      {"unknown CFM", "/CFM /AESV2", "/CFM /AESV9"},
      {"Length far too large", "/Length 128 /P", "/Length 99999999999 /P"},
      {"Length negative", "/Length 128 /P", "/Length -128 /P"},
      {"revision 6 without OE or UE", "/R 4", "/R 6"},
      {"short O", "/O <", "/O <00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string edited = pdftest::Edit(file, c.from, c.to);
    // Guards against a pattern that matched nothing, which would leave the case testing the
    // unedited file.
    ASSERT_NE(edited, file);
    Opened f(edited, false);
    f.parser.decryptAES = 1;
    DResult r = f.parser.ParseDocument(&f.io, &f.doc, 0);
    // Either outcome is allowed. If the file opens after all, objects 1 to 6 are decoded with
    // their results ignored, since the point is that every call returns.
    if (r < 0) continue;  // refused, with a code
    for (uint32_t n = 1; n <= 6; ++n) {
      DResult x = 0;
      Decoded(f, n, &x);
    }
  }
}

// ---- A file without /ID ----

TEST(ReadRC4, FileWithoutIDIsKeyedWithAnEmptyIdentifier) {
  for (const char* user : {"", "secret"}) {
    SCOPED_TRACE(user);
    // The last argument is the identifier used for the keys. It is empty to match the trailer
    // below, which has no /ID.
    Rc4Handler h(user, "owner", 3, 16, -4, "");
    PdfBuilder b;
    b.Obj(1,
          "<< /Type /Catalog /Pages 2 0 R /T " + Rc4Handler::Hex(h.Crypt(1, 0, "no id")) + " >>");
    b.Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.Stream(3, "", h.Crypt(3, 0, "stream data"));
    b.Obj(4, h.Dict());
    b.Table(" /Root 1 0 R /Encrypt 4 0 R");
    Opened f(b.text);
    if (*user) {
      ASSERT_EQ(code::kDocumentEncrypted, f.result);
      // The 6 is the length of "secret", the only non-empty password in the loop.
      ASSERT_EQ(kPDFPasswordUser, f.parser.CheckPassword((const uint8_t*)user, 6));
      ASSERT_EQ(0, f.parser.ParseDoc());
    } else {
      ASSERT_EQ(0, f.result);
    }
    EXPECT_EQ("no id", StringOf(f, 1, "T"));
    EXPECT_EQ("stream data", Decoded(f, 3));
  }
}

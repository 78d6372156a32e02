// Encrypt: one document's standard security handler. It keeps the values of
// the encryption dictionary, the file key that an accepted password yields,
// the crypt methods chosen for strings and streams, and the key of the
// object being read or written.
//
// Life: fill the dictionary fields (reader or writer), CheckPassword, then
// per object GenerateObjKey followed by the string and stream calls that use
// that key. Keys are wiped before their memory is released and are never
// printed or logged.
//
// AES (methods emAESV2 and emAESV3) is ciphered only when aesEnabled is
// set: the reader sets it from DocParser::decryptAES, SetUpAES for a
// writer. Without it AES is recognised and sized, and no key is made.
//
// The data members and their order are part of the binary interface; hosts
// read them directly. Do not reorder; members beyond the first twenty come
// last.
#pragma once

#include <cstdint>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_string.h"
#include "platform/runtime/dsio.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

enum pdfEncryptMethod : int32_t {
  emUnknown = 0,  // the crypt filter could not be resolved; nothing is decrypted
  emNone = 1,     // Identity, or CFM None
  emRC4 = 2,      // RC4 with the object key (CFM V2, and every handler below V 4)
  emAESV2 = 3,    // AES-128-CBC with the object key (CFM AESV2)
  emAESV3 = 4,    // AES-256-CBC with the file key (CFM AESV3)
};

inline bool IsAESMethod(pdfEncryptMethod m) { return m == emAESV2 || m == emAESV3; }

class OSTREL_API Encrypt {
 public:
  OSTREL_ALLOC_OPERATORS

  DPDFString Filter;     // only empty or "Standard" is accepted
  DPDFString SubFilter;  // kept and copied only
  int32_t V;
  int32_t Length;  // file key length in bits
  DPDFString StmF;
  DPDFString StrF;
  DPDFDictionary CF;  // a copy of the crypt-filter dictionary
  int32_t R;
  DPDFString O;
  DPDFString U;
  int32_t P;
  int32_t EncryptMetadata;  // boolean
  DPDFString fileID;        // first string of the trailer's /ID
  uint8_t* fileKey;         // owned; Length / 8 valid bytes once a password is accepted
  uint32_t fileKeyLength;
  int32_t passwordOK;  // boolean
  pdfEncryptMethod strMethod;
  pdfEncryptMethod stmMethod;
  uint8_t* objKey;  // owned 32-byte buffer, or null without an object key
  uint32_t objKeyLength;
  // Beyond the first twenty: revisions 5 and 6, embedded files, the switch.
  DPDFString OE;       // owner-wrapped file key (revisions 5, 6)
  DPDFString UE;       // user-wrapped file key
  DPDFString Perms;    // encrypted copy of P
  DPDFString EFF;      // name of the embedded-file crypt filter
  int32_t aesEnabled;  // boolean: AES data is ciphered (default off)

  Encrypt();
  // A deep copy of every member (as operator=).
  Encrypt(const Encrypt& other);
  // Deep copy of every member, the keys included, so the two handlers never
  // share a buffer. When a key cannot be copied the target has no keys and
  // no accepted password (it then refuses to cipher rather than using a
  // wrong key).
  Encrypt& operator=(const Encrypt& other);
  ~Encrypt();

  // Empties CF, wipes and frees both keys, forgets the password and resets
  // EncryptMetadata and both methods to their defaults. Other fields stay.
  void CleanUp();
  // target := a copy of this handler without the object key. Failures:
  // kOutOfMemory or a string allocation failure (target then cleaned up).
  DResult CopyTo(Encrypt& target) const;

  // kWrongPassword when R < 1 or O or U is empty (a file without /ID has
  // an empty fileID, which the key then starts from); 0 for Filter
  // empty or "Standard"; kUnknownCryptFilter for another Filter.
  DResult CanCheckPassword() const;
  // Checks password (null with length 0: the empty password) as user and
  // owner password. Accepted: the file key is made, the methods are chosen
  // (Init) and the codec's positive verdict (1 user, 2 owner, 3 both; for
  // revisions 5 and 6 with aesEnabled, 4 more when /Perms disagrees with
  // P) is returned. Refused: kWrongPassword. Unusable handler: kBadArgument.
  DResult CheckPassword(const uint8_t* password, uint32_t length);
  bool CanEncrypt() const { return passwordOK != 0; }
  // Chooses strMethod and stmMethod from V, StrF, StmF and CF.
  DResult Init();
  // The method of a crypt filter by name: Identity is emNone; otherwise
  // CF[name]'s CFM, emUnknown when it cannot be resolved.
  pdfEncryptMethod FilterMethod(const DPDFString& name) const;
  // Makes this a handler for writing with AES: keyBits 128 (V 4, R 4,
  // AESV2) or 256 (V 5, R 6, AESV3, a fresh random file key), permissions
  // P, the passwords (an empty owner password means the user password),
  // the 16-byte file identifier the writer writes. aesEnabled is set and
  // the user password accepted. kBadArgument for other key lengths.
  DResult SetUpAES(uint32_t keyBits, const uint8_t* user, uint32_t userLength, const uint8_t* owner,
                   uint32_t ownerLength, int32_t permissions, int32_t encryptMetadata,
                   const uint8_t fileIdentifier[16]);

  bool DecryptStringNeeded() const { return strMethod != emUnknown && strMethod != emNone; }
  bool DecryptStreamNeeded() const { return stmMethod != emUnknown && stmMethod != emNone; }

  // Makes objKey for the object: for emRC4, and for the AES methods with
  // aesEnabled; other methods leave no key.
  DResult GenerateObjKey(uint32_t number, uint32_t generation, pdfEncryptMethod method);
  // RC4 of length bytes with objKey; in may equal out.
  DResult StdCrypt(const uint8_t* in, uint32_t length, uint8_t* out) const;
  // outLength := length, and with strMethod RC4 and an output, the bytes
  // are ciphered into out (in may equal out); methods without a key copy
  // them. A null out only reports the length. For RC4 encryption and
  // decryption are one operation.
  // With an AES object key: DecryptString takes the vector from the first
  // 16 bytes and removes the padding, so outLength is shorter (a null out
  // reports length, the most it can be). Damaged data (shorter than a
  // vector, a partial block, bad padding) keeps what decrypts and returns
  // kInfoCryptDataDamaged. EncryptString adds a fresh random vector and
  // padding: outLength is 16 * (length / 16 + 2).
  DResult DecryptString(const uint8_t* in, uint32_t length, uint8_t* out,
                        uint32_t& outLength) const;
  DResult EncryptString(const uint8_t* in, uint32_t length, uint8_t* out,
                        uint32_t& outLength) const;
  // Copies length bytes of input from offset to output's position,
  // ciphered with objKey when stmMethod is RC4 (in pieces, one key stream)
  // or AES (a fresh random vector first, padding last: the output is
  // CalcNewStreamLength(length) bytes), as they are with emNone;
  // kNotSupported for other methods, kNoPasswordSet without a key.
  DResult EnryptStream(DSIO* input, int64_t offset, int64_t length, DSIO* output);
  // Always kNotSupported: stream data is decrypted by the stream itself.
  DResult DecryptStream(DSIO* input, int64_t offset, int64_t length, DSIO* output);
  // Of n decrypted AES bytes (n > 0, a multiple of 16), the count before
  // the padding: false, and kept = n, when the padding is not well formed.
  static bool StripAESPadding(const uint8_t* data, uint32_t n, uint32_t& kept);
  // The length of n bytes once encrypted with stmMethod.
  int64_t CalcNewStreamLength(int64_t n) const;
  // Adapts the handler to an older PDF version (major in bits 4-7, minor in
  // bits 0-3), possibly raising the version to the oldest that can express
  // the revision. kNotSupported reports that the handler (or the version)
  // was changed or cannot be adapted; kInvalidPropertyValue a revision the
  // version cannot express. O, U and the keys are not recomputed.
  DResult DowngradeToSpecVesrsion(uint32_t& version);

 private:
  static DResult CopyFields(const Encrypt& src, Encrypt& dst);
  DResult EncryptStreamAES(DSIO* input, int64_t length, DSIO* output);
  uint32_t FileKeyBytes() const;
  static void FreeKey(uint8_t*& key, uint32_t& length);
};

// Password and key primitives of the standard security handler: revisions
// 2, 3 and 4 (keys derived with MD5), 5 and 6 (SHA-2, AES-256 file keys). Nothing here keeps,
// prints or logs a password or a key; intermediate key material is wiped.
#pragma once

#include <cstdint>

#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

extern "C" {

// Bits of PDF_CheckPassword's result. A password may be both (an owner
// password left empty is the user password).
enum : int32_t {
  kPDFPasswordUser = 1,
  kPDFPasswordOwner = 2,
  // Revisions 5 and 6: the password is right, but /Perms does not hold
  // /P and /EncryptMetadata as the file key decrypts it.
  kPDFPermsMismatch = 4,
};

// Checks `password` (at most its first 32 bytes count; null with length 0
// is the empty password) as the user password and as the owner password of
// a handler with the given /O (at least 32 bytes), /U (32 bytes for
// revision 2; for revisions 3 and 4 only its first 16 count), /P, first file
// identifier and revision R. keyLength is /Length / 8, 1 to 16 bytes; it
// is used for revision 2 as well, as readers do. `reserved` is ignored.
// EncryptMetadata counts for revision 4 only.
// Returns 0 when the password is neither, or the arguments cannot be used
// (a revision other than 2 to 4 among them); `key` is then untouched.
// Otherwise `key` holds the file key and the result is kPDFPasswordUser,
// kPDFPasswordOwner or both.
OSTREL_API int32_t PDF_CheckPassword(const uint8_t* password, uint32_t passwordLength,
                                     const uint8_t* O, uint32_t OLength, const uint8_t* U,
                                     uint32_t ULength, int32_t P, const uint8_t* fileID,
                                     uint32_t fileIDLength, int32_t R, uint8_t* key,
                                     uint32_t keyLength, int32_t reserved, int32_t EncryptMetadata);

// The RC4 key of one object: MD5 of the file key and the low three bytes
// of the object number and two of the generation, cut to
// min(fileKeyLength + 5, 16) bytes. objKey holds 16 bytes. Returns 0, or
// kBadArgument for null pointers or a file key of 0 or more than 16 bytes.
OSTREL_API DResult PDF_GenerateRC4Key(const uint8_t* fileKey, uint32_t fileKeyLength,
                                      uint32_t objectNumber, uint32_t generation, uint8_t* objKey,
                                      uint32_t* objKeyLength);

// Revisions 5 and 6 (AES-256 handlers): checks password (UTF-8, at most
// 127 bytes used) against the 48-byte U and O with their validation salts,
// revision 6 through the iterated SHA-256/384/512 hash. Returns
// kPDFPasswordUser and/or kPDFPasswordOwner, or 0 when neither matches or
// the arguments cannot be used. No file key is made: AES data is not
// decrypted by this library.
OSTREL_API int32_t PDF_CheckPasswordAES256(const uint8_t* password, uint32_t passwordLength,
                                           const uint8_t* O, uint32_t OLength, const uint8_t* U,
                                           uint32_t ULength, int32_t R);

// For hosts that write encrypted files: the 32-byte /O of an owner and a
// user password (an empty owner password means the user password). Key
// lengths as for PDF_CheckPassword, but revision 2 requires 5 bytes.
// Returns 0, kBadArgument, or kNotSupported for a revision other than 2-4.
OSTREL_API DResult PDF_ComputeOEntry(const uint8_t* ownerPassword, uint32_t ownerLength,
                                     const uint8_t* userPassword, uint32_t userLength, int32_t R,
                                     uint32_t keyLength, uint8_t* O);

// The 32-byte /U for a user password and the /O made for it, and (when
// fileKey is not null) the file key of keyLength bytes. For revisions 3
// and 4 the last 16 bytes of /U are 0. Results as PDF_ComputeOEntry.
OSTREL_API DResult PDF_ComputeUEntry(const uint8_t* userPassword, uint32_t userLength,
                                     const uint8_t* O, uint32_t OLength, int32_t P,
                                     const uint8_t* fileID, uint32_t fileIDLength, int32_t R,
                                     uint32_t keyLength, int32_t EncryptMetadata, uint8_t* U,
                                     uint8_t* fileKey);

// The AES-128 key of one object (crypt filter method AESV2): as the RC4
// key, with the bytes "sAlT" after the generation; always 16 bytes.
// Results as PDF_GenerateRC4Key.
OSTREL_API DResult PDF_GenerateAESKey(const uint8_t* fileKey, uint32_t fileKeyLength,
                                      uint32_t objectNumber, uint32_t generation, uint8_t* objKey,
                                      uint32_t* objKeyLength);

// Revisions 5 and 6: checks password as PDF_CheckPasswordAES256 and, when
// it is accepted, decrypts the 32-byte file key from /UE (user) or /OE
// (owner) into key and checks it against /Perms (16 bytes), P and
// EncryptMetadata; a mismatch adds kPDFPermsMismatch to the verdict. A
// missing or short /UE or /OE refuses the password (0), key untouched.
OSTREL_API int32_t PDF_GetFileKeyAES256(const uint8_t* password, uint32_t passwordLength,
                                        const uint8_t* O, uint32_t OLength, const uint8_t* U,
                                        uint32_t ULength, const uint8_t* OE, uint32_t OELength,
                                        const uint8_t* UE, uint32_t UELength, const uint8_t* Perms,
                                        uint32_t PermsLength, int32_t P, int32_t EncryptMetadata,
                                        int32_t R, uint8_t* key);

// For hosts that write revision 6 files: a fresh random file key (32
// bytes) and the entries that guard it, /U and /O (48 bytes each, with
// fresh salts), /UE and /OE (32 bytes), /Perms (16 bytes). An empty owner
// password means the user password. Returns 0, kBadArgument, kOutOfMemory
// or the random source's failure.
OSTREL_API DResult PDF_ComputeAES256Entries(const uint8_t* userPassword, uint32_t userLength,
                                            const uint8_t* ownerPassword, uint32_t ownerLength,
                                            int32_t P, int32_t EncryptMetadata, uint8_t* fileKey,
                                            uint8_t* U, uint8_t* UE, uint8_t* O, uint8_t* OE,
                                            uint8_t* Perms);

}  // extern "C"

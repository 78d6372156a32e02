// Steps the two document writers share: checks on the handler, the file
// header, the encryption dictionary, the catalog and trailer clean-up.
#pragma once

#include <cstdint>

#include "platform/runtime/result_codes.h"

class DPDFDictionary;
class DPDFObject;
class Encrypt;
class PDFWriter;

namespace ostrel_writer {

// What WriteIndirectObject returns for an object whose text an object
// stream's task makes later: the writer lets the object go once it has.
constexpr DResult kPackedLater = 1;

// Refuses a handler the writers cannot honour before anything is written:
// kNotSupported for an unresolved method or AES without aesEnabled,
// kNoPasswordSet for RC4 or AES without a file key, and (withoutCryptFilters) kInvalidPropertyValue
// for a V 4 handler that encrypts, since V 4 without crypt filters reads as Identity and the file
// would come out unreadable.
DResult CheckHandler(const PDFWriter& w, bool withoutCryptFilters);

// The handler ciphers with AES: the classic layout then writes crypt
// filters too.
bool WritesAES(const PDFWriter& w);

// A V 4 handler with EncryptMetadata false: the dictionary says so and
// metadata streams stay plain, as readers then expect them.
bool LeavesMetadataPlain(const Encrypt* e);

// "%PDF-x.y", a line feed, "%" and four bytes above 127, a line feed; x.y
// is the writer's version, or the document's header version when higher.
DResult WriteHeader(PDFWriter& w);

// Fills a new dictionary from the handler: Filter, V, P, R, Length, O, U,
// for revisions 5 and 6 OE, UE and Perms, and, with cryptFilters, StrF, StmF and their CF entries.
DResult BuildEncryptDict(const PDFWriter& w, DPDFDictionary* dict, bool cryptFilters);

// Creates the document's new encryption object, writes it unencrypted at
// top level with BeginObject(number, beginFlags) and points the trailer's
// Encrypt at it; from then on strings and streams are encrypted.
DResult WriteEncryptObject(PDFWriter& w, DPDFDictionary* trailer, bool cryptFilters,
                           uint32_t beginFlags);

// The catalog: the document's root, else the trailer's Root (which then
// becomes root). Null with result 0 when there is none.
DPDFObject* FindCatalog(PDFWriter& w, DPDFDictionary* trailer, DResult& result);

// The object the trailer's Info leads to, or null.
DPDFObject* FindInfo(DPDFDictionary* trailer, DResult& result);

// The methods of the client's handler (none without one), fixed for the
// whole write.
void TakeHandlerMethods(PDFWriter& w);

// The half of AllocID both layouts share. A non-zero number is one this
// write gave out (0, fresh false) or a mark left from elsewhere
// (kMissingItem: keeping it would write a reference to nothing, or to
// another object). For 0, fresh is true and next is the number to give.
DResult CheckOrNextNumber(const PDFWriter& w, int32_t number, bool& fresh, int32_t& next);

// Removes the entries of the source file's cross-reference data.
void CleanTrailer(DPDFDictionary* trailer, bool index);

}  // namespace ostrel_writer

/*
 * Lays a document down in one forward pass, without going back to patch bytes already written.
 * WriteDocument resets the writer, checks the handler, sends the header, wipes old numbers and
 * lets WriteBody write the catalog, then the information dictionary. The offsets vector ties the
 * steps together: AllocID adds a slot for a new number, BeginObject stores the position there, and
 * WriteXrefAndTrailer turns the slots into the table. An object goes through AllocID, BeginObject,
 * BeginStream when it has data, and EndObject, in that order.
 */
#include "writer/pdf_writer14.h"

#include <cstring>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "writer/obj_walker.h"
#include "writer/writer_common_internal.h"
#include "writer/writer_limits.h"

namespace {

constexpr uint32_t kNotBegun = 0xFFFFFFFFu;

// Ten digits, zero-padded.
void Format10(uint32_t v, char* out) {
  // Filled from the right: 1234 becomes 0000001234. The largest 32-bit value, 4294967295, has ten
  // digits, so nothing is cut; no NUL is added.
  for (int i = 9; i >= 0; --i) {
    out[i] = (char)('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

PDFWriter14::PDFWriter14() : keySet(0) {
  cryptOn = 0;
  cryptFlags = 0;
}

PDFWriter14::~PDFWriter14() { ClearPrivateBuf(); }

void PDFWriter14::Init(DPDFDocument* document, DSIO* output) {
  io = output;
  doc = document;
  maxObjNum = 0;
  curIsStream = 0;
  cryptFlags = 0;
  inlineDict = 0;
  keySet = 0;
  offsets.Clear();
  pending.Clear();
  ostrel_writer::TakeHandlerMethods(*this);
  NoteLoadedObjects();
}

DResult PDFWriter14::AllocID(int32_t& number) {
  bool fresh = false;
  int32_t n = 0;
  if (DResult r = ostrel_writer::CheckOrNextNumber(*this, number, fresh, n); r < 0 || !fresh)
    return r;
  // Slots are indexed by number, so the first number, 1, grows the vector to two and leaves slot 0
  // to the free-list head. The count is thus the highest number plus one.
  if ((uint32_t)n >= offsets.count) {
    uint32_t old = offsets.count;
    if (DResult r = offsets.InsertGap(old, (uint32_t)n + 1 - old); r < 0) return r;
    for (uint32_t i = old; i < offsets.count; ++i) offsets[i] = kNotBegun;
  }
  offsets[(uint32_t)n] = kNotBegun;
  // Set only after the growth succeeded, so a failed allocation leaves the object without a
  // number.
  maxObjNum = n;
  number = n;
  return 0;
}

DResult PDFWriter14::BeginObject(int32_t number, uint32_t isStream) {
  if (number < 1 || number > maxObjNum) return ostrel_code::kMissingItem;
  if (offsets[(uint32_t)number] != kNotBegun) return ostrel_code::kAlreadyWritten;
  uint32_t offset = 0;
  if (DResult r = CurrentOffset(offset); r < 0) return r;
  // Taken before the header is written, so the table entry points at the first digit of the
  // number.
  offsets[(uint32_t)number] = offset;
  curIsStream = isStream;
  state = wsInObject;
  curObjNum = number;
  keySet = 0;
  // The key depends on the object number, so it must be made before the value's first string is
  // written.
  if ((cryptFlags & 1) && strMethod != emNone && encrypt) {
    if (DResult r = encrypt->GenerateObjKey((uint32_t)number, 0, strMethod); r < 0) return r;
  }
  return WriteObjectHeader(number);
}

DResult PDFWriter14::BeginStream() {
  if (!(curIsStream & 1)) return ostrel_code::kMissingItem;
  state = wsInStream;
  // From here the stream's key is in force, so the dictionary and its strings must be written
  // before this call.
  if (cryptOn && (cryptFlags & 2) && stmMethod != emNone && encrypt) {
    keySet = 1;
    if (DResult r = encrypt->GenerateObjKey((uint32_t)curObjNum, 0, stmMethod); r < 0) return r;
  }
  return Write("stream\r\n", 8);
}

DResult PDFWriter14::EndObject() {
  DResult r = 0;
  // This CR comes after the data and is not counted in Length.
  if (curIsStream & 1) r = Write("\rendstream", 10);
  if (r >= 0) r = Write("\nendobj\n", 8);
  curIsStream = 0;
  state = wsObjectDone;
  keySet = 0;
  return r;
}

void PDFWriter14::ClearMarks(DPDFDictionary* trailer) {
  idClener cleaner;
  cleaner.Start(trailer);
  // The walk stops at objects already at 0, so numbers from an earlier
  // write can survive below a new object; reused, they would make two
  // objects share a number. Writer numbers are the positive marks other
  // than clLoaded's 123, which means nothing to the writer either.
  for (uint32_t i = 0; i < doc->objects.count; ++i) {
    DPDFObject* o = doc->objects[i];
    if (o && o->mark > 0) o->mark = clNone;
  }
}

DResult PDFWriter14::WriteDocument(DPDFDocument* document, DSIO* output) {
  if (!document || !output) return ostrel_code::kBadArgument;
  Init(document, output);
  const bool aes = ostrel_writer::WritesAES(*this);
  if (DResult r = ostrel_writer::CheckHandler(*this, !aes); r < 0) return r;
  if (DResult r = ostrel_writer::WriteHeader(*this); r < 0) return r;
  DPDFDictionary* trailer = document->trailer;
  if (!trailer) return ostrel_code::kDocNotRead2;
  ClearMarks(trailer);

  if (cryptOn) {
    if (DResult r = ostrel_writer::WriteEncryptObject(*this, trailer, aes, 0); r < 0) return r;
  } else {
    // A document read from an encrypted file would otherwise carry its old entry into plain
    // output.
    trailer->ClearValue("Encrypt");
  }

  if (DResult r = offsets.Reserve((uint64_t)offsets.count + document->objects.count); r < 0)
    return r;
  DCallback* progress = document->progress;
  if (progress) progress->Start(document->objects.count, 1);
  DResult r = WriteBody(trailer);
  // Runs after a failed body too, so a started progress display is closed.
  if (progress) progress->Finish();
  return r;
}

DResult PDFWriter14::WriteBody(DPDFDictionary* trailer) {
  DResult r = 0;
  DPDFObject* catalog = ostrel_writer::FindCatalog(*this, trailer, r);
  if (r < 0) return r;
  if (!catalog) return ostrel_code::kDocNotRead2;
  if ((r = WriteObject(catalog)) < 0) return r;
  DPDFObject* info = ostrel_writer::FindInfo(trailer, r);
  if (r < 0) return r;
  if (info && (r = WriteObject(info)) < 0) return r;

  ostrel_writer::CleanTrailer(trailer, false);
  DPDFVariant size;
  size.SetValue((int64_t)offsets.count);
  // Set only now because both walks had to finish first; six objects give 7, counting entry 0.
  if ((r = trailer->Set("Size", &size)) < 0) return r;
  return WriteXrefAndTrailer(trailer);
}

DResult PDFWriter14::WriteXrefAndTrailer(DPDFDictionary* trailer) {
  uint32_t start = 0;
  if (DResult r = CurrentOffset(start); r < 0) return r;
  const uint32_t count = offsets.count;
  DResult r = Writef("xref\n0 %u\n0000000000 65535 f \n", count);
  if (r < 0) return r;

  // Entries are exactly 20 bytes: ten digits, generation, type, CR-less EOL.
  char chunk[ostrel_limit::kXrefChunkBytes];
  uint32_t k = 0;
  for (uint32_t n = 1; n < count; ++n) {
    uint32_t off = offsets[n];
    char* e = chunk + k;
    // A number given out but never begun becomes a free entry, so references to it read as null.
    if (off == kNotBegun) {
      std::memcpy(e, "0000000000 00000 f \n", 20);
    } else {
      Format10(off, e);
      std::memcpy(e + 10, " 00000 n \n", 10);
    }
    k += 20;
    // Flushes as soon as another 20-byte entry would not fit.
    if (k + 20 > sizeof chunk) {
      if ((r = Write(chunk, (int32_t)k)) < 0) return r;
      k = 0;
    }
  }
  if (k && (r = Write(chunk, (int32_t)k)) < 0) return r;

  if ((r = Write("trailer\n<<\n", 11)) < 0) return r;
  // The table is already out, so an object numbered here would have no entry.
  if ((r = WriteSealedDict(trailer)) < 0) return r;
  if ((r = Write("/ID [<", 6)) < 0) return r;
  if ((r = WriteHex(fileID, 16)) < 0) return r;
  if ((r = Write("><", 2)) < 0) return r;
  if ((r = WriteHex(fileID, 16)) < 0) return r;
  if ((r = Write(">]\n>>\n", 6)) < 0) return r;
  return Writef("startxref\n%u\n%%%%EOF", start);
}

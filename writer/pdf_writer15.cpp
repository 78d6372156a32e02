#include "writer/pdf_writer15.h"

#include <new>

#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/codec/flate_codec.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "writer/writer_common_internal.h"
#include "writer/writer_limits.h"

namespace {

constexpr uint32_t kNotBegun = 0xFFFFFFFFu;
constexpr uint8_t kTypeNotBegun = 0xFF;

// Bytes needed for v, at least 1.
uint32_t ByteWidth(uint32_t v) {
  if (v < 0x100) return 1;
  if (v < 0x10000) return 2;
  if (v < 0x1000000) return 3;
  return 4;
}

// v in w bytes, big-endian (the low w bytes).
char* PutBE(char* p, uint32_t v, uint32_t w) {
  for (uint32_t i = w; i-- > 0;) *p++ = (char)(uint8_t)(v >> (8 * i));
  return p;
}

DResult StatusOf(int64_t r) { return r < 0 ? DSIOStatus(r) : 0; }

}  // namespace

PDFWriter15::PDFWriter15()
    : keySet(0),
      xrefOffset(0),
      objStmNum(0),
      objStmCount(0),
      xrefTypes(-2),
      xrefIndex(-2),
      objData(nullptr),
      objHeader(nullptr),
      mainIO(nullptr) {
  Init(nullptr, nullptr);
  cryptOn = 0;
  cryptFlags = 0;
  keySet = 0;
  version = 0x15;
}

PDFWriter15::~PDFWriter15() {
  ClearPrivateBuf();
  xrefTypes.Free();
  xrefIndex.Free();
  ReleaseScratch();
}

void PDFWriter15::ReleaseScratch() {
  delete objData;
  delete objHeader;
  objData = objHeader = nullptr;
}

void PDFWriter15::Init(DPDFDocument* document, DSIO* output) {
  mainIO = io = output;
  ReleaseScratch();
  objStmNum = 0;
  objStmCount = 0;
  curIsStream = 0;
  maxObjNum = 0;
  xrefOffset = 0;
  cryptFlags = 0;
  inlineDict = 0;
  keySet = 0;
  doc = document;
  offsets.Clear();
  pending.Clear();
  xrefTypes.Clear();
  xrefIndex.Clear();
  ostrel_writer::TakeHandlerMethods(*this);
  NoteLoadedObjects();
}

DResult PDFWriter15::AllocID(int32_t& number) {
  bool fresh = false;
  int32_t n = 0;
  if (DResult r = ostrel_writer::CheckOrNextNumber(*this, number, fresh, n); r < 0 || !fresh)
    return r;
  if ((uint32_t)n >= offsets.count) {
    uint32_t want = (uint32_t)n + 1;
    // All three grow together, so a failure leaves them the same length.
    if (DResult r = offsets.Reserve(want); r < 0) return r;
    if (DResult r = xrefTypes.Reserve(want); r < 0) return r;
    if (DResult r = xrefIndex.Reserve(want); r < 0) return r;
    while (offsets.count < want) offsets.Append(kNotBegun);
    while (xrefTypes.count < want) xrefTypes.Append(kTypeNotBegun);
    while (xrefIndex.count < want) xrefIndex.Append(0);
  }
  offsets[(uint32_t)n] = kNotBegun;
  xrefTypes[(uint32_t)n] = kTypeNotBegun;
  xrefIndex[(uint32_t)n] = 0;
  maxObjNum = n;
  number = n;
  return 0;
}

DResult PDFWriter15::BeginObject(int32_t number, uint32_t flags) {
  if (number < 1 || number > maxObjNum) return ostrel_code::kMissingItem;
  const uint32_t n = (uint32_t)number;
  if (offsets[n] != kNotBegun) return ostrel_code::kAlreadyWritten;

  if (flags & 5) {
    io = mainIO;
    uint32_t offset = 0;
    if (DResult r = CurrentOffset(offset); r < 0) return r;
    offsets[n] = offset;
    xrefTypes[n] = 1;
    xrefIndex[n] = 0;
    curIsStream = flags;
    state = wsInObject;
    curObjNum = number;
    keySet = 0;
    if (cryptOn) cryptFlags |= 1;
    if ((cryptFlags & 1) && strMethod != emNone && encrypt) {
      if (DResult r = encrypt->GenerateObjKey(n, 0, strMethod); r < 0) return r;
    }
    return Writef("%d 0 obj\n", number);
  }

  // Writing out a full object stream begins and ends another object, so
  // this object's state is set only afterwards.
  if (objStmNum == 0 || objStmCount >= ostrel_limit::kObjectsPerObjStm) {
    if (DResult r = CreateObjStream(); r < 0) return r;
  }
  // The object stream is encrypted as a whole, so its strings are not.
  if (cryptOn) cryptFlags &= ~1u;
  offsets[n] = (uint32_t)objStmNum;
  xrefTypes[n] = 2;
  xrefIndex[n] = objStmCount++;
  curIsStream = flags;
  state = wsInObject;
  curObjNum = number;
  keySet = 0;
  io = objHeader;
  DResult r = Writef("%d %lld\n", number, (long long)objData->position);
  io = objData;
  return r;
}

DResult PDFWriter15::BeginStream() {
  if (!(curIsStream & 1)) return ostrel_code::kMissingItem;
  state = wsInStream;
  if (cryptOn && (cryptFlags & 2)) {
    keySet = 1;
    if (stmMethod == emRC4 || IsAESMethod(stmMethod)) {
      if (DResult r = encrypt->GenerateObjKey((uint32_t)curObjNum, 0, stmMethod); r < 0) return r;
    } else {
      keySet = 0;
    }
  }
  return Write("stream\r\n", 8);
}

DResult PDFWriter15::EndObject() {
  DResult r = 0;
  if (curIsStream & 1) r = Write("\rendstream\n", 11);
  if (io == mainIO) {
    if (r >= 0) r = Write("endobj\n", 7);
  } else if (r >= 0) {
    // Packed objects are told apart by their offsets alone; a white-space
    // byte keeps one object's last token from running into the next's.
    r = Write("\n", 1);
  }
  curIsStream = 0;
  state = wsObjectDone;
  keySet = 0;
  io = mainIO;
  return r;
}

DResult PDFWriter15::CreateObjStream() {
  if (objStmNum != 0) {
    if (DResult r = WriteObjStream(); r < 0) return r;
  }
  return AllocID(objStmNum);
}

DResult PDFWriter15::WriteObjStream() {
  DResult r = BeginObject(objStmNum, 5);
  if (r < 0) return r;
  const int64_t first = objHeader->position;
  if ((r = Writef("<<\n/Type /ObjStm\n/N %u\n/First %lld\n", objStmCount, (long long)first)) < 0) {
    return r;
  }
  // Pairs and object text become one buffer, compressed into objData.
  if ((r = StatusOf(objHeader->CopyFrom(objData, (int32_t)dsioFromStart, 0, objData->position))) < 0) {
    return r;
  }
  if ((r = StatusOf(objData->Seek(dsioFromStart, 0))) < 0) return r;
  if ((r = Write("/Filter /FlateDecode\n", 21)) < 0) return r;
  const int64_t plain = objHeader->position;
  if (plain > UINT32_MAX) return ostrel_code::kNotSupported;
  if ((r = DeflateBuff(objData, objHeader, ostrel_limit::kWriterFlateLevel, (uint32_t)plain, 0)) < 0) {
    return r;
  }
  const int64_t packed = objData->position;
  int64_t length = packed;
  if ((cryptFlags & 2) && encrypt) length = encrypt->CalcNewStreamLength(packed);
  if ((r = Writef("/Length %lld\n>>\n", (long long)length)) < 0) return r;
  if ((r = BeginStream()) < 0) return r;
  if ((r = WriteStream(objData, 0, packed)) < 0) return r;
  r = EndObject();
  objData->Seek(dsioFromStart, 0);
  objHeader->Seek(dsioFromStart, 0);
  objStmCount = 0;
  objStmNum = 0;
  return r;
}

DResult PDFWriter15::CreateScratch() {
  DSizedMemoryBlock* blocks[2] = {};
  for (DSizedMemoryBlock*& b : blocks) {
    b = new (std::nothrow) DSizedMemoryBlock();
    if (!b) {
      delete blocks[0];
      return ostrel_code::kOutOfMemory;
    }
    if (DResult r = b->Create(0, -2); r < 0) {
      delete blocks[0];
      delete blocks[1];
      return r;
    }
  }
  objData = blocks[0];
  objHeader = blocks[1];
  return 0;
}

DResult PDFWriter15::WriteDocument(DPDFDocument* document, DSIO* output) {
  if (!document || !output) return ostrel_code::kBadArgument;
  Init(document, output);
  DResult r = ostrel_writer::CheckHandler(*this, false);
  if (r >= 0) r = CreateScratch();
  if (r >= 0) r = WriteBody(document->trailer);
  ReleaseScratch();
  return r;
}

DResult PDFWriter15::WriteCatalog(DPDFObject* catalog) {
  if (!cryptOn) return WriteObject(catalog);
  // Encrypted: the catalog goes at top level, where it has a key of its own.
  DPDFDictionary* dict = catalog->GetDict();
  if (!dict) return ostrel_code::kInvalidObjectStructure;
  DResult r = AllocID(catalog->mark);
  if (r < 0) return r;
  r = BeginObject(catalog->mark, 4);
  if (r == ostrel_code::kAlreadyWritten) return 0;
  if (r < 0) return r;
  if ((r = WriteDict(dict, 1)) < 0) return r;
  if ((r = EndObject()) < 0) return r;
  if (!TickProgress()) return ostrel_code::kCancelled;
  return DrainPending();
}

DResult PDFWriter15::WriteBody(DPDFDictionary* trailer) {
  if (!trailer) return ostrel_code::kDocNotRead2;
  DResult r = ostrel_writer::WriteHeader(*this);
  if (r < 0) return r;
  if (cryptOn) {
    if ((r = ostrel_writer::WriteEncryptObject(*this, trailer, true, 4)) < 0) return r;
  } else {
    trailer->ClearValue("Encrypt");
  }

  const uint64_t room = (uint64_t)offsets.count + doc->objects.count;
  if ((r = offsets.Reserve(room)) < 0 || (r = xrefTypes.Reserve(room)) < 0 ||
      (r = xrefIndex.Reserve(room)) < 0) {
    return r;
  }
  DCallback* progress = doc->progress;
  if (progress) progress->Start(doc->objects.count, 1);
  DPDFObject* catalog = ostrel_writer::FindCatalog(*this, trailer, r);
  if (r >= 0 && !catalog) r = ostrel_code::kDocNotRead2;
  if (r >= 0) r = WriteCatalog(catalog);
  DPDFObject* info = nullptr;
  if (r >= 0) info = ostrel_writer::FindInfo(trailer, r);
  if (r >= 0 && info) r = WriteObject(info);
  if (r >= 0) {
    ostrel_writer::CleanTrailer(trailer, true);
    if (objStmNum != 0 && objStmCount) r = WriteObjStream();
  }
  if (r >= 0) {
    cryptFlags = 0;
    keySet = 0;
    r = WriteXrefObjAndFinish(trailer);
  }
  if (progress) progress->Finish();
  return r;
}

DResult PDFWriter15::WriteXrefObjAndFinish(DPDFDictionary* trailer) {
  int32_t number = 0;
  DResult r = AllocID(number);
  if (r < 0) return r;
  if ((r = BeginObject(number, 1)) < 0) return r;
  xrefOffset = offsets[(uint32_t)number];
  // No string of this dictionary is encrypted (BeginObject set bit 0).
  cryptFlags = 0;

  uint32_t maxOffset = 0, maxIndex = 0;
  for (uint32_t n = 1; n <= (uint32_t)maxObjNum; ++n) {
    if (xrefTypes[n] == kTypeNotBegun) continue;  // written as free below
    if (offsets[n] > maxOffset) maxOffset = offsets[n];
    if (xrefIndex[n] > maxIndex) maxIndex = xrefIndex[n];
  }
  const uint32_t w2 = ByteWidth(maxOffset), w3 = ByteWidth(maxIndex);

  if ((r = Writef("<<\n/Type /XRef\n/Size %d\n", maxObjNum + 1)) < 0) return r;
  if ((r = WriteSealedDict(trailer)) < 0) return r;
  if ((r = Write("/ID [<", 6)) < 0) return r;
  if ((r = WriteHex(fileID, 16)) < 0) return r;
  if ((r = Write("><", 2)) < 0) return r;
  if ((r = WriteHex(fileID, 16)) < 0) return r;
  if ((r = Writef(">]\n/W [1 %u %u]\n", w2, w3)) < 0) return r;

  // The rows go into objHeader, then compressed into objData.
  objHeader->Seek(dsioFromStart, 0);
  char chunk[ostrel_limit::kXrefChunkBytes];
  const uint32_t row = 1 + w2 + w3;
  char* p = chunk;
  *p++ = 0;
  p = PutBE(p, 0, w2);
  p = PutBE(p, 65535, w3);
  for (uint32_t n = 1; n <= (uint32_t)maxObjNum; ++n) {
    if ((uint32_t)(p - chunk) + row > sizeof chunk) {
      if ((r = StatusOf(objHeader->Write(chunk, (uint32_t)(p - chunk)))) < 0) return r;
      p = chunk;
    }
    const bool used = xrefTypes[n] != kTypeNotBegun;
    *p++ = used ? (char)xrefTypes[n] : 0;
    p = PutBE(p, used ? offsets[n] : 0, w2);
    p = PutBE(p, used ? xrefIndex[n] : 0, w3);
  }
  if ((r = StatusOf(objHeader->Write(chunk, (uint32_t)(p - chunk)))) < 0) return r;
  const int64_t rows = objHeader->position;
  if (rows > UINT32_MAX) return ostrel_code::kNotSupported;
  if ((r = StatusOf(objData->Seek(dsioFromStart, 0))) < 0) return r;
  if ((r = DeflateBuff(objData, objHeader, ostrel_limit::kWriterFlateLevel, (uint32_t)rows, 0)) < 0) {
    return r;
  }
  const int64_t packed = objData->position;
  if ((r = Writef("/Filter /FlateDecode\n/Length %lld\n>>\n", (long long)packed)) < 0) return r;
  if ((r = BeginStream()) < 0) return r;
  if ((r = StatusOf(mainIO->CopyFrom(objData, (int32_t)dsioFromStart, 0, packed))) < 0) return r;
  if ((r = EndObject()) < 0) return r;
  return Writef("startxref\n%u\n%%%%EOF\n", xrefOffset);
}

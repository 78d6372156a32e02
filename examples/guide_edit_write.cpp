// Changes the document's /Title and writes the document twice: with a
// classic cross-reference table, then with object streams. Both files keep
// the source's /ID. Each output is read back to show the edit arrived.
//
//   guide_edit_write IN OUT-CLASSIC OUT-OBJSTM
#include <cstdio>
#include <cstring>

#include "ostrel.h"

namespace {

const char kNewTitle[] = "Edited by the guide";

// The writers tick the document's progress callback once per object; a
// hook answering 0 would cancel the write (kCancelled).
int CountTicks(void* context, int32_t event, int64_t /*done*/, int64_t /*total*/) {
  if (event == dcbTick) ++*static_cast<int*>(context);
  return 1;
}

DPDFDictionary* InfoDict(DPDFDocument& doc) {
  DResult r = 0;
  DPDFVariant* info = GetOneOfVariants(doc.trailer->Get("Info"), r, kMaskDictionary);
  return info ? info->GetDict() : nullptr;
}

DResult Write(PDFWriter& writer, DPDFDocument& doc, const char* path) {
  DFileStream out;
  DResult r = out.OpenWrite(path);
  if (r >= 0) r = writer.WriteDocument(&doc, &out);
  const DResult closed = DSIOStatus(out.Close());
  return r < 0 ? r : closed;
}

// Reads path back: its title and the first /ID string.
bool Check(const char* path, const uint8_t id[16]) {
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  if (io.OpenRead(path) < 0 || parser.ParseDocument(&io, &doc, 0) < 0) return false;
  DPDFDictionary* info = InfoDict(doc);
  DPDFVariant* title = info ? info->Get("Title") : nullptr;
  const bool titled = title && title->GetString() && title->stringValue->IsEqual(kNewTitle, -1);
  const DPDFString& id0 = parser.trailer.id0;
  const bool sameID = id0.length == 16 && std::memcmp(id0.data, id, 16) == 0;
  std::printf("%s: title %s, /ID %s\n", path, titled ? "changed" : "NOT changed",
              sameID ? "kept" : "NOT kept");
  return titled && sameID;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: guide_edit_write IN OUT-CLASSIC OUT-OBJSTM\n");
    return 2;
  }
  int ticks = 0;  // outlives the parser, whose destructor ticks too
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  DResult r = io.OpenRead(argv[1]);
  if (r >= 0) r = parser.ParseDocument(&io, &doc, 0);
  DPDFDictionary* info = r >= 0 ? InfoDict(doc) : nullptr;
  if (!info) {
    std::fprintf(stderr, "guide_edit_write: %s: no /Info (0x%08X)\n", argv[1], (uint32_t)r);
    return 1;
  }
  doc.progress->SetHook(CountTicks, &ticks);

  // Set copies the value into the dictionary; the local goes out of scope.
  DPDFString text((const unsigned char*)kNewTitle, sizeof kNewTitle - 1);
  DPDFVariant title;
  title.SetValue(&text);
  if ((r = info->Set("Title", &title)) < 0) return 1;

  // The writer writes fileID as both /ID strings; copy the source's first
  // one to keep the file's identity (a new file wants new random bytes).
  uint8_t id[16] = {0};
  if (parser.trailer.id0.length == 16) std::memcpy(id, parser.trailer.id0.data, 16);

  PDFWriter14 classic;
  std::memcpy(classic.fileID, id, 16);
  if ((r = Write(classic, doc, argv[2])) < 0) {
    std::fprintf(stderr, "guide_edit_write: %s: 0x%08X\n", argv[2], (uint32_t)r);
    return 1;
  }
  // The first write left its object numbers in the objects' marks.
  // PDFWriter14 clears them itself; PDFWriter15 needs every mark at 0 and
  // fails with kMissingItem otherwise.
  idClener().Start(doc.trailer);
  PDFWriter15 packed;
  std::memcpy(packed.fileID, id, 16);
  if ((r = Write(packed, doc, argv[3])) < 0) {
    std::fprintf(stderr, "guide_edit_write: %s: 0x%08X\n", argv[3], (uint32_t)r);
    return 1;
  }
  std::printf("%d objects written in all\n", ticks);
  return Check(argv[2], id) && Check(argv[3], id) && ticks > 0 ? 0 : 1;
}

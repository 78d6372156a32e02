// Walks the pages of a PDF and prints the attributes each page has or
// inherits from the page tree (/MediaBox, /Rotate, /Resources):
//
//   guide_pages FILE
#include <cstdio>

#include "example_pages.h"
#include "ostrel.h"

namespace {

void PrintBox(const char* label, DPDFVariant* v) {
  double box[4];
  if (!v || ArrToDoubles(v->GetArray(), box, 4) != 4) {
    std::printf("  %s: none\n", label);
    return;
  }
  std::printf("  %s: [%g %g %g %g]\n", label, box[0], box[1], box[2], box[3]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: guide_pages FILE\n");
    return 2;
  }
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  DResult r = io.OpenRead(argv[1]);
  if (r >= 0) r = parser.ParseDocument(&io, &doc, 0);
  if (r < 0) {
    std::fprintf(stderr, "guide_pages: %s: 0x%08X\n", argv[1], (uint32_t)r);
    return 1;
  }

  const int32_t count = doc.GetPagesCount();  // a failure code when negative
  if (count < 0) {
    std::fprintf(stderr, "guide_pages: %s: bad page tree 0x%08X\n", argv[1], (uint32_t)count);
    return 1;
  }
  for (uint32_t i = 0; i < (uint32_t)count; ++i) {
    DPDFObject* page = doc.GetPage(i);  // loaded; owned by the parser
    if (!page) return 1;
    std::printf("page %u (object %u)\n", i + 1, page->number);
    PrintBox("MediaBox", example::Inherited(page, "MediaBox"));
    DPDFVariant* rotate = example::Inherited(page, "Rotate");
    const bool turned = rotate && rotate->type == vtInteger;
    std::printf("  Rotate: %lld\n", turned ? (long long)rotate->intValue : 0LL);
    DPDFDictionary* resources = example::Resources(page);
    std::printf("  Resources: %u entries\n", resources ? resources->GetCount() : 0);
  }
  return 0;
}

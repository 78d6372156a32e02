// Parses the content of one page and prints the text it shows, the images
// it draws and the colours it sets, each with the transformation matrix in
// force:
//
//   guide_content FILE PAGE
#include <cstdio>
#include <cstdlib>

#include "example_pages.h"
#include "ostrel.h"
#include "streams/dpdf_stream.h"

namespace {

// The handlers run with the operator's operands still on `operands`; the
// parser drops them when the handler returns. A negative result stops
// the parse.
class PageLister : public DPDF_ContentParser {
 public:
  uint32_t shown = 0;

  DResult Handle_TextShowing(uint32_t op) override {
    DPDFString text;
    if (op == pdfop_Tj && operands->GetString(text)) {
      const DPDF_Matrix& m = Ctm();
      std::printf("text (%.*s) at %g %g\n", (int)text.length, text.data, m.e, m.f);
      ++shown;
    }
    return 0;
  }
  DResult Handle_Do(uint32_t /*op*/, DPDFString& name) override {
    const DPDF_Matrix& m = Ctm();
    std::printf("image /%.*s, %g x %g at %g %g\n", (int)name.length, name.data, m.a, m.d, m.e, m.f);
    return 0;
  }
  // values: the operands as numbers, valid only during the call; name: the
  // colour space (cs, CS) or pattern (scn, SCN) name, or empty.
  DResult Handle_Color(uint32_t op, double* values, uint32_t count, DPDFString& name) override {
    std::printf("colour %s:", pdfContentOpText[op]);
    for (uint32_t i = 0; i < count; ++i) std::printf(" %g", values[i]);
    if (name.length) std::printf(" /%.*s", (int)name.length, name.data);
    std::printf("\n");
    return 0;
  }

 private:
  // The current graphics state is the top of the stack that q and Q keep.
  const DPDF_Matrix& Ctm() const { return states[states.GetCount() - 1]->graphicState.ctm; }
};

// Parses one content stream; a page's streams are parsed in turn by the
// same parser, so the graphics state carries over from one to the next.
DResult ParseStream(PageLister& lister, DPDFVariant* ref) {
  DResult r = 0;
  DPDFObject* obj = ref ? ref->GetObjectA(1, r) : nullptr;
  if (!obj || !obj->stream) return r < 0 ? r : ostrel_code::kInvalidPropertyType;
  if ((r = obj->stream->Decode()) < 0) return r;
  DSIO* io = nullptr;
  int64_t offset = 0, length = 0;
  DPDFDocument::pdfStorage* block = nullptr;
  obj->stream->GetCurIO(io, offset, length, block);
  if (!io || length == 0) return 0;
  lister.SetIO(io, offset, length);
  lister.Parse(0);
  // Parse answers 0 however it ended. Stopping short of the end tells of a
  // failure; one in the very last operator leaves no trace.
  return lister.start < offset + length ? ostrel_code::kInvalidContentState : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: guide_content FILE PAGE\n");
    return 2;
  }
  DFileStream io;
  DPDFDocument doc;
  DocParser parser;
  DResult r = io.OpenRead(argv[1]);
  if (r >= 0) r = parser.ParseDocument(&io, &doc, 0);
  const uint32_t number = (uint32_t)std::strtoul(argv[2], nullptr, 10);  // from 1
  DPDFObject* page = r >= 0 && number > 0 ? doc.GetPage(number - 1) : nullptr;
  if (!page) {
    std::fprintf(stderr, "guide_content: %s: no page %s (0x%08X)\n", argv[1], argv[2], (uint32_t)r);
    return 1;
  }

  PageLister lister;
  if ((r = lister.Init(&doc, example::Resources(page))) < 0) return 1;
  // /Contents is one stream or an array of them.
  DPDFVariant* contents = page->GetDict()->Get("Contents");
  DPDFVariant* target = contents ? GetLastVariant(contents, r) : nullptr;
  if (target && target->GetArray()) {
    DPDFArray* parts = target->GetArray();
    for (uint32_t i = 0; r >= 0 && i < parts->GetCount(); ++i)
      r = ParseStream(lister, parts->Get(i));
  } else if (contents) {
    r = ParseStream(lister, contents);
  }
  if (r < 0) {
    std::fprintf(stderr, "guide_content: page %s: 0x%08X\n", argv[2], (uint32_t)r);
    return 1;
  }
  std::printf("%u text string(s), q/Q level %u at the end\n", lister.shown, lister.GetStateLevel());
  return 0;
}

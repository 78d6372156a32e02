// Builds a small document in memory (catalog, page tree, two pages with
// content streams, an info dictionary) and writes it as a classic PDF.
//
//   make_sample OUT.pdf
#include <cstdio>
#include <cstring>
#include <vector>

#include "ostrel.h"
#include "streams/dpdf_stream.h"
#include "writer/pdf_writer14.h"

namespace {

// The document does not own objects made in memory: we do.
std::vector<DPDFObject*> g_objects;

// Each object made here is also put in g_objects, so main frees it even when Build gives up
// halfway. Null means the document could not create one.
DPDFObject* NewObject(DPDFDocument& doc) {
  DPDFObject* o = nullptr;
  if (doc.CreateNewObject(o) < 0) return nullptr;
  g_objects.push_back(o);
  return o;
}

// Stores the text as a PDF name, as /Type and /BaseFont need; SetText stores a string instead.
void SetName(DPDFDictionary& d, const char* key, const char* name) {
  DPDFString s((const unsigned char*)name, (uint32_t)std::strlen(name));
  DPDFVariant v;
  v.SetName(&s);
  d.Set(key, &v);
}

void SetText(DPDFDictionary& d, const char* key, const char* text) {
  DPDFString s((const unsigned char*)text, (uint32_t)std::strlen(text));
  DPDFVariant v;
  v.SetValue(&s);
  d.Set(key, &v);
}

void SetRef(DPDFDictionary& d, const char* key, DPDFObject* target) {
  DPDFVariant v;
  v.SetValue(target);
  d.Set(key, &v);
}

void SetDict(DPDFObject* o, const DPDFDictionary& d) { o->value.SetValue(&d); }

// On a failed write the result is null, but the object stays in g_objects and is still freed.
DPDFObject* ContentStream(DPDFDocument& doc, const char* text) {
  DPDFObject* o = NewObject(doc);
  DPDFDictionary d;
  SetDict(o, d);
  auto* s = new DPDFStream();
  // The stream uses the dictionary held by the object, so SetDict has to come first; the local d
  // ends with this function.
  s->dict = o->GetDict();
  s->doc = &doc;
  // A new stream has no source to decrypt: its data starts out plain.
  s->state = s->srcState = DPDFStream::dsPlain;
  // Attached before the write, so a stream whose write fails still belongs to its object.
  o->stream = s;
  if (s->WriteUncompressed(text, (uint32_t)std::strlen(text), 0) < 0) return nullptr;
  return o;
}

// Returns the exit status, 0 or 1. The four shared objects are made empty first, because
// references need a target: each page names pages as its /Parent before the page tree has its
// /Kids.
int Build(DPDFDocument& doc, const char* path) {
  DPDFObject* font = NewObject(doc);
  DPDFObject* pages = NewObject(doc);
  DPDFObject* catalog = NewObject(doc);
  DPDFObject* info = NewObject(doc);
  if (!font || !pages || !catalog || !info) {
    std::fprintf(stderr, "make_sample: out of memory\n");
    return 1;
  }

  DPDFDictionary f;
  SetName(f, "Type", "Font");
  SetName(f, "Subtype", "Type1");
  SetName(f, "BaseFont", "Helvetica");
  SetDict(font, f);

  DPDFArray kids;
  // Coordinates start at the bottom left: on a page 792 high, y = 700 puts the text 92 units below
  // the top. The rectangle covers (72, 500) to (272, 600).
  const char* texts[] = {"BT /F1 36 Tf 72 700 Td (Hello from Ostrel) Tj ET",
                         "BT /F1 24 Tf 72 700 Td (Page two) Tj ET 0 0 1 rg 72 500 200 100 re f"};
  for (const char* text : texts) {
    DPDFObject* content = ContentStream(doc, text);
    DPDFObject* page = NewObject(doc);
    if (!content || !page) {
      std::fprintf(stderr, "make_sample: cannot make a page\n");
      return 1;
    }
    DPDFDictionary p, res, fonts;
    SetName(p, "Type", "Page");
    SetRef(p, "Parent", pages);
    DPDFArray box;
    for (int64_t v : {0, 0, 612, 792}) {
      DPDFVariant n;
      n.SetValue(v);
      // Index -1 appends, which keeps the order [0 0 612 792].
      box.InsertAt(-1, &n);
    }
    DPDFVariant boxV;
    boxV.SetValue(&box);
    p.Set("MediaBox", &boxV);
    SetRef(p, "Contents", content);
    // The key must match the /F1 that the content streams select; both pages share one font
    // object.
    SetRef(fonts, "F1", font);
    DPDFVariant fontsV, resV;
    fontsV.SetValue(&fonts);
    res.Set("Font", &fontsV);
    resV.SetValue(&res);
    p.Set("Resources", &resV);
    SetDict(page, p);
    DPDFVariant ref;
    ref.SetValue(page);
    kids.InsertAt(-1, &ref);
  }
  DPDFDictionary pd;
  SetName(pd, "Type", "Pages");
  DPDFVariant kidsV, count;
  kidsV.SetValue(&kids);
  pd.Set("Kids", &kidsV);
  // Taken from the finished array, so /Count agrees with /Kids: 2 here.
  count.SetValue((int64_t)kids.GetCount());
  pd.Set("Count", &count);
  SetDict(pages, pd);

  DPDFDictionary cat;
  SetName(cat, "Type", "Catalog");
  SetRef(cat, "Pages", pages);
  SetDict(catalog, cat);

  DPDFDictionary inf;
  SetText(inf, "Title", "Ostrel sample");
  SetText(inf, "Producer", "Ostrel make_sample");
  SetDict(info, inf);

  DPDFDictionary trailer;
  SetRef(trailer, "Root", catalog);
  SetRef(trailer, "Info", info);
  doc.AddToTrailer(&trailer);
  doc.root = catalog;

  DFileStream out;
  if (DResult r = out.OpenWrite(path); r < 0) {
    std::fprintf(stderr, "make_sample: cannot create %s\n", path);
    return 1;
  }
  PDFWriter14 writer;
  // Fixed bytes 0x41 to 0x50, so every run gives the file the same identity.
  for (int i = 0; i < 16; ++i) writer.fileID[i] = (uint8_t)(0x41 + i);
  DResult r = writer.WriteDocument(&doc, &out);
  // Closed even after a failed write; a failure of either one fails the program, and the write's
  // error is reported first.
  DResult c = DSIOStatus(out.Close());
  if (r < 0 || c < 0) {
    const char* msg = GetFacilityErrorMessage(r < 0 ? r : c);
    std::fprintf(stderr, "make_sample: %s: %s\n", path, msg ? msg : "write failed");
    return 1;
  }
  // Eight objects: the four shared ones, plus a page and a content stream for each of two pages.
  std::printf("make_sample: wrote %s (2 pages, %zu objects)\n", path, g_objects.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUT.pdf\n");
    return 2;
  }
  int status;
  {
    DPDFDocument doc;
    status = Build(doc, argv[1]);
    // Runs whatever Build returned, and inside the block, so the objects go while their document
    // still exists.
    for (DPDFObject* o : g_objects) delete o;
  }
  return status;
}

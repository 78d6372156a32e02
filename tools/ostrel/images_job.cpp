/*
 * Writes the image XObjects of a PDF's pages as PNG files into one directory and prints a result
 * line for each. RunImages opens the document and lets ImageCollector walk resources, forms and
 * annotation appearances into a list without duplicates. ExtractImage then decodes one image,
 * settles its colour space and depth and checks the data's size, and WritePng passes the rows
 * through the decoder to PngWriter. The list holds plain pointers into the open document, so the
 * session must outlive it. A problem with one image ends in its Outcome and does not stop the
 * others.
 */
#include "tools/ostrel/images_job.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "colour/dpdf_color_space.h"
#include "objects/value_helpers.h"
#include "streams/dpdf_image_decoder.h"
#include "streams/dpdf_stream.h"
#include "tools/ostrel/content_job.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/value_lookup.h"

namespace ostrel_tool {

namespace {

// Form XObjects inside form XObjects. Real files nest a few; a form that
// draws itself would otherwise recurse for ever.
constexpr uint32_t kMaxFormNesting = 32;
// /Parent links followed for a page's inherited /Resources.
constexpr uint32_t kMaxParentChain = 64;

// Indexed by the colour space's type, so the order must follow that enumeration up to csIndexed.
// ExtractImage uses entry 0 for a type beyond it.
constexpr const char* kFamilyNames[] = {"?",          "DeviceRGB", "DeviceCMYK", "DeviceGray",
                                        "CalRGB",     "CalGray",   "Lab",        "ICCBased",
                                        "Separation", "DeviceN",   "Indexed"};

// The referenced object, parsed, when it holds a dictionary.
DPDFObject* ObjectWithDict(DPDFVariant* v) {
  // Streams are always indirect objects in a PDF, so a dictionary written in place can be neither
  // an image nor a form.
  if (!v || v->type != vtReference) return nullptr;
  DResult r = 0;
  DPDFObject* o = v->GetObjectA(1, r);
  return o && r >= 0 && o->GetDict() ? o : nullptr;
}

// obj belongs to the document. page is the first page on which the image was met, as later
// meetings are dropped.
struct ImageRef {
  DPDFObject* obj;
  uint32_t page;  // 1-based
};

// The image XObjects of the pages, each once, in the order pages show them.
class ImageCollector {
 public:
  // Filled by FromPage, which has to be called in page order for the numbers to name the first
  // page.
  std::vector<ImageRef> images;

  // Collects from the page's resources first and from its annotations after. A null page, or one
  // without a dictionary, adds nothing.
  void FromPage(DPDFObject* page, uint32_t number) {
    DPDFDictionary* pageDict = page ? page->GetDict() : nullptr;
    DPDFDictionary* d = pageDict;
    for (uint32_t hops = 0; d && hops < kMaxParentChain; ++hops) {
      // The nearest /Resources ends the search, whatever it holds: inherited resources are
      // replaced by a page's own, not merged with them.
      if (DPDFVariant* res = d->Get("Resources")) {
        FromResources(DictOf(res), number, 0);
        break;
      }
      d = DictOf(d->Get("Parent"));
    }
    // Annotations draw their appearance streams on the page too.
    DResult r = 0;
    // Read from the page's own dictionary and not from d, which may by now be an ancestor: /Annots
    // is not inherited.
    DPDFVariant* annots = pageDict ? pageDict->Get("Annots") : nullptr;
    DPDFVariant* list = annots ? GetOneOfVariants(annots, r, kMaskArray) : nullptr;
    for (uint32_t i = 0; list && list->arrayValue && i < list->arrayValue->GetCount(); ++i) {
      DPDFDictionary* annot = DictOf(list->arrayValue->Get(i));
      DPDFDictionary* ap = annot ? DictOf(annot->Get("AP")) : nullptr;
      // Rollover and down appearances are searched as well as the normal one, so images that show
      // only on interaction are extracted too.
      for (const char* kind : {"N", "R", "D"}) {
        DPDFVariant* v = ap ? ap->Get(kind) : nullptr;
        if (DPDFObject* form = ObjectWithDict(v)) {
          FromForm(form, number, 0);
        } else if (DPDFDictionary* states = DictOf(v)) {
          for (uint32_t k = 0; k < states->GetCount(); ++k)
            if (DPDFObject* f = ObjectWithDict(states->entries[k]->value)) FromForm(f, number, 0);
        }
      }
    }
  }

 private:
  // forms_ lasts over all pages, so a shared form is walked once and its images carry the first
  // page's number. The depth is tested before the insert: a form turned away for its depth is not
  // marked, and can still be walked when met at a shallower place.
  void FromForm(DPDFObject* o, uint32_t page, uint32_t depth) {
    if (!o->stream || depth >= kMaxFormNesting || !forms_.insert(o).second) return;
    FromResources(DictOf(o->GetDict()->Get("Resources")), page, depth + 1);
  }

  // Goes by the /XObject entries and not by the content stream, so an image that is named but
  // never drawn is collected too.
  void FromResources(DPDFDictionary* res, uint32_t page, uint32_t depth) {
    DPDFDictionary* xobjects = res ? DictOf(res->Get("XObject")) : nullptr;
    if (!xobjects) return;
    for (uint32_t i = 0; i < xobjects->GetCount(); ++i) {
      DPDFObject* o = ObjectWithDict(xobjects->entries[i]->value);
      if (!o) continue;
      DPDFString* subtype = NameOf(o->GetDict(), "Subtype");
      if (IsName(subtype, "Image")) {
        AddImage(o, page);
      } else if (IsName(subtype, "Form")) {
        FromForm(o, page, depth);
      }
    }
  }

  // The object is marked as seen before its masks are followed, so a mask that refers back to its
  // image ends the recursion.
  void AddImage(DPDFObject* o, uint32_t page) {
    if (!o->stream || !seen_.insert(o).second) return;
    images.push_back({o, page});
    // Soft masks and stencil masks are images of their own.
    for (const char* key : {"SMask", "Mask"}) {
      // /Mask may also be an array of colour key ranges. That gives no object here; ExtractImage
      // reads it.
      DPDFObject* m = ObjectWithDict(o->GetDict()->Get(key));
      if (m && IsName(NameOf(m->GetDict(), "Subtype"), "Image")) AddImage(m, page);
    }
  }

  // Keyed by object and not by name: two resource names for one object give one file.
  std::unordered_set<DPDFObject*> seen_;
  std::unordered_set<DPDFObject*> forms_;
};

// ---- PNG output ----

// libpng reports errors by longjmp; every call sits in a method whose
// locals have no destructors, so the jump skips nothing.
class PngWriter {
 public:
  // Borrows the file, which the caller closes. If libpng cannot create a struct its pointer stays
  // null, and Begin reports that.
  explicit PngWriter(FILE* f) : file_(f) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngWriter() { png_destroy_write_struct(&png_, &info_); }
  // A copy would destroy the same libpng structs a second time.
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Must succeed before Row is called. paletteSize counts the entries of both palette and alpha,
  // either of which may be null.
  bool Begin(uint32_t w, uint32_t h, int depth, int colorType, const png_color* palette,
             int paletteSize, const png_byte* alpha, bool bgr, bool pack) {
    if (!png_ || !info_) return false;
    // Each method sets its own jump point, because a jump to one set in a method that has already
    // returned is undefined behaviour.
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_);
    png_set_IHDR(png_, info_, w, h, depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette goes before the transparency, which refers to its entries, and both must be set
    // before png_write_info writes the chunks.
    if (palette) png_set_PLTE(png_, info_, palette, paletteSize);
    if (alpha) png_set_tRNS(png_, info_, alpha, paletteSize, nullptr);
    png_write_info(png_, info_);
    if (bgr) png_set_bgr(png_);
    // Packing makes libpng take one byte per pixel and squeeze it to the depth: at 4 bits, two
    // pixels go into one byte.
    if (pack) png_set_packing(png_);
    return true;
  }
  bool Row(const uint8_t* row) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, const_cast<png_bytep>(row));
    return true;
  }
  // Writes the closing chunk, without which the PNG is incomplete.
  bool End() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    return true;
  }

 private:
  FILE* file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// ---- One image ----

struct Outcome {
  std::string name;     // p1-obj12 (".png" added when written)
  std::string detail;   // 16x8 DeviceRGB 8-bit
  // Negative when the image was turned down before a file was opened. Failures from opening the
  // file onwards go to ioError, so at most one of the two is set.
  DResult code = 0;     // 0 written
  std::string ioError;  // set when the file could not be written
};

// Leaves out untouched when the key is missing or does not hold an integer.
bool ReadInt(DPDFDictionary* d, const char* key, int64_t& out) {
  DResult r = 0;
  DPDFVariant* v = d->Get(key);
  DPDFVariant* i = v ? GetOneOfVariants(v, r, kMaskInteger) : nullptr;
  if (!i) return false;
  out = i->intValue;
  return true;
}

// A missing entry or one of another type counts as false, the default for /ImageMask.
bool ReadBool(DPDFDictionary* d, const char* key) {
  DResult r = 0;
  DPDFVariant* v = d->Get(key);
  DPDFVariant* b = v ? GetOneOfVariants(v, r, 1u << vtBoolean) : nullptr;
  return b && b->boolValue;
}

// n numbers of the array at key, or false when it is not such an array.
template <typename T>
bool ReadNumbers(DPDFDictionary* d, const char* key, uint32_t n, std::vector<T>& out) {
  // A longer array is accepted and its tail ignored. On false, out may already be partly filled,
  // so callers must go by the result and not by the vector.
  DResult r = 0;
  DPDFVariant* v = d->Get(key);
  DPDFVariant* a = v ? GetOneOfVariants(v, r, kMaskArray) : nullptr;
  if (!a || !a->arrayValue || a->arrayValue->GetCount() < n) return false;
  out.assign(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    DPDFVariant* x = GetOneOfVariants(a->arrayValue->Get(i), r, kMaskNumber);
    if (!x) return false;
    double value = x->type == vtInteger ? (double)x->intValue : x->realValue;
    if constexpr (std::is_integral_v<T>) {
      // Converting a double outside the target's range is undefined, so -3 becomes 0 and 5e9
      // becomes 4294967295. The bounds are those of uint32_t; a narrower or signed T would need
      // its own.
      value = value < 0 ? 0 : value > 4294967295.0 ? 4294967295.0 : value;
    }
    out[i] = (T)value;
  }
  return true;
}

// Picks a device space by the number of components alone. Two, or more than four, have no such
// space and give null.
DPDF_ColorSpace* DeviceFor(DPDFDocument& doc, uint32_t components) {
  switch (components) {
    case 1:
      return doc.GetColorSpace(csDeviceGray);
    case 3:
      return doc.GetColorSpace(csDeviceRGB);
    case 4:
      return doc.GetColorSpace(csDeviceCMYK);
    default:
      return nullptr;
  }
}

// The image's /ColorSpace through the document's cache. DeviceN, which the
// library never builds, is refused as the decoder refuses it.
DPDF_ColorSpace* ImageSpace(DPDFDocument& doc, DPDFVariant* entry, DResult& r) {
  // r stays 0 when there is no entry; ExtractImage then supplies the code for a missing colour
  // space itself.
  r = 0;
  if (!entry) return nullptr;
  DPDFVariant* v = GetOneOfVariants(entry, r, kMaskName | kMaskArray);
  if (!v) return nullptr;
  if (v->type == vtName) {
    DPDF_ColorSpace* cs = v->stringValue ? doc.GetColorSpace(*v->stringValue) : nullptr;
    if (!cs) r = ostrel_code::kInvalidColorSpace;
    return cs;
  }
  const DPDFVariant* first = v->arrayValue ? v->arrayValue->Get(0) : nullptr;
  // An array space names its family in its first element, as in [/DeviceN ...], so this one can be
  // refused before the cache is asked to build it.
  if (first && first->type == vtName &&
      DPDF_ColorSpace::NameToType(first->stringValue) == csDeviceN) {
    r = ostrel_code::kInvalidColorSpace;
    return nullptr;
  }
  return doc.GetColorSpace(v->arrayValue, r);
}

bool UsesFilter(const DPDFStream* s, FilterType t) {
  for (uint32_t i = 0; i < s->srcChain.GetCount(); ++i)
    if (s->srcChain[i].type == t) return true;
  return false;
}

// Writes the decoder's rows from data as a PNG file at fd (which it
// closes). Returns false with errno-style text in error.
bool WritePng(int fd, DPDFImageDecoder& dec, DSIO* io, int64_t offset, std::string& error) {
  // From here on the FILE owns the descriptor, and fclose closes both. Only when fdopen fails does
  // fd have to be closed by hand, after errno has been read, since close may change it.
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    error = std::strerror(errno);
    close(fd);
    return false;
  }
  DPDFImageDecoder_OutType type = otBGR24;
  dec.GetOutType(type);
  png_color palette[256];
  png_byte alpha[256];
  int paletteSize = 0, depth = 8, colorType = PNG_COLOR_TYPE_RGB;
  bool keyedPalette = false;
  // Both of these row formats hold palette indexes, so the PNG needs a palette; the others hold
  // colours.
  if (type == otBits1 || type == otIndex8) {
    tagRGBQUAD entries[256] = {};
    depth = type == otBits1 ? 1 : (int)dec.bitsPerComponent;
    // One entry for each possible index: 16 at 4 bits, 256 at 8. The arrays above have room for no
    // more than 8 bits.
    uint32_t n = 1u << depth;
    // If the palette cannot be read, n goes back to the full size, so every index still has an
    // entry in the file.
    if (dec.GetPalette(entries, n) < 0) n = 1u << depth;
    for (uint32_t i = 0; i < n; ++i) {
      palette[i] = {entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue};
      alpha[i] = entries[i].rgbReserved;
    }
    paletteSize = (int)n;
    colorType = PNG_COLOR_TYPE_PALETTE;
    // The alpha values are passed on only when a colour key is in use; otherwise the PNG gets no
    // transparency chunk.
    keyedPalette = (dec.flags & DPDFImageDecoder::idfColorKey) != 0;
  } else if (type == otBGRA32) {
    colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  }
  // Both sizes come from the decoder, which is why Init must have succeeded before this function
  // is called.
  std::vector<uint8_t> src(dec.SourceRowBytes()), dst(dec.OutputRowBytes());
  bool ok;
  {
    // The writer lives in a block of its own, so that libpng's structs are gone before the file is
    // closed.
    PngWriter png(f);
    ok = png.Begin(dec.width, dec.height, depth, colorType, paletteSize ? palette : nullptr,
                   paletteSize, keyedPalette ? alpha : nullptr, type == otBGR24 || type == otBGRA32,
                   type == otIndex8 && depth < 8);
    for (uint32_t y = 0; ok && y < dec.height; ++y) {
      // Each row is read at its own offset: with 16 RGB pixels of 8 bits a row has 48 bytes, and
      // row 2 starts 96 bytes after offset. A short read or a decoder error ends the loop with ok
      // false.
      int64_t got = io->RandomRead(offset + (int64_t)y * (int64_t)src.size(), src.data(),
                                   (uint32_t)src.size());
      ok = got >= 0 && DSIOCount(got) == src.size() && dec.Decode(src.data(), dst.data()) == 0 &&
           png.Row(dst.data());
    }
    ok = ok && png.End();
  }
  if (!ok) error = "cannot write the PNG data";
  // fclose runs in either case and flushes what is still buffered, so a full disk may show only
  // here. An earlier error keeps its own text.
  if (std::fclose(f) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

// Works from the dictionary to the file in a fixed order: size, decoding, colour space and depth,
// amount of data, decoder, output. The file is created last, so a refused image leaves nothing
// behind.
Outcome ExtractImage(DPDFDocument& doc, const ImageRef& ref, int dirFd) {
  Outcome out;
  out.name = "p" + std::to_string(ref.page) + "-obj" + std::to_string(ref.obj->number);
  DPDFDictionary* d = ref.obj->GetDict();
  DPDFStream* st = ref.obj->stream;
  int64_t w = 0, h = 0, bpc = 0;
  const bool mask = ReadBool(d, "ImageMask");
  // The upper bounds make both values fit the uint32_t casts further down.
  if (!ReadInt(d, "Width", w) || !ReadInt(d, "Height", h) || w <= 0 || h <= 0 || w > 0xFFFFFFFF ||
      h > 0x7FFFFFFF) {
    out.code = ostrel_code::kInvalidPropertyValue;
    return out;
  }
  out.detail = std::to_string(w) + "x" + std::to_string(h);

  uint32_t infoComponents = 0, infoSpace = 0, infoBits = 0;
  // This has to run before GetCurIO below, which hands out the data that the rows are read from.
  // infoComponents stays 0 unless the codestream describes its samples itself.
  if ((out.code = st->DecodeImage(infoComponents, infoSpace, infoBits)) < 0) return out;
  const bool jpx = UsesFilter(st, ftJPX);

  DResult r = 0;
  DPDF_ColorSpace* cs =
      mask ? doc.GetColorSpace(csDeviceGray) : ImageSpace(doc, d->Get("ColorSpace"), r);
  if (mask) {
    bpc = 1;
  } else if (infoComponents) {
    // The codestream says what its samples are.
    bpc = infoBits;
    // The codestream wins over a dictionary that disagrees: with /DeviceCMYK but three components
    // in the data, DeviceRGB is used.
    if (!cs || cs->GetComponentsCount() != infoComponents) {
      if (cs && cs->type == csIndexed && infoComponents == 1) {
        // A palette the PDF applies to single-component JPEG 2000 data.
      } else {
        cs = DeviceFor(doc, infoComponents);
        r = cs ? 0 : ostrel_code::kInvalidColorSpace;
      }
    }
  } else if (!ReadInt(d, "BitsPerComponent", bpc)) {
    out.code = ostrel_code::kRequiredPropertyNotSet;
    return out;
  }
  if (!cs) {
    out.code = r < 0 ? r : ostrel_code::kInvalidColorSpace;
    return out;
  }
  // Added only once the colour space and depth are known, so an image that failed earlier is
  // reported with its size alone.
  out.detail += std::string(" ") +
                (mask ? "ImageMask" : kFamilyNames[cs->type <= csIndexed ? cs->type : 0]) + " " +
                std::to_string(bpc) + "-bit";

  const uint32_t n = cs->GetComponentsCount();
  std::vector<double> decode;
  std::vector<uint32_t> key;
  // Two numbers, a minimum and a maximum, for each component: six for RGB. A missing or short
  // array leaves the decoder with a null pointer instead.
  const bool haveDecode = !jpx && ReadNumbers(d, "Decode", 2 * n, decode);
  const bool haveKey = !mask && ReadNumbers(d, "Mask", 2 * n, key);
  // The data must hold every row before anything is sized by the
  // dictionary's numbers; depths the decoder cannot take it refuses first.
  DSIO* io = nullptr;
  int64_t offset = 0, length = 0;
  DPDFDocument::pdfStorage* block = nullptr;
  st->GetCurIO(io, offset, length, block);
  if (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) {
    // Rows are padded to whole bytes: 10 pixels of one component at 1 bit need (10 + 7) / 8 = 2
    // bytes, so 8 rows need 16. The sum is compared with both the stream's length and what is left
    // of its storage after offset.
    const uint64_t need = ((uint64_t)w * n * (uint64_t)bpc + 7) / 8 * (uint64_t)h;
    if (!io || length < 0 || (uint64_t)length < need || offset < 0 ||
        need > (uint64_t)(io->dataEnd - offset)) {
      out.code = ostrel_code::kNotEnoughDataInStream;
      return out;
    }
  }
  DPDFImageDecoder dec;
  // A depth outside 1 to 16 goes in as 0. A plain cast could turn a bad value into a plausible
  // one: 4294967304 would become 8.
  if ((out.code = dec.Init(bpc > 0 && bpc <= 16 ? (uint32_t)bpc : 0, (uint32_t)w, (uint32_t)h,
                           haveDecode ? decode.data() : nullptr, haveKey ? key.data() : nullptr, cs,
                           0)) < 0)
    return out;
  // Our own name, never one from the file; an existing link is not
  // followed out of the directory.
  const std::string file = out.name + ".png";
  int fd = openat(dirFd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    out.ioError = file + ": " + std::strerror(errno);
    return out;
  }
  std::string error;
  // WritePng closes fd whether it succeeds or not, so it must not be closed again here. On failure
  // the unfinished file is removed.
  if (!WritePng(fd, dec, io, offset, error)) {
    out.ioError = file + ": " + error;
    unlinkat(dirFd, file.c_str(), 0);
  }
  return out;
}

}  // namespace

// Returns 0 when no image failed, even if some were refused for their colour space, and 1 after a
// failure. An open error has its own status from ExitStatusFor.
int RunImages(const ImagesOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    ReportOpenError(s.err, o.file, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  std::error_code ec;
  // The error code is not looked at, because the open below fails if there is no usable directory.
  std::filesystem::create_directories(o.dir, ec);
  // Files are created and removed relative to this descriptor, so they stay in the same directory
  // even if its path is renamed meanwhile.
  int dirFd = open(o.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    ReportProblem(s.err, o.dir, std::strerror(errno));
    return 1;
  }
  DVector<DPDFObject*> pages(-2);
  if (DResult r = pdf.doc.GetPagesArray(pages); r < 0) {
    ReportError(s.err, o.file, r, "listing the pages");
    close(dirFd);
    pages.Free();
    return 1;
  }
  // All pages are walked before the first image is extracted, so each image is already tied to its
  // first page.
  ImageCollector images;
  for (uint32_t i = 0; i < pages.GetCount(); ++i) images.FromPage(pages[i], i + 1);
  // Inline images are not extracted: each page that has some says so.
  uint32_t inlineSkipped = 0;
  for (uint32_t i = 0; i < pages.GetCount(); ++i) {
    uint32_t n = 0;
    // A page whose content cannot be counted is passed over without a message and does not change
    // the exit status.
    if (pages[i] && CountInlineImages(pages[i], DecodeLimits(), n) >= 0 && n) {
      s.out << "page " << i + 1 << ": " << n << " inline image" << (n == 1 ? "" : "s")
            << " skipped (inline images are not extracted)\n";
      inlineSkipped += n;
    }
  }
  // Only the list is finished with: the collected images still point at objects of pdf.doc.
  pages.Free();

  uint32_t written = 0, refused = 0, failed = 0;
  for (const ImageRef& ref : images.images) {
    Outcome res = ExtractImage(pdf.doc, ref, dirFd);
    // Decoded data is not needed any more: keep memory flat on big files.
    ref.obj->stream->RevertToOriginal();
    std::string detail = res.detail.empty() ? "" : " " + res.detail;
    // Tested first, because an image whose file could not be written has no negative code and
    // would otherwise count as written.
    if (!res.ioError.empty()) {
      ++failed;
      s.out << res.name << detail << ": not written\n";
      s.err << "ostrel: " << o.dir << "/" << res.ioError << "\n";  // "FILE: reason"
    } else if (res.code < 0) {
      // An unsupported colour space is counted apart from real failures, so that it does not turn
      // the exit status into 1.
      const bool refusal = res.code == ostrel_code::kInvalidColorSpace;
      (refusal ? refused : failed) += 1;
      s.out << res.name << detail << ": " << (refusal ? "refused" : "failed") << ", "
            << DescribeCode(res.code) << "\n";
    } else {
      ++written;
      s.out << res.name << ".png" << detail << "\n";
    }
  }
  close(dirFd);
  s.out << written << " written, " << refused << " refused, " << failed << " failed";
  if (inlineSkipped) s.out << ", " << inlineSkipped << " inline skipped";
  s.out << "\n";
  return failed ? 1 : 0;
}

}  // namespace ostrel_tool

// DHlpPageAssembly: a new document made of pages of others, for hosts and
// the tool (merge, split, page selection).
//
// Each AppendPages copies the chosen pages of one source with the
// object-graph clone: whatever several chosen pages share (fonts, images,
// resource dictionaries) is copied once per call; the inherited Resources,
// MediaBox, CropBox and Rotate are written on each copy, so a page keeps its
// look outside its old tree. The pages' annotations and widgets come along.
// The source's form is cloned, the fields whose widgets all lie on pages
// left behind are removed (the deletion mark the walkers use; a widget
// without P is found in those pages' Annots), and the rest is merged into
// the new document's form with DObjHelper_AcroForm::MergeIntoDoc: the
// first form is taken as it is, every later one goes under a new parent
// field Merged-N. NeedAppearances true in any source form is kept. What
// referred to a page left behind (a link's destination, a widget's P) now
// refers to one object whose value is null.
//
// With apDocumentEntries the source's Info, Metadata, document JavaScript
// and outline are copied too (use it for the first source only), and its
// named destinations that lead to pages that came along (as a /Dests
// dictionary or a /Names /Dests tree, as the source held them); outline
// items that lead to a page left behind are left out, with their children.
// Without it the source's names are not carried (they could clash with
// the first source's): its links refer to the explicit destination a name
// stands for (one object for each name, however many links use it), or to
// one leading nowhere.
//
// A source is only read: its marks and copy links are set during a call and
// cleared before it returns, so it can serve several calls (one part of a
// split each). The copies do not refer to the source, which may be
// destroyed after the call. The new document has no reader: the assembly
// owns its objects and destroys them with itself. The copied stream data
// goes to a temporary file of the assembly's (in blocks as any copy's
// when there is none), so that assembling many sources does not hold it
// all in memory.
#pragma once

#include <cstdint>

#include "objects/dpdf_document.h"
#include "platform/runtime/mk_memory.h"
#include "platform/runtime/ostrel_api.h"
#include "platform/runtime/result_codes.h"

class OSTREL_API DHlpPageAssembly {
 public:
  OSTREL_ALLOC_OPERATORS

  enum : uint32_t {
    apDocumentEntries = 1,  // also Info, Metadata, document JavaScript, outline
  };

  DPDFDocument doc;  // the new document; a catalog and page tree once Init ran

  DHlpPageAssembly();
  DHlpPageAssembly(const DHlpPageAssembly&) = delete;
  DHlpPageAssembly& operator=(const DHlpPageAssembly&) = delete;
  ~DHlpPageAssembly();

  // Makes the catalog, the page tree and the trailer; AppendPages calls it
  // when needed. 0 or kOutOfMemory.
  DResult Init();
  // Appends the pages of source at the zero-based indices, in that order (a
  // page may come more than once: each time a copy of its own). kBadArgument
  // for an index beyond the source's pages; the source's page-tree failure;
  // kOutOfMemory. Pages appended before a failure stay.
  DResult AppendPages(DPDFDocument& source, const uint32_t* pages, uint32_t count, uint32_t flags);
  uint32_t GetPagesCount() const { return pageCount_; }

 private:
  DResult AppendDistinct(DPDFDocument& source, const DVector<DPDFObject*>& all,
                         const uint32_t* pages, uint32_t count, uint32_t flags);
  DResult CopyForm(DPDFDocument& source, const DVector<DPDFObject*>& all, const uint32_t* pages,
                   uint32_t count);
  DResult CopyDocumentEntries(DPDFDocument& source, DAssArray<DPDFVariant*>& dests);
  DResult CopyNamedDests(DPDFDocument& source, DAssArray<DPDFVariant*>& dests);
  // Links of a source whose names are not carried: named destinations
  // made explicit.
  DResult ExplicitLinks(DAssArray<DPDFVariant*>& dests, const DVector<DPDFObject*>& copies);
  // Copies of widgets without P that lie on pages left behind get P := the
  // dropped object, so that their fields are removed with the others.
  DResult PointWidgetsAtDropped(const DVector<DPDFObject*>& all, const uint32_t* pages,
                                uint32_t count);

  DPDFObject* pagesNode_ = nullptr;
  DPDFObject* dropped_ = nullptr;  // what references to pages left behind become
  uint32_t pageCount_ = 0;
  DSIO* spool_ = nullptr;  // the copied stream data, read from there when written
};

// DPDFDocument: the root of the object model. It holds the table of
// indirect objects (index = object number for objects read from a file),
// the merged trailer, the catalog, the link to the reader that filled it, a
// progress callback, the colour-space and function caches, and hands out
// the storage blocks of stream data. It walks the page tree and the name
// trees; it parses nothing itself.
//
// Ownership: the table's objects are not the document's. The DocParser that
// filled it destroys them (so it goes first); objects added to a document
// without a parser stay the caller's. The document owns the trailer, the
// caches, the device colour spaces and the stored DSIO.
//
// Members (after the vtable, whose one slot is the destructor) are in the
// order of the binary interface. Do not reorder or add members.
#pragma once

#include <cstdint>

#include "colour/dpdf_color_space.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/d_ass_array.h"
#include "platform/runtime/d_callback.h"
#include "platform/runtime/d_vector.h"
#include "platform/runtime/dsio.h"

class DocParser;
class DPDFArray;
class DPDFDictionary;
class DPDFStream;
class DPDF_ColorManager;
class DPDF_Function_Base;

class OSTREL_API DPDFDocument {
 public:
  OSTREL_ALLOC_OPERATORS

  // Where storage blocks go: memory or temporary files (see AllocStorage).
  enum AllocStrategy : int32_t {
    asDocDefault = 0,  // the document's default, which is asDefault
    asPreferMemory = 1,
    asDefault = 2,
  };

  enum StorageKind : int32_t {
    skNone = 0,      // no block
    skMemory = 1,    // a DSizedMemoryBlock
    skTempFile = 2,  // a DTempFile
  };

  // One block of stream data; a plain value, copied freely. The copy that a
  // stream keeps owns `io`.
  struct pdfStorage {
    DSIO* io;        // null when there is no block
    int64_t offset;  // where the data starts in io
    int64_t length;  // data bytes
    int32_t kind;    // a StorageKind
  };

  DPDFObject* root;              // the catalog; not owned
  DocParser* parser;             // the reader objects load through; not owned
  DPDFObject* encryptObj;        // holds the encryption dictionary
  DVector<DPDFObject*> objects;  // slot 0 is never a valid object
  DPDFDictionary* trailer;       // owned
  DCallback* progress;           // &ownProgress unless the caller changes it
  // A callback set here (and a hook's context) must outlive the writers and
  // the DocParser, whose destructor ticks it; or be taken back first.
  DCallback ownProgress;
  DSIO* docIO;                                 // owned (StoreDocIO)
  DPDF_ColorManager* colorManager;             // not owned
  DVector<DPDF_Function_Base*> functionCache;  // owned
  // 0 DeviceGray, 1 DeviceRGB, 2 DeviceCMYK, then spaces built from arrays.
  DVector<DPDF_ColorSpace*> colorSpaceCache;  // owned
  // Appended after the members above (the binary interface keeps their
  // offsets): the %PDF-x.y header of the file read, as the writers'
  // version (0x17 for 1.7, 0x20 for 2.0); 0 when none was read. The
  // writers never declare less.
  int32_t headerVersion;

  DPDFDocument();
  DPDFDocument(const DPDFDocument&) = delete;
  DPDFDocument& operator=(const DPDFDocument&) = delete;
  virtual ~DPDFDocument();

  // Keeps io (destroying the one kept before, unless it is the same).
  void StoreDocIO(DSIO* io);
  DPDF_ColorManager* GetColorManager() const { return colorManager; }
  // Returns the manager installed before.
  DPDF_ColorManager* SetColorManager(DPDF_ColorManager* cm);

  // ---- Object table ----

  // Appends obj (its doc becomes this document; its number is unchanged).
  // In the table, an object is destroyed by this document's DocParser when
  // it has one; without one it is the caller's, deleted before the document
  // (a stream gives its storage back through it) and never twice.
  DResult AddObject(DPDFObject* obj);
  // A new loaded, empty object appended to the table (number 0). Out of
  // memory: out null, kOutOfMemory.
  // Owned as for AddObject.
  DResult CreateNewObject(DPDFObject*& out);
  // Slot `number`: kInvalidObjectNumber for 0 or beyond the table (out
  // unchanged), kMissingItem for an empty slot; with parse, the object's
  // PreParse result.
  DResult GetObjectByIndex(DPDFObject*& out, uint32_t number, int parse);
  // PreParse of every object not loaded yet, failures ignored; returns 1.
  int32_t ResolveAllRawObjects();
  // Without a trailer: a copy of d. Otherwise the keys of d the trailer
  // lacks are copied in (the first value of a key wins; a null value counts
  // as absent, so an older non-null value replaces it).
  DResult AddToTrailer(const DPDFDictionary* d);

  // ---- Pages ----
  // Pages are the leaves of the tree under the catalog's /Pages, in /Kids
  // order. /Count is never trusted; direct dictionaries in /Kids are
  // skipped. /Kids leading back to a node on the current path, or shared
  // subtrees making a walk visit more nodes than the table has objects,
  // fail with kInvalidObjectStructure. A null root is taken from the
  // trailer's /Root.

  // The number of pages, or a failure code. No /Pages: 0.
  int32_t GetPagesCount();
  // The page at the zero-based index, or null (also on any failure).
  // Loaded; the table's object: the caller must not delete it.
  DPDFObject* GetPage(uint32_t index);
  // Appends every page to out.
  DResult GetPagesArray(DVector<DPDFObject*>& out);

  // ---- Names ----
  // category "Dests" reads the catalog's /Dests dictionary; any other the
  // name tree at /Names /<category>. The values point into the document.

  DPDFVariant* ResolveName(const DPDFString* category, const DPDFString* name);
  // Enters every name of the category into out (an equal key's value is
  // replaced). For "Dests" a /Dests dictionary with entries takes
  // precedence over a /Dests name tree.
  DResult ResolveAllNames(const DPDFString* category, DAssArray<DPDFVariant*>& out);

  // ---- Caches ----

  // Every space and function handed out here is the document's, kept until
  // it is destroyed: the caller must not delete one.
  // The device spaces: 1 DeviceRGB, 2 DeviceCMYK, 3 DeviceGray; else null.
  DPDF_ColorSpace* GetColorSpace(DPDF_ColorSpaceType t);
  DPDF_ColorSpace* GetColorSpace(const DPDFString& name);
  // The space built from this very array (its address is the key), made,
  // initialised and cached on first use.
  // The array must stay as it is while the document lives: it is the key.
  DPDF_ColorSpace* GetColorSpace(DPDFArray* a, DResult& result);
  // The same for an object whose value (references followed) is an array.
  DPDF_ColorSpace* GetColorSpace(DPDFObject* o, DResult& result);
  // The function built from this very dictionary, cached.
  // The dictionary must stay as it is while the document lives: it is the key.
  DPDF_Function_Base* GetFunction(DPDFDictionary* d, DPDFStream* s, DResult& result);
  DPDF_Function_Base* GetFunction(DPDFObject* o, DResult& result);

  // ---- Stream-data storage ----
  // hint >= 0: the exact size; hint -n: size unknown, about n expected.
  // Memory for at most 1024 known or 131072 expected bytes (asPreferMemory:
  // below 64 MiB), a temporary file otherwise. `neighbour` is not used.

  DResult AllocStorage(pdfStorage& out, int64_t hint, pdfStorage* neighbour, AllocStrategy s);
  // Destroys the block and clears st; kMissingItem for an unknown kind.
  DResult FreeStorage(pdfStorage& st);
  // With x >= 0, moves data of at most 1024 bytes into memory and data of
  // more than 131072 bytes out of memory into a temporary file; a failed
  // move is reported as an informational code with st unchanged. Then the
  // block gives back its spare room.
  DResult OptimizeStorage(pdfStorage& st, int64_t x);
};

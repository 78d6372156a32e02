// The page walk: GetPagesCount, GetPage, GetPagesArray.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "objects/test_object_builders.h"

using namespace testobj;

namespace {

// A document with a catalog; pages are numbered by creation so that a test
// can state the expected order as a list of page numbers.
struct PageDoc {
  MemDoc m;
  // The index of a page here equals its /N value, which lets a test turn an expected number back
  // into the object.
  std::vector<DPDFObject*> pages;

  DPDFObject* Page(DPDFVariant* extraKids = nullptr) {
    // The size is read before the page is pushed, so the first page gets 0.
    DPDFVariant* d = Dict({{"Type", Name("Page")}, {"N", Int((int64_t)pages.size())}});
    if (extraKids) d->dictValue->ncSet("Kids", extraKids);
    DPDFObject* p = m.Add(d);
    pages.push_back(p);
    return p;
  }
  // The count is written as given and defaults to 0 even for nodes with kids, so most trees here
  // carry a /Count that does not match. With typed false the node has no /Type and can be
  // recognized only by its /Kids.
  DPDFObject* Node(std::vector<DPDFVariant*> kids, int64_t count = 0, bool typed = true) {
    DPDFVariant* d = Dict({{"Kids", ArrOf(kids)}, {"Count", Int(count)}});
    if (typed) d->dictValue->ncSet("Type", Name("Pages"));
    return m.Add(d);
  }
  void Root(DPDFObject* pagesRoot) { m.SetCatalog(Dict({{"Pages", Ref(pagesRoot)}})); }

  // The N of each page in walk order.
  std::vector<int64_t> Order() {
    // Reads /N from the pages in the order GetPagesArray delivers them, which shows order and
    // identity at once.
    DVector<DPDFObject*> out(-2);
    EXPECT_GE(m.doc.GetPagesArray(out), 0);
    std::vector<int64_t> n;
    for (DPDFObject* p : out) n.push_back(p->GetDict()->Get("N")->intValue);
    return n;
  }
};

}  // namespace

TEST(PageTree, WalkRules) {
  struct Case {
    const char* name;
    std::function<void(PageDoc&)> build;
    int32_t count;
    std::vector<int64_t> order;
  } cases[] = {
      {"a wrong /Count is ignored",
       [](PageDoc& d) {
         DPDFObject* p0 = d.Page();
         DPDFObject* p1 = d.Page();
         DPDFObject* p2 = d.Page();
         // The root claims 99 and the inner node 0, yet three pages are found.
         d.Root(d.Node({Ref(p0), Ref(d.Node({Ref(p1), Ref(p2)}, 0))}, 99));
       },
       3,
       {0, 1, 2}},
      {"depth first in /Kids order",
       [](PageDoc& d) {
         DPDFObject* p0 = d.Page();
         DPDFObject* p1 = d.Page();
         DPDFObject* p2 = d.Page();
         DPDFObject* p3 = d.Page();
         // Depth first gives 0, 1, 2, 3; a walk level by level would give 2, 0, 3, 1.
         d.Root(d.Node(
             {Ref(d.Node({Ref(p0), Ref(d.Node({Ref(p1)}))})), Ref(p2), Ref(d.Node({Ref(p3)}))}));
       },
       4,
       {0, 1, 2, 3}},
      {"a node without /Type that has /Kids is entered",
       [](PageDoc& d) {
         DPDFObject* p0 = d.Page();
         d.Root(d.Node({Ref(d.Node({Ref(p0)}, 1, false))}));
       },
       1,
       {0}},
      {"a /Type /Page with /Kids is a page",
       [](PageDoc& d) {
         // The hidden page is created first and takes number 0, so the expected order {1} shows
         // that the walk did not go into the /Kids of a page.
         DPDFObject* hidden = d.Page();
         DPDFObject* p1 = d.Page(Arr({Ref(hidden)}));
         d.Root(d.Node({Ref(p1)}));
       },
       1,
       {1}},
      {"direct dictionaries, nulls and numbers in /Kids are skipped",
       [](PageDoc& d) {
         DPDFObject* p0 = d.Page();
         // The direct page dictionary is made without Page(), so it has no /N and no place in
         // pages; only the kid given by reference counts.
         d.Root(d.Node({Dict({{"Type", Name("Page")}}), Null(), Int(4), Ref(p0)}));
       },
       1,
       {0}},
      {"a page reached through a reference chain",
       [](PageDoc& d) {
         DPDFObject* p0 = d.Page();
         // The kid is an object whose whole value is a reference. GetPage must return the page at
         // the end, not the object in between.
         d.Root(d.Node({Ref(d.m.Add(Ref(p0)))}));
       },
       1,
       {0}},
      {"an empty tree", [](PageDoc& d) { d.Root(d.Node({})); }, 0, {}},
      {"no /Pages in the catalog", [](PageDoc& d) { d.m.SetCatalog(Dict({})); }, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageDoc d;
    c.build(d);
    EXPECT_EQ(d.m.doc.GetPagesCount(), c.count);
    EXPECT_EQ(d.Order(), c.order);
    for (size_t i = 0; i < c.order.size(); ++i) {
      DPDFObject* p = d.m.doc.GetPage((uint32_t)i);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p, d.pages[c.order[i]]);
    }
    // The index just past the last page gives null, which for the empty trees is index 0.
    EXPECT_EQ(d.m.doc.GetPage((uint32_t)c.order.size()), nullptr);
  }
}

// One broken node fails the whole count and listing, with the same code from both. A number
// written directly in /Kids is skipped in WalkRules, but a reference that leads to a number fails
// here.
TEST(PageTree, BrokenTreesFail) {
  struct Case {
    const char* name;
    std::function<void(PageDoc&)> build;
    DResult result;
  } cases[] = {
      {"root without /Kids",
       [](PageDoc& d) {
         d.m.SetCatalog(Dict({{"Pages", Ref(d.m.Add(Dict({{"Type", Name("Pages")}})))}}));
       },
       ostrel_code::kRequiredPropertyNotSet},
      {"a node without /Kids",
       [](PageDoc& d) {
         d.Root(d.Node({Ref(d.m.Add(Dict({{"Type", Name("Pages")}})))}));
       },
       ostrel_code::kRequiredPropertyNotSet},
      {"/Kids that is no array",
       [](PageDoc& d) {
         d.Root(d.m.Add(Dict({{"Kids", Int(3)}})));
       },
       ostrel_code::kInvalidPropertyType},
      {"a kid that is no dictionary", [](PageDoc& d) { d.Root(d.Node({Ref(d.m.Add(Int(1)))})); },
       ostrel_code::kInvalidPropertyType},
      {"/Pages that is no dictionary",
       [](PageDoc& d) {
         d.m.SetCatalog(Dict({{"Pages", Int(1)}}));
       },
       ostrel_code::kInvalidPropertyType},
      {"a catalog that is no dictionary", [](PageDoc& d) { d.m.SetCatalog(Int(1)); },
       ostrel_code::kInvalidPropertyType},
      {"/Kids leading back to the root",
       [](PageDoc& d) {
         DPDFObject* p0 = d.Page();
         DPDFObject* root = d.Node({Ref(p0)});
         // The root can be put into its own /Kids only once it exists, so it is appended
         // afterwards.
         root->GetDict()->Get("Kids")->arrayValue->ncInsertAt(-1, Ref(root));
         d.Root(root);
       },
       ostrel_code::kInvalidObjectStructure},
      {"two nodes that are each other's kid",
       [](PageDoc& d) {
         DPDFObject* a = d.Node({});
         DPDFObject* b = d.Node({Ref(a)});
         a->GetDict()->Get("Kids")->arrayValue->ncInsertAt(-1, Ref(b));
         d.Root(a);
       },
       ostrel_code::kInvalidObjectStructure},
      {"shared subtrees that would make the walk exponential",
       [](PageDoc& d) {
         DPDFObject* node = d.Node({Ref(d.Page())});
         // Each level refers twice to the one below, so 60 levels turn a single page into 2^60
         // visits while the table holds only some sixty objects. The bound on visits, tied to the
         // table size, stops the walk long before that.
         for (int level = 0; level < 60; ++level) node = d.Node({Ref(node), Ref(node)});
         d.Root(node);
       },
       ostrel_code::kInvalidObjectStructure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageDoc d;
    c.build(d);
    EXPECT_EQ(d.m.doc.GetPagesCount(), c.result);
    DVector<DPDFObject*> out(-2);
    EXPECT_EQ(d.m.doc.GetPagesArray(out), c.result);
    // GetPage has no way to return a code, so a broken tree looks the same as an index out of
    // range.
    EXPECT_EQ(d.m.doc.GetPage(1000), nullptr);
  }
}

TEST(PageTree, APageFoundBeforeALoopIsReturned) {
  PageDoc d;
  DPDFObject* p0 = d.Page();
  DPDFObject* root = d.Node({Ref(p0)});
  root->GetDict()->Get("Kids")->arrayValue->ncInsertAt(-1, Ref(root));
  d.Root(root);
  // The walk for index 0 ends at p0, before the looping kid is reached. Index 1 has to pass it and
  // gives null, not p0 a second time.
  EXPECT_EQ(d.m.doc.GetPage(0), p0);
  EXPECT_EQ(d.m.doc.GetPage(1), nullptr);
}

TEST(PageTree, TheRootComesFromTheTrailerWhenNotSet) {
  PageDoc d;
  DPDFObject* p0 = d.Page();
  // The catalog is only added to the table, not set as the root, so the walk has to find it
  // through the trailer.
  DPDFObject* catalog = d.m.Add(Dict({{"Pages", Ref(d.Node({Ref(p0)}))}}));
  DVector<DPDFObject*> out(-2);
  EXPECT_EQ(d.m.doc.GetPagesArray(out), ostrel_code::kMissingItem);  // no trailer
  DPDFVariant* notRef = Dict({{"Root", Int(5)}});
  d.m.doc.AddToTrailer(notRef->dictValue);
  // A /Root of the wrong kind counts as a document without pages, not as an error, while a missing
  // trailer is one.
  EXPECT_EQ(d.m.doc.GetPagesArray(out), 0);  // a /Root that is no reference
  EXPECT_EQ(out.count, 0u);
  delete d.m.doc.trailer;
  // The pointer is cleared after the delete so that the next AddToTrailer does not meet the freed
  // dictionary or its old /Root.
  d.m.doc.trailer = nullptr;
  DPDFVariant* trailer = Dict({{"Root", Ref(catalog)}});
  d.m.doc.AddToTrailer(trailer->dictValue);
  EXPECT_EQ(d.m.doc.GetPagesArray(out), 0);
  // The walk stores the catalog it found in the document's root.
  EXPECT_EQ(d.m.doc.root, catalog);
  ASSERT_EQ(out.count, 1u);
  EXPECT_EQ(out[0], p0);
  delete notRef;
  delete trailer;
}

TEST(PageTree, GetPagesArrayAppendsAndBoundsTheCountHint) {
  PageDoc d;
  DPDFObject* p0 = d.Page();
  // The cast comes before the shift because 1 << 40 would overflow an int.
  d.Root(d.Node({Ref(p0)}, (int64_t)1 << 40));
  DVector<DPDFObject*> out(-2);
  ASSERT_EQ(d.m.doc.GetPagesArray(out), 0);
  EXPECT_LE(out.GetCapacity(), 16u);  // not a trillion slots
  // The second call adds the same page again behind the first, since the list is not cleared by
  // the callee.
  ASSERT_EQ(d.m.doc.GetPagesArray(out), 0);
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(out[1], p0);
}

TEST(PageTree, AHundredThousandPagesInADeepTree) {
  // Each node holds one page and the next node: 100 000 levels.
  const int kPages = 100000;
  PageDoc d;
  std::vector<DPDFObject*> nodes(kPages);
  // Nodes start with empty /Kids and are linked in the next loop, when the address of each
  // following node is known.
  for (int i = 0; i < kPages; ++i) {
    nodes[i] = d.Node({});
    d.Page();
  }
  for (int i = 0; i < kPages; ++i) {
    DPDFArray* kids = nodes[i]->GetDict()->Get("Kids")->arrayValue;
    kids->ncInsertAt(-1, Ref(d.pages[i]));
    // The page goes in before the deeper node, so page i is met at level i and the walk order
    // equals the creation order. The last node holds only its page.
    if (i + 1 < kPages) kids->ncInsertAt(-1, Ref(nodes[i + 1]));
  }
  d.Root(nodes[0]);
  // A walk with one call per level would need 100 000 nested calls here. Each node and page is
  // visited once, so the total stays within the bound set by the object table.
  EXPECT_EQ(d.m.doc.GetPagesCount(), kPages);
  EXPECT_EQ(d.m.doc.GetPage(kPages - 1), d.pages[kPages - 1]);
  EXPECT_EQ(d.m.doc.GetPage(kPages), nullptr);
  DVector<DPDFObject*> out(-2);
  ASSERT_EQ(d.m.doc.GetPagesArray(out), 0);
  ASSERT_EQ(out.count, (uint32_t)kPages);
  EXPECT_EQ(out[12345], d.pages[12345]);
}

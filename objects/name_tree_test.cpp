// Name lookup: ResolveName and ResolveAllNames over /Dests and name trees.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "objects/test_object_builders.h"
#include "objects/value_helpers.h"

using namespace testobj;

namespace {

// The length comes from strlen, so the terminating zero is not part of the string, and a test name
// cannot hold a zero byte.
DPDFString S(const char* s) { return DPDFString((const unsigned char*)s, (uint32_t)strlen(s)); }

// name -> the integer value each entry holds.
std::map<std::string, int64_t> All(DPDFDocument& doc, const char* category,
                                   DResult* result = nullptr) {
  DAssArray<DPDFVariant*> out;
  DPDFString cat = S(category);
  DResult r = doc.ResolveAllNames(&cat, out);
  // The result code is handed out only on request; the map is built even after a failure, from
  // whatever the walk had collected by then.
  if (result) *result = r;
  std::map<std::string, int64_t> m;
  for (auto& e : out) {
    DResult ignored;
    DPDFVariant* v = GetLastVariant(e.value, ignored);
    // The key is built from pointer and length, not read as a C string. A value of -1 stands for
    // an entry that does not resolve to an integer, so test trees hold only non-negative numbers.
    // Being sorted, the map does not show the order in which entries were found.
    m[std::string((const char*)e.key, e.keyLength)] = v && v->type == vtInteger ? v->intValue : -1;
  }
  return m;
}

int64_t One(DPDFDocument& doc, const char* category, const char* name) {
  DPDFString cat = S(category), n = S(name);
  DPDFVariant* v = doc.ResolveName(&cat, &n);
  // A missing name and an entry that is no integer both give -1.
  return v && v->type == vtInteger ? v->intValue : -1;
}

}  // namespace

TEST(NameTrees, DestsDictionaryWinsOverTheTree) {
  MemDoc m;
  DPDFObject* dests = m.Add(Dict({{"Intro", Int(1)}, {"End", Int(2)}}));
  DPDFObject* tree = m.Add(Dict({{"Names", Arr({Str("Tree"), Int(3)})}}));
  m.SetCatalog(Dict({{"Dests", Ref(dests)}, {"Names", Dict({{"Dests", Ref(tree)}})}}));
  EXPECT_EQ(All(m.doc, "Dests"), (std::map<std::string, int64_t>{{"End", 2}, {"Intro", 1}}));
  EXPECT_EQ(One(m.doc, "Dests", "Intro"), 1);
  EXPECT_EQ(One(m.doc, "Dests", "Tree"), -1);  // the tree is not consulted

  // A /Dests dictionary with no entries does not hide the tree, so the listing falls through to
  // /Names and finds Tree.
  MemDoc empty;
  DPDFObject* tree2 = empty.Add(Dict({{"Names", Arr({Str("Tree"), Int(3)})}}));
  empty.SetCatalog(Dict({{"Dests", Dict({})}, {"Names", Dict({{"Dests", Ref(tree2)}})}}));
  EXPECT_EQ(All(empty.doc, "Dests"), (std::map<std::string, int64_t>{{"Tree", 3}}));
}

TEST(NameTrees, LimitsCompareBytesNotLengths) {
  MemDoc m;
  DPDFObject* leaf1 =
      m.Add(Dict({{"Limits", Arr({Str("aa"), Str("b")})},
                  {"Names", Arr({Str("aa"), Int(1), Str("ab"), Int(2), Str("b"), Int(3)})}}));
  // The two leaves leave a gap: leaf1 covers aa to b and leaf2 covers c to d.
  DPDFObject* leaf2 = m.Add(Dict({{"Limits", Arr({Str("c"), Str("d")})},
                                  {"Names", Arr({Str("c"), Int(4), Str("d"), Int(5)})}}));
  DPDFObject* root = m.Add(Dict({{"Kids", Arr({Ref(leaf1), Ref(leaf2)})}}));
  m.SetCatalog(Dict({{"Names", Dict({{"JavaScript", Ref(root)}})}}));
  // By bytes aa < ab < b, so ab lies within leaf1 although it is longer than the upper limit b.
  // The misses probe the edges: a sorts before aa, bb falls between b and c, and e comes after d.
  struct Case {
    const char* name;
    int64_t value;
  } cases[] = {{"ab", 2}, {"aa", 1}, {"b", 3}, {"d", 5}, {"a", -1}, {"bb", -1}, {"e", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(One(m.doc, "JavaScript", c.name), c.value);
  }
  // A leaf whose /Limits lie is skipped for lookups, not for listing.
  DPDFObject* liar =
      m.Add(Dict({{"Limits", Arr({Str("x"), Str("y")})}, {"Names", Arr({Str("q"), Int(9)})}}));
  // Index -1 appends, so the new leaf becomes the third kid.
  root->GetDict()->Get("Kids")->arrayValue->ncInsertAt(-1, Ref(liar));
  EXPECT_EQ(One(m.doc, "JavaScript", "q"), -1);
  // Three names from leaf1, two from leaf2 and the q that the lookup could not reach make six.
  EXPECT_EQ(All(m.doc, "JavaScript").size(), 6u);
}

TEST(NameTrees, LeafPairs) {
  MemDoc m;
  // Nine elements make the pairs a/1, 7/2, n/3 and a/4, with "odd" left without a value. The leaf
  // itself serves as the tree's root and has no /Limits, which does not keep a lookup out.
  DPDFObject* leaf = m.Add(Dict({{"Names", Arr({Str("a"), Int(1), Int(7), Int(2), Name("n"), Int(3),
                                                Str("a"), Int(4), Str("odd")})}}));
  m.SetCatalog(Dict({{"Names", Dict({{"EmbeddedFiles", Ref(leaf)}})}}));
  // A key of another kind is skipped, a name key counts, an equal key is
  // replaced, a last odd element is ignored.
  EXPECT_EQ(All(m.doc, "EmbeddedFiles"), (std::map<std::string, int64_t>{{"a", 4}, {"n", 3}}));
  EXPECT_EQ(One(m.doc, "EmbeddedFiles", "a"), 1);  // the first match
  // An unknown category lists as empty.
  EXPECT_EQ(All(m.doc, "Missing"), (std::map<std::string, int64_t>{}));
}

TEST(NameTrees, FailuresInsideKidsAreIgnoredAtTheRootReturned) {
  MemDoc m;
  // This leaf hangs under both badKid and the root, so a single g is expected whether or not the
  // walk goes on past the 5.
  DPDFObject* good = m.Add(Dict({{"Names", Arr({Str("g"), Int(1)})}}));
  DPDFObject* noNames = m.Add(Dict({}));
  DPDFObject* badKid = m.Add(Dict({{"Kids", Arr({Int(5), Ref(good)})}}));
  DPDFObject* root = m.Add(Dict({{"Kids", Arr({Ref(noNames), Ref(badKid), Ref(good)})}}));
  m.SetCatalog(Dict({{"Names", Dict({{"AP", Ref(root)}, {"Bad", Ref(badKid)}})}}));
  DResult r;
  EXPECT_EQ(All(m.doc, "AP", &r), (std::map<std::string, int64_t>{{"g", 1}}));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(One(m.doc, "AP", "g"), 1);
  // The same object that was tolerated as a kid under AP is the root here, and now its error
  // reaches the caller.
  All(m.doc, "Bad", &r);  // the root's own kid is no dictionary
  EXPECT_EQ(r, ostrel_code::kInvalidPropertyType);
}

TEST(NameTrees, LoopingKidsEnd) {
  MemDoc m;
  DPDFObject* leaf = m.Add(Dict({{"Names", Arr({Str("k"), Int(1)})}}));
  DPDFObject* a = m.Add(Dict({}));
  DPDFObject* b = m.Add(Dict({{"Kids", Arr({Ref(a)})}}));
  // The value is set late because a and b need each other's address. The looping kid b stands
  // before the leaf, so the lookup of k below runs into the loop first and finds nothing.
  MemDoc::SetValue(a, Dict({{"Kids", Arr({Ref(b), Ref(leaf)})}}));
  m.SetCatalog(Dict({{"Names", Dict({{"Loop", Ref(a)}})}}));
  DResult r;
  All(m.doc, "Loop", &r);
  // Unlike a malformed kid, a loop is reported even though it is met below the root.
  EXPECT_EQ(r, ostrel_code::kInvalidObjectStructure);
  EXPECT_EQ(One(m.doc, "Loop", "k"), -1);
}

TEST(NameTrees, WithoutACatalog) {
  DPDFDocument doc;
  DAssArray<DPDFVariant*> out;
  DPDFString cat = S("Dests"), name = S("x");
  EXPECT_EQ(doc.ResolveAllNames(&cat, out), ostrel_code::kMissingItem);
  EXPECT_EQ(doc.ResolveName(&cat, &name), nullptr);
  // The null category is refused as a bad argument even though this document has no catalog
  // either, so the argument check comes first.
  EXPECT_EQ(doc.ResolveAllNames(nullptr, out), ostrel_code::kBadArgument);
}

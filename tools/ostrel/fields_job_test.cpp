// `ostrel fields` through RunFields: records, inheritance, values as text,
// widget pages and actions on forms the tests assemble; on the shared
// corpus, the same fully qualified names, types and values as qpdf's
// acroform section.
#include "tools/ostrel/fields_job.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"

namespace {

using nlohmann::json;
using ostrel_test::TempDir;
using Objects = std::vector<std::pair<uint32_t, std::string>>;

// The status starts at -1, a value no test expects, so a run whose status was never stored cannot
// pass for one that ended in 0 or 1.
struct JobRun {
  int status = -1;
  std::string out, err;
};

// Runs the job in process with string streams for its two outputs, so a test sees the exact text
// and status and no tool has to be started. noRepair stays at its default, false.
JobRun Fields(const std::string& path, bool asJson, const std::string& password = "") {
  std::ostringstream o, e;
  ostrel_tool::FieldsOptions opt;
  opt.file = path;
  opt.password = password;
  opt.json = asJson;
  JobRun r;
  r.status = ostrel_tool::RunFields(opt, {o, e});
  r.out = o.str();
  r.err = e.str();
  return r;
}

// Catalog 1 (AcroForm `form`), pages 3 and 5 under node 2 with the Annots
// given, then the objects (fields from 10 on).
std::string FormFile(const std::string& form, const std::string& annots3,
                     const std::string& annots5, const Objects& objects) {
  pdftest::PdfBuilder b;
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R /AcroForm " + form + ">>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R 5 0 R] /Count 2>>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R /Annots [" + annots3 + "]>>");
  // Object 4 is written even when `form` does not point to it; a test with a form of its own
  // leaves it unused. Numbers 1 to 5 and 9 are taken here, so `objects` must use others, as the
  // case with object 6 does.
  b.Obj(4, "<</Fields [10 0 R]>>");
  b.Obj(5, "<</Type /Page /Parent 2 0 R /Annots [" + annots5 + "]>>");
  for (const auto& [n, body] : objects) b.Obj(n, body);
  b.Stream(9, "", "app.alert('from a stream')");
  b.Table("/Root 1 0 R");
  return b.text;
}

// Each test gets its own folder. Records writes in.pdf anew on each call, so a table of cases can
// run through one fixture.
class FieldsJob : public ::testing::Test {
 protected:
  TempDir dir{"ostrel-fields"};
  json Records(const std::string& pdf, int expectStatus = 0) {
    std::string path = dir.File("in.pdf");
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before the job opens it.
    std::ofstream(path, std::ios::binary) << pdf;
    JobRun r = Fields(path, true);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function must give back
    // json. The output is parsed whatever the status: a refused form must still print a whole
    // document with its format and fields.
    EXPECT_EQ(r.status, expectStatus) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["format"], 1);
    return j["fields"];
  }
};

TEST_F(FieldsJob, NamedFieldsInTreeOrderWithInheritedEntries) {
  // Objects 11 and 12 are nameless widgets of 14, on pages 1 and 2. Object 13 is on page 1 but not
  // in the field tree, so it must give no record.
  json f =
      Records(FormFile("4 0 R", "11 0 R 13 0 R", "12 0 R",
                       {{10, "<</T (person) /FT /Tx /Ff 2 /V (inherited) /Kids [14 0 R 15 0 R]>>"},
                        {14, "<</T (name) /Parent 10 0 R /Kids [11 0 R 12 0 R]>>"},
                        {11, "<</Parent 14 0 R /Subtype /Widget /P 3 0 R>>"},
                        {12, "<</Parent 14 0 R /Subtype /Widget>>"},
                        {15, "<</T (age) /Parent 10 0 R /FT /Ch /Ff 0 /V [(1) /two] /P 5 0 R>>"},
                        {13, "<</Subtype /Link>>"}}));
  ASSERT_EQ(f.size(), 3u);
  // The whole record is compared here, so a key too many or too few fails as well. The pages are
  // empty because a widget counts for its nearest named ancestor alone, here "person.name" and not
  // "person".
  EXPECT_EQ(f[0], json({{"name", "person"},
                        {"object", 10},
                        {"type", "Tx"},
                        {"value", "inherited"},
                        {"flags", 2},
                        {"pages", json::array()},
                        {"actions", json::array()}}));
  // Nameless widgets are not fields: their pages go to "person.name".
  EXPECT_EQ(f[1]["name"], "person.name");
  // Type, value and flags all come from object 10: neither the widgets nor 14 hold any of them.
  EXPECT_EQ(f[1]["type"], "Tx");
  EXPECT_EQ(f[1]["value"], "inherited");
  EXPECT_EQ(f[1]["flags"], 2);
  // Pages count from 1 in page order, so objects 3 and 5 are pages 1 and 2. Widget 11 names page 1
  // both through Annots and through P, and the page still shows once.
  EXPECT_EQ(f[1]["pages"], json({1, 2}));
  EXPECT_EQ(f[2]["name"], "person.age");
  EXPECT_EQ(f[2]["type"], "Ch");
  EXPECT_EQ(f[2]["value"], json({"1", "/two"}));
  // A flag value of 0 that the field states itself wins over the 2 of its parent; only an absent
  // entry inherits.
  EXPECT_EQ(f[2]["flags"], 0);
  EXPECT_EQ(f[2]["pages"], json({2}));  // from P: no page lists it
}

TEST_F(FieldsJob, ValuesAsText) {
  // `v` is raw PDF syntax, pasted after /V. In the surrogate case D83D gives 3D and DE00 gives
  // 200, so the character is 10000 + (3D << 10) + 200 = 1F600 in hex, which is F0 9F 98 80 in
  // UTF-8.
  const struct {
    const char* v;
    json value;
  } cases[] = {
      {"(plain)", "plain"},
      {"<FEFF00480069D83DDE00>", "Hi\xF0\x9F\x98\x80"},  // UTF-16 with a surrogate pair
      {"<FFFE48006900>", "Hi"},
      {"<EFBBBF4869>", "Hi"},
      {"<80A0E9>", "\xE2\x80\xA2\xE2\x82\xAC\xC3\xA9"},  // PDFDocEncoding: bullet, euro, e acute
      {"/Yes", "/Yes"},
      {"[(a) /B]", {"a", "/B"}},
      {"16 0 R", "indirect"},
      {"9 0 R", "app.alert('from a stream')"},  // rich text held in a stream
      {"17 0 R", nullptr},                      // a dictionary (a signature)
      {"12", 12},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    // An empty `v` leaves out the /V key as well; a key without a value would shift the pairs of
    // the dictionary.
    json f = Records(FormFile(
        "4 0 R", "10 0 R", "",
        {{10, std::string("<</T (f) /FT /Tx /P 3 0 R ") + (*c.v ? "/V " : "") + c.v + ">>"},
         {16, "(indirect)"},
         {17, "<</Type /Sig>>"}}));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]["value"], c.value);
  }
  // An array that holds itself is shown to a depth, then null.
  json f =
      Records(FormFile("4 0 R", "", "", {{10, "<</T (f) /V [(a) 11 0 R]>>"}, {11, "[11 0 R]"}}));
  ASSERT_EQ(f.size(), 1u);
  // Element 1 is object 11, an array whose one element is itself, so index 0 leads one level down
  // each time. The count starts at 1 for the array in /V; 16 thus means that array and 15 levels
  // of object 11, with null in the innermost.
  const json* v = &f[0]["value"][1];
  int depth = 1;
  for (; v->is_array(); v = &(*v)[0]) ++depth;
  EXPECT_TRUE(v->is_null());
  EXPECT_EQ(depth, 16);
}

TEST_F(FieldsJob, ActionsOfTheFieldAndItsWidgets) {
  // The expected order is the field's own actions, then those of its widgets in Kids order, with A
  // before AA. Widget 11 adds nothing, because its A is object 13, already listed under K. An
  // action from A has no trigger key, and one that is not a script has no script key.
  json f = Records(FormFile(
      "4 0 R", "11 0 R 12 0 R", "",
      {{10, "<</T (b) /FT /Btn /Kids [11 0 R 12 0 R] /AA <</K 13 0 R>>>>"},
       {11, "<</Parent 10 0 R /A 13 0 R>>"},
       {12,
        "<</Parent 10 0 R /A <</S /SubmitForm /F (x)>> /AA <</U <</S /JavaScript /JS 9 0 R>>>>>>"},
       {13, "<</S /JavaScript /JS (this.getField\\('b'\\))>>"}}));
  ASSERT_EQ(f.size(), 1u);
  // Both widgets are on the same page, which is listed once.
  EXPECT_EQ(f[0]["pages"], json({1}));
  // 13 is met three times and listed once, with the trigger it was first met under.
  EXPECT_EQ(
      f[0]["actions"],
      json({{{"kind", "JavaScript"}, {"trigger", "K"}, {"script", "this.getField('b')"}},
            {{"kind", "SubmitForm"}},
            {{"kind", "JavaScript"}, {"trigger", "U"}, {"script", "app.alert('from a stream')"}}}));
}

TEST_F(FieldsJob, FormsOfEveryShape) {
  // `form` is the text after /AcroForm. In the partial names case each /T must be decoded before
  // the join: the byte 80 is a bullet in PDFDocEncoding, but joined raw behind the FEFF mark of
  // the parent it would be read as UTF-16. In the loop case the walk goes 10, 11 and stops on
  // meeting 10 again, and the name of 10 is "a" although its Parent points to 11.
  const struct {
    const char* what;
    const char* form;
    Objects objects;
    int status;
    std::vector<std::string> names;
  } cases[] = {
      {"no form", "null", {}, 0, {}},
      {"a form held in the catalog",
       "<</Fields [10 0 R]>>",
       {{10, "<</T (direct)>>"}},
       0,
       {"direct"}},
      {"no Fields", "<</DA (x)>>", {}, 1, {}},
      {"Fields of the wrong type", "<</Fields 10>>", {}, 1, {}},
      {"a form that is not a dictionary", "6 0 R", {{6, "[1]"}}, 1, {}},
      {"entries of the wrong types",
       "4 0 R",
       {{10, "<</T (a) /FT (Tx) /Ff /x /V <<>> /Kids 5 /A 7 /AA [1]>>"}},
       0,
       {"a"}},
      {"partial names are text strings each",
       "4 0 R",
       {{10, "<</T <FEFF0070002E> /Kids [11 0 R]>>"},
        {11, "<</T <80> /Kids [12 0 R]>>"},
        {12, "<</T (q)>>"}},
       0,
       {"p.", "p..\xE2\x80\xA2", "p..\xE2\x80\xA2.q"}},
      {"kids that loop and parents that loop",
       "4 0 R",
       {{10, "<</T (a) /Parent 11 0 R /Kids [11 0 R]>>"},
        {11, "<</T (b) /Parent 10 0 R /Kids [10 0 R 12 0 R]>>"},
        {12, "<</Parent 11 0 R /P 3 0 R>>"}},
       0,
       {"a", "a.b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json f = Records(FormFile(c.form, "", "", c.objects), c.status);
    std::vector<std::string> names;
    for (const json& r : f) names.push_back(r["name"]);
    // Vectors are compared, so the order of the records counts and a name listed twice fails.
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(FieldsJob, TextOutput) {
  std::string path = dir.File("t.pdf");
  std::ofstream(path, std::ios::binary) << FormFile(
      "4 0 R", "10 0 R", "", {{10, "<</T (t) /FT /Btn /Ff 65536 /V /Off /A <</S /ResetForm>>>>"}});
  // A name value keeps its solidus inside the quotes, and the one page comes from Annots, since
  // the field has no P.
  JobRun r = Fields(path, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "t: object 10, type Btn, value \"/Off\", flags 65536, pages 1, actions ResetForm\n");
  r = Fields(dir.File("missing.pdf"), false);
  // A file that cannot be opened must give status 1 and an error that names it, so that a run over
  // many files shows which one failed.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.pdf"), std::string::npos);
}

// ---- Conformance with qpdf --json ----

// qpdf's strings are "u:" text or "b:" hex; a reference shows as "n g R".
// Returns false for a value that cannot be compared as text.
bool QpdfValue(const json& q, json& out) {
  static const std::regex ref("^[0-9]+ [0-9]+ R$");
  // One element that cannot be compared makes the whole array incomparable. `out` may then be half
  // filled, so callers must use it only when the result is true.
  if (q.is_array()) {
    out = json::array();
    for (const json& e : q) {
      json x;
      if (!QpdfValue(e, x)) return false;
      out.push_back(x);
    }
    return true;
  }
  // Numbers, booleans and null look the same on both sides and need no conversion.
  if (!q.is_string()) {
    out = q;
    return true;
  }
  std::string s = q.get<std::string>();
  // The prefix tells text from names: the string "/x" comes as "u:/x" and the name as "/x". Both
  // give the same text once converted, which is also how the job prints them.
  if (s.rfind("u:", 0) == 0) {
    out = s.substr(2);
    return true;
  }
  if (s.rfind("/", 0) == 0) {
    out = s;
    return true;
  }
  return false;  // binary strings and references
}

TEST(FieldsConformance, NamesTypesAndValuesAsQpdfSeesThem) {
  std::string dir = ostrel_test::CorpusDir();
  // A missing corpus or qpdf skips the test instead of failing it, so the suite also runs on
  // machines without them.
  if (!ostrel_test::HaveManifest(dir))
    GTEST_SKIP() << "no corpus at " << dir << " (set OSTREL_CORPUS to its folder)";
  if (!ostrel_test::HaveTool("qpdf")) GTEST_SKIP() << "no qpdf for the reference";
  TempDir scratch("ostrel-fields-oracle");
  ASSERT_TRUE(scratch.ok());
  int forms = 0, entries = 0, names = 0, values = 0, notCompared = 0;
  for (const ostrel_test::ManifestRow& row : ostrel_test::ReadManifest(dir)) {
    if (row["category"] == "damaged" || row["features"].find("acroform") == std::string::npos)
      continue;
    const std::string& name = row["file"];
    SCOPED_TRACE(name);
    std::string path = dir + "/" + name;
    // The user password is tried first and the owner password only when that is empty; both tools
    // get the same one.
    std::string password = row["password"].empty() ? row["owner_password"] : row["password"];
    std::string pw = scratch.File("pw");
    // qpdf reads the password from a file, so its characters need no shell quoting. The temporary
    // stream closes the file before the shell starts.
    std::ofstream(pw) << password;
    ostrel_test::ShellRun q = ostrel_test::RunShell(
        "qpdf --json --json-key=acroform --password-file=" + ostrel_test::Quote(pw) + " " +
        ostrel_test::Quote(path) + " 2>/dev/null");
    // qpdf exits with 3 when it succeeded with warnings, so its output is still usable.
    ASSERT_TRUE(q.status == 0 || q.status == 3) << "qpdf failed";
    json theirs = json::parse(q.output)["acroform"]["fields"];
    JobRun ours = Fields(path, true, password);
    ASSERT_EQ(ours.status, 0) << ours.err;
    std::map<std::string, json> byName;
    // The document needs a name of its own: looping over the fields of a temporary would leave the
    // loop with a reference into a destroyed object.
    json parsed = json::parse(ours.out);
    // emplace keeps the first record of a name, so when several fields share one, the first in
    // tree order is compared.
    for (const json& f : parsed["fields"]) byName.emplace(f["name"].get<std::string>(), f);
    std::set<std::string> qpdfNames;
    for (const json& t : theirs) {
      std::string full = t["fullname"];
      SCOPED_TRACE(full);
      // qpdf may list the same full name several times, for example for a field with several
      // widgets. The set counts it once, which is why entries and names are reported apart.
      qpdfNames.insert(full);
      auto it = byName.find(full);
      ASSERT_NE(it, byName.end()) << "missing field";
      std::string type = t["fieldtype"].get<std::string>();
      // qpdf writes the type with its solidus and an absent one as an empty string: "/Tx" must
      // match "Tx", and "" must match null.
      EXPECT_EQ(it->second["type"], type.empty() ? json(nullptr) : json(type.substr(1)));
      json expected;
      if (QpdfValue(t["value"], expected)) {
        EXPECT_EQ(it->second["value"], expected);
        ++values;
      } else {
        ++notCompared;
      }
    }
    // The other records are the named ancestors of qpdf's fields.
    for (const auto& [n, f] : byName) {
      if (qpdfNames.count(n)) continue;
      bool ancestor = false;
      // The dot is part of the prefix, so "a" counts as an ancestor of "a.b" but not of "ab".
      for (const std::string& q2 : qpdfNames) ancestor = ancestor || q2.rfind(n + ".", 0) == 0;
      EXPECT_TRUE(ancestor) << n << " is not one of qpdf's fields nor an ancestor of one";
    }
    entries += (int)theirs.size();
    names += (int)qpdfNames.size();
    ++forms;
  }
  std::printf(
      "fields conformance: %d forms, %d qpdf fields (%d distinct names) matched by name and type, "
      "%d "
      "values equal, %d values not comparable as text\n",
      forms, entries, names, values, notCompared);
  // Without this, a corpus in which no row has a form would compare nothing and pass.
  EXPECT_GT(forms, 0);
}

}  // namespace

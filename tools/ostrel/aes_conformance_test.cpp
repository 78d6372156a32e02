// AES files against qpdf: files qpdf encrypts (revisions 4 and 6, user
// and owner passwords, object streams on and off, cleartext metadata) and
// the AES files of the corpora decrypt to qpdf's decrypted copy, object by
// object (a pikepdf walk), and `rewrite --decrypt` checks clean and
// renders the same (rewritten with its encryption kept, it still decrypts
// to the same objects); our AES output (both layouts, 128 and 256 bits, each
// permission set) checks clean in qpdf with both passwords, decrypts to
// the source, renders with both, reads back its permissions and has a
// fresh vector in every string and stream.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/test_corpus.h"
#include "platform/runtime/d_file_stream.h"
#include "reader/test_pdf_builder.h"
#include "streams/test_stream_builders.h"

namespace fs = std::filesystem;
using ostrel_test::CorpusDir;
using ostrel_test::HaveManifest;
using ostrel_test::HaveTool;
using ostrel_test::ManifestRow;
using ostrel_test::Quote;
using ostrel_test::ReadManifest;
using ostrel_test::RunShell;
using ostrel_test::TempDir;

namespace {

// pikepdf walks both files from the catalog and the information
// dictionary in step: every string equal, every stream's data equal
// (decoded where both decode, since a copy may store it under other
// filters), numbers equal up to the digits a writer chooses. Prints one
// summary line and the first differences; exit 0 when nothing differs.
const char* kCompareScript = R"PY(
import sys, pikepdf
a = pikepdf.open(sys.argv[1]); b = pikepdf.open(sys.argv[2])
seen = set(); diffs = []; strings = streams = 0
stack = [(a.Root, b.Root, "Root")]
if "/Info" in a.trailer and "/Info" in b.trailer:
    stack.append((a.trailer.Info, b.trailer.Info, "Info"))
while stack and len(diffs) < 5:
    x, y, path = stack.pop()
    if not isinstance(x, pikepdf.Object) or not isinstance(y, pikepdf.Object):
        try:
            same = x == y or abs(float(x) - float(y)) <= 1e-4 * max(1.0, abs(float(x)))
        except (TypeError, ValueError):
            same = False
        if not same: diffs.append("%s: %r vs %r" % (path, x, y))
        continue
    if x.is_indirect and y.is_indirect:
        if (x.objgen, y.objgen) in seen: continue
        seen.add((x.objgen, y.objgen))
    if isinstance(x, pikepdf.Stream) != isinstance(y, pikepdf.Stream):
        diffs.append(path + ": a stream in one file only"); continue
    if isinstance(x, pikepdf.Stream):
        streams += 1
        try:
            same = x.read_bytes() == y.read_bytes()
        except pikepdf.PdfError:
            same = x.read_raw_bytes() == y.read_raw_bytes()
        if not same: diffs.append(path + ": stream data differs")
    if isinstance(x, (pikepdf.Dictionary, pikepdf.Stream)):
        skip = {"/Length", "/Filter", "/DecodeParms"} if isinstance(x, pikepdf.Stream) else set()
        kx = set(x.keys()) - skip; ky = set(y.keys()) - skip
        if kx != ky: diffs.append("%s: keys %s" % (path, sorted(kx ^ ky))); continue
        for k in kx: stack.append((x[k], y[k], path + k))
    elif isinstance(x, pikepdf.Array):
        if len(x) != len(y): diffs.append(path + ": array lengths"); continue
        for i in range(len(x)): stack.append((x[i], y[i], "%s[%d]" % (path, i)))
    elif isinstance(x, pikepdf.String):
        strings += 1
        if bytes(x) != bytes(y): diffs.append(path + ": string differs")
    elif repr(x) != repr(y):
        diffs.append("%s: %r vs %r" % (path, x, y))
print("strings %d streams %d pages %d %d" % (strings, streams, len(a.pages), len(b.pages)))
for d in diffs: print("DIFF", d)
sys.exit(0 if not diffs and len(a.pages) == len(b.pages) else 1)
)PY";

// The system's python, which has pikepdf (another first in PATH may not).
const char* kPython = "/usr/bin/python3";

// On failure, why names the first thing found missing and becomes the skip message of the calling
// test.
bool HaveOracles(std::string& why) {
  for (const char* t : {"qpdf", "pdftoppm"}) {
    if (!HaveTool(t)) {
      why = std::string(t) + " is not installed";
      return false;
    }
  }
  // The import is tried under kPython, the same interpreter SameObjects runs, since another
  // python3 may have different modules.
  if (RunShell(std::string(kPython) + " -c 'import pikepdf' 2>/dev/null").status != 0) {
    why = "python3-pikepdf is not installed";
    return false;
  }
  return true;
}

// Both output streams are discarded, so this suits callers that need only the exit status; those
// that read the output call RunShell themselves.
int Status(const std::string& cmd) { return RunShell(cmd + " >/dev/null 2>&1").status; }

// A file that cannot be opened gives an empty string, which Render uses to tell that it must try
// its other file name.
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Scratch files and the oracles run on them.
struct Bench {
  // Holds every scratch file. The names are fixed, so a later case using the same Bench overwrites
  // what an earlier one wrote.
  TempDir dir;
  std::string script;

  Bench() {
    script = Path("compare.py");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before python is started on it.
    std::ofstream(script) << kCompareScript;
  }
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }

  // args goes to the shell as it stands; callers quote paths and passwords themselves.
  int Tool(const std::string& args) { return Status(Quote(OSTREL_TOOL_PATH) + " " + args); }
  // Compares two files object by object; the script's report on failure.
  bool SameObjects(const std::string& a, const std::string& b, std::string& report) {
    // Error output is merged in, so a python traceback, for example for a file pikepdf cannot
    // open, also ends up in the report.
    ostrel_test::ShellRun r = RunShell(std::string(kPython) + " " + Quote(script) + " " + Quote(a) +
                                       " " + Quote(b) + " 2>&1");
    report = r.output;
    return r.status == 0;
  }
  // Page 1 at a low resolution, as pixels.
  std::string Render(const std::string& file, const std::string& passwordOption = "") {
    std::string out = Path("page");
    // Both possible results of an earlier call are removed first; otherwise a failed run would
    // return the previous file's page as if it were this one's.
    fs::remove(out + "-1.ppm");
    fs::remove(out + "-01.ppm");
    Status("pdftoppm -r 36 -f 1 -l 1 " + passwordOption + " " + Quote(file) + " " + Quote(out));
    // pdftoppm pads the page number to the width of the page count: page 1 of a 3-page file is
    // page-1.ppm, of a 12-page file page-01.ppm.
    std::string ppm = Slurp(out + "-1.ppm");
    return ppm.empty() ? Slurp(out + "-01.ppm") : ppm;
  }
  // qpdf's decrypted copy, stream data kept as stored.
  std::string QpdfDecrypted(const std::string& file, const std::string& password,
                            const std::string& name = "qpdf-decrypted.pdf") {
    // Calls with the same name overwrite each other's copy, so a caller that needs two copies at
    // once must pass a second name.
    std::string out = Path(name);
    int s = Status("qpdf --decrypt --stream-data=preserve --password=" + Quote(password) + " " +
                   Quote(file) + " " + Quote(out));
    // qpdf exits with 3 when it wrote the file but had warnings, which still makes a usable
    // reference. An empty path reports failure.
    return s == 0 || s == 3 ? out : "";
  }
};

// Every stream of `file` read as stored: each must begin with its own
// vector. Strings too, read with AES left encrypted.
size_t CountRepeatedVectors(const std::string& file, const std::string& password, size_t& seen) {
  // Locals are destroyed in reverse order, so parser goes first, then doc, then io. ParseDocument
  // is given the addresses of io and doc, so keep this order.
  DFileStream io;
  // SIZE_MAX cannot be mistaken for a count of zero repeats, so a file that fails to open or parse
  // fails the caller's comparison with 0.
  if (io.OpenRead(file.c_str()) < 0) return SIZE_MAX;
  DPDFDocument doc;
  DocParser parser;
  DResult r = parser.ParseDocument(&io, &doc, 0);
  // An encrypted file ends the first parse with this code. The password is handed over next, and
  // ParseDoc then replaces r with the result that counts.
  if (r == ostrel_code::kDocumentEncrypted) {
    parser.CheckPassword((const uint8_t*)password.data(), (uint32_t)password.size());
    r = parser.ParseDoc();
  }
  if (r < 0) return SIZE_MAX;
  std::set<std::string> vectors;
  seen = 0;
  auto note = [&](const std::string& bytes) {
    ++seen;
    // AES data in a PDF starts with its 16-byte initialisation vector, so these bytes identify it.
    // The set drops duplicates while seen counts every call; data shorter than 16 bytes is entered
    // whole.
    vectors.insert(bytes.substr(0, 16));
  };
  std::vector<const DPDFVariant*> todo;
  for (uint32_t n = 1; n < doc.objects.GetCount(); ++n) {
    DPDFObject* o = nullptr;
    // Empty slots and objects that fail to load are passed over silently, which is why the caller
    // also demands a minimum for seen.
    if (!doc.objects[n] || doc.GetObjectByIndex(o, n, 1) < 0 || !o) continue;
    // The strings of the encryption dictionary are not themselves encrypted, so they carry no
    // vector.
    if (o == doc.encryptObj) continue;
    if (o->stream) {
      const DPDFVariant* type = o->GetDict() ? o->GetDict()->Get("Type") : nullptr;
      // Cross-reference streams are stored unencrypted, since a reader needs them before it has a
      // key. The whole object is skipped, its dictionary included.
      if (type && type->GetName() && type->GetName()->IsEqual("XRef", -1)) continue;
      note(teststream::CurrentBytes(o->stream));
    }
    todo.push_back(&o->value);
    // Walks nested dictionaries and arrays with an explicit stack instead of recursion. The stack
    // is empty again before the next object is taken.
    while (!todo.empty()) {
      const DPDFVariant* v = todo.back();
      todo.pop_back();
      if (v->type == vtString && v->GetString()) note(pdftest::Bytes(v->GetString()));
      if (const DPDFDictionary* d = v->GetDict()) {
        for (uint32_t i = 0; i < d->GetCount(); ++i) {
          DPDFVariant* x = nullptr;
          DPDFString key;
          if (d->GetPair(i, key, x) >= 0 && x) todo.push_back(x);
        }
      }
      if (const DPDFArray* a = v->GetArray()) {
        for (uint32_t i = 0; i < a->GetCount(); ++i) todo.push_back(a->Get(i));
      }
    }
  }
  // Eight items with seven distinct beginnings give 1; zero means that no two share a vector.
  return seen - vectors.size();
}

// A source for qpdf to encrypt: three pages of text, an information
// dictionary and an annotation with strings, XMP metadata.
std::string SourceFile() {
  pdftest::PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>");
  b.Obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int p = 0; p < 3; ++p) {
    // Page 0 becomes object 3 with contents 6 and the annotation; pages 1 and 2 become objects 4
    // and 5 and share contents 7.
    b.Obj(3 + p,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 8 0 R "
          ">> >> /Contents " +
              std::to_string(6 + (p ? 1 : 0)) + " 0 R" + (p == 0 ? " /Annots [10 0 R]" : "") +
              " >>");
  }
  // One content stream is compressed and the next is not, so both stored forms go through
  // encryption and back.
  b.Stream(6, " /Filter /FlateDecode",
           teststream::Deflate("BT /F1 24 Tf 10 40 Td (First page) Tj ET"));
  b.Stream(7, "", "BT /F1 18 Tf 10 40 Td (Other pages \\(plain\\)) Tj ET");
  b.Obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // This is the stream that the cleartext metadata cases leave unencrypted.
  b.Stream(9, " /Type /Metadata /Subtype /XML",
           "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>");
  // Two strings here and three in object 11, together with streams 6, 7 and 9, make up the 8 items
  // that the test of our own output expects to count.
  b.Obj(10, "<< /Type /Annot /Subtype /Text /Rect [150 50 170 70] /Contents (A note) /T (Me) >>");
  b.Obj(11, "<< /Title (AES test) /Author <FEFF00C400D6> /Producer (tests) >>");
  b.Table(
      " /Root 1 0 R /Info 11 0 R /ID "
      "[<00112233445566778899aabbccddeeff><00112233445566778899aabbccddeeff>]");
  return b.text;
}

// Checks `rewrite --decrypt` of an AES file against qpdf's copy.
void CheckDecrypted(Bench& t, const std::string& file, const std::string& password, int pages) {
  std::string qpdfCopy = t.QpdfDecrypted(file, password);
  // A failed ASSERT returns from this helper only; the calling test carries on with its next
  // password or file.
  ASSERT_FALSE(qpdfCopy.empty()) << "qpdf cannot decrypt it";
  // The option carries its own trailing space because it is pasted straight into the command line;
  // the empty string selects the default layout.
  for (const char* layout : {"", "--object-streams "}) {
    SCOPED_TRACE(layout);
    std::string ours = t.Path("ours.pdf");
    ASSERT_EQ(0, t.Tool("rewrite --decrypt " + std::string(layout) + "--password " +
                        Quote(password) + " " + Quote(file) + " " + Quote(ours)));
    // Exit status 0 is required here, so qpdf's status 3 for mere warnings counts as a failure
    // too.
    EXPECT_EQ(0, Status("qpdf --check " + Quote(ours)));
    std::string report;
    EXPECT_TRUE(t.SameObjects(qpdfCopy, ours, report)) << report;
    // For 3 pages the script's summary must contain " pages 3 3", one number for each file. A
    // negative count skips this check.
    if (pages >= 0) {
      EXPECT_NE(std::string::npos,
                report.find(" pages " + std::to_string(pages) + " " + std::to_string(pages)))
          << report;
    }
    std::string a = t.Render(qpdfCopy), b = t.Render(ours);
    // Without this check, two failed renderings would both be empty and compare equal.
    EXPECT_FALSE(a.empty());
    // Comparing inside EXPECT_TRUE keeps the raw pixels out of the failure message.
    EXPECT_TRUE(a == b) << "page 1 renders differently";
    // Rewritten with its encryption kept: the same objects under new vectors.
    const std::string kept = t.Path("kept.pdf");
    ASSERT_EQ(0, t.Tool("rewrite " + std::string(layout) + "--password " + Quote(password) + " " +
                        Quote(file) + " " + Quote(kept)));
    EXPECT_EQ(0, Status("qpdf --check --password=" + Quote(password) + " " + Quote(kept)));
    // The separate name matters: under the default one this call would overwrite qpdfCopy, and the
    // comparison below would then compare the file with itself.
    const std::string keptCopy = t.QpdfDecrypted(kept, password, "kept-decrypted.pdf");
    EXPECT_TRUE(t.SameObjects(qpdfCopy, keptCopy, report)) << report;
  }
}

}  // namespace

// Each of the six encryptions is opened with the user password and with the owner password.
// Afterwards the tool must refuse the file when the password is wrong or absent.
TEST(AESConformance, FilesQpdfEncryptsDecryptAsQpdfDoes) {
  std::string why;
  if (!HaveOracles(why)) GTEST_SKIP() << why;
  Bench t;
  const std::string src = t.Path("source.pdf");
  std::ofstream(src, std::ios::binary) << SourceFile();
  // The unencrypted source has to pass first, so that later complaints can be put down to
  // encryption or rewriting.
  ASSERT_EQ(0, Status("qpdf --check " + Quote(src)));
  struct Case {
    const char* what;
    const char* encryption;  // qpdf's encryption options
    const char* layout;
  } cases[] = {
      {"R4", "128 --use-aes=y", "--object-streams=disable"},
      {"R4 object streams", "128 --use-aes=y", "--object-streams=generate"},
      {"R4 cleartext metadata", "128 --use-aes=y --cleartext-metadata", ""},
      {"R6", "256", "--object-streams=disable"},
      {"R6 object streams", "256", "--object-streams=generate"},
      {"R6 cleartext metadata, object streams", "256 --cleartext-metadata",
       "--object-streams=generate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = t.Path("encrypted.pdf");
    // The words after --encrypt are the user password, the owner password and the key length; the
    // options up to the bare -- belong to the encryption, so the layout option goes ahead of them.
    ASSERT_EQ(0, Status("qpdf " + std::string(c.layout) + " --encrypt u o " + c.encryption +
                        " -- " + Quote(src) + " " + Quote(file)));
    for (const char* password : {"u", "o"}) {
      SCOPED_TRACE(password);
      CheckDecrypted(t, file, password, 3);
    }
    EXPECT_EQ(
        3, t.Tool("rewrite --decrypt --password x " + Quote(file) + " " + Quote(t.Path("x.pdf"))))
        << "a wrong password is refused";
    EXPECT_EQ(3, t.Tool("info " + Quote(file))) << "no password";
  }
}

// Builds one list of checks from two manifests, then runs CheckDecrypted on each entry and tallies
// those that passed without a failure.
TEST(AESConformance, CorpusAESFilesDecryptAsQpdfDoes) {
  std::string why;
  if (!HaveOracles(why)) GTEST_SKIP() << why;
  if (!HaveManifest(CorpusDir()))
    GTEST_SKIP() << "no corpus at " << CorpusDir() << " (set OSTREL_CORPUS)";
  struct File {
    std::string path, password;
    int pages;
  };
  std::vector<File> files;
  for (const ManifestRow& row : ReadManifest(CorpusDir())) {
    // rfind with position 0 is a prefix test: it accepts any value that begins with "aes".
    if (row["encryption"].rfind("aes", 0) != 0) continue;
    // Either password must do; the owner's is the harder path.
    for (const std::string& pw : {row["password"], row["owner_password"]})
      files.push_back({CorpusDir() + "/" + row["file"], pw, std::atoi(row["pages"].c_str())});
  }
  // The second corpus is looked for beside the first, in a sibling directory named corpus-wild.
  const std::string wild = fs::path(CorpusDir()).parent_path().string() + "/corpus-wild";
  size_t wildCount = 0;
  for (const ManifestRow& row : ReadManifest(wild)) {
    if (row["encryption"].rfind("AESv", 0) != 0) continue;
    // Only files that qpdf itself reads can serve as a reference, so rows with another verdict are
    // left out.
    if (row["qpdf"] != "clean" && row["qpdf"] != "warnings") continue;
    // These files are opened with the empty password.
    files.push_back({wild + "/" + row["file"], "", std::atoi(row["qpdf_pages"].c_str())});
    ++wildCount;
  }
  // Guards against a run that passes because the filters matched nothing. At two entries per row,
  // five rows of the main manifest are enough.
  EXPECT_GE(files.size(), 10u);
  Bench t;
  // GoogleTest records no part result for an EXPECT or ASSERT that passes, so this number stays
  // the same across CheckDecrypted exactly when none of its checks failed.
  auto failures = [] {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  size_t clean = 0;
  for (const File& f : files) {
    SCOPED_TRACE(f.path + " password '" + f.password + "'");
    int before = failures();
    CheckDecrypted(t, f.path, f.password, f.pages);
    if (failures() == before) ++clean;
  }
  // Printed for information; the verdict of the test comes from the checks themselves.
  std::printf(
      "AES corpus files: %zu of %zu checks equal qpdf's decrypted copy (%zu corpus-wild files)\n",
      clean, files.size(), wildCount);
}

// Encrypts the same source with each mix of key length, layout and permission set, then lets qpdf
// and poppler open the result with both passwords.
TEST(AESConformance, OurAESOutputReadsBackInQpdfAndPoppler) {
  std::string why;
  if (!HaveOracles(why)) GTEST_SKIP() << why;
  Bench t;
  const std::string src = t.Path("source.pdf");
  std::ofstream(src, std::ios::binary) << SourceFile();
  const std::string srcCopy = t.Path("source-copy.pdf");
  // QpdfDecrypted is called again below with its default name, which would replace this reference,
  // so it is copied aside. If qpdf failed, the path is empty and copy_file throws.
  fs::copy_file(t.QpdfDecrypted(src, ""), srcCopy);
  const std::string srcPage = t.Render(srcCopy);
  ASSERT_FALSE(srcPage.empty());
  // P is a signed 32-bit mask. "none" gives -3904; print (4), copy (16) and print-high (2048) add
  // 2068, which makes -1836. The value -4 has every bit set but the lowest two.
  struct Permissions {
    const char* list;
    const char* P;  // as qpdf --show-encryption prints it
  } perms[] = {{"", "-4"}, {"none", "-3904"}, {"print,copy,print-high", "-1836"}};
  for (const char* bits : {"128", "256"}) {
    for (const char* layout : {"", "--object-streams "}) {
      for (const Permissions& p : perms) {
        SCOPED_TRACE(std::string(bits) + " bits " + layout + "permissions '" + p.list + "'");
        const std::string out = t.Path("aes.pdf");
        // An empty list leaves the option out altogether, which tests the tool's default; "none"
        // is passed on as a real value.
        std::string permOption = *p.list ? std::string("--permissions ") + p.list + " " : "";
        ASSERT_EQ(0, t.Tool("rewrite " + std::string(layout) + "--encrypt-aes " + bits +
                            " --user-password u --owner-password o " + permOption + Quote(src) +
                            " " + Quote(out)));
        for (const char* pw : {"u", "o"}) {
          SCOPED_TRACE(pw);
          EXPECT_EQ(0, Status(std::string("qpdf --check --password=") + pw + " " + Quote(out)));
          std::string copy = t.QpdfDecrypted(out, pw), report;
          ASSERT_FALSE(copy.empty());
          EXPECT_TRUE(t.SameObjects(srcCopy, copy, report)) << report;
          // This renders the encrypted file itself, so poppler has to decrypt it; -upw passes a
          // user password and -opw an owner password.
          EXPECT_TRUE(srcPage == t.Render(out, std::string(*pw == 'u' ? "-upw " : "-opw ") + pw))
              << "poppler renders it differently";
        }
        std::string shown = RunShell("qpdf --show-encryption --password=o " + Quote(out)).output;
        // The newline in the pattern ends the number; without it "P = -4" would also match a value
        // such as -44.
        EXPECT_NE(std::string::npos, shown.find(std::string("P = ") + p.P + "\n")) << shown;
        // The conversion to std::string makes this compare characters rather than pointers.
        // 128-bit keys go with AESv2, 256-bit keys with AESv3.
        EXPECT_NE(std::string::npos, shown.find(bits == std::string("128") ? "AESv2" : "AESv3"))
            << shown;
        size_t seen = 0;
        // seen stays 0 when the file cannot be opened or parsed, so both this check and the next
        // one fail then.
        EXPECT_EQ(0u, CountRepeatedVectors(out, "u", seen));
        // Strings inside object streams are encrypted with their stream.
        EXPECT_GE(seen, *layout ? 4u : 8u);  // 5 strings, 3 streams
      }
    }
  }
}

TEST(AESConformance, InfoShowsMethodKeyRevisionAndPermissions) {
  std::string why;
  if (!HaveOracles(why)) GTEST_SKIP() << why;
  Bench t;
  const std::string src = t.Path("source.pdf"), out = t.Path("aes.pdf");
  std::ofstream(src, std::ios::binary) << SourceFile();
  // These restrictions leave printing and accessibility, the two permissions that both forms of
  // the info output must list.
  ASSERT_EQ(0, Status("qpdf --encrypt u o 256 --print=low --modify=none --extract=n -- " +
                      Quote(src) + " " + Quote(out)));
  ostrel_test::ShellRun r =
      RunShell(Quote(OSTREL_TOOL_PATH) + " info --json --password u " + Quote(out));
  ASSERT_EQ(0, r.status);
  // The last pattern includes line breaks, indentation and the closing bracket, so it fails on an
  // extra permission and also on a change of the JSON layout.
  for (const char* want :
       {"\"method\": \"AESV3\"", "\"key_bits\": 256", "\"R\": 6", "\"V\": 5",
        "\"permissions\": [\n      \"print\",\n      \"accessibility\"\n    ]"}) {
    EXPECT_NE(std::string::npos, r.output.find(want)) << want << "\n" << r.output;
  }
  // The same file again through the plain text form, which words method, key length and revision
  // in one phrase.
  r = RunShell(Quote(OSTREL_TOOL_PATH) + " info --password u " + Quote(out));
  EXPECT_NE(std::string::npos, r.output.find("AESV3, 256-bit key, revision 6")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("allows:     print, accessibility")) << r.output;
}

// Needs only qpdf, so it checks for that alone and still runs where poppler or pikepdf is absent.
TEST(AESTool, PasswordFilesAndOptionsThatDoNotFit) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  Bench t;
  const std::string src = t.Path("source.pdf"), out = t.Path("aes.pdf");
  std::ofstream(src, std::ios::binary) << SourceFile();
  // One file ends in CRLF and the other has a second line. The passwords qpdf must accept below
  // show that just the first line counts, without its line ending.
  std::ofstream(t.Path("user.txt")) << "from file\r\n";
  std::ofstream(t.Path("owner.txt")) << "owner from file\nsecond line\n";
  std::ofstream(t.Path("long.txt")) << std::string(5000, 'x');
  ASSERT_EQ(0, t.Tool("rewrite --encrypt-aes 256 --user-password-file " +
                      Quote(t.Path("user.txt")) + " --owner-password-file " +
                      Quote(t.Path("owner.txt")) + " " + Quote(src) + " " + Quote(out)));
  EXPECT_EQ(0, Status("qpdf --check --password='from file' " + Quote(out)));
  EXPECT_EQ(0, Status("qpdf --check --password='owner from file' " + Quote(out)));
  // All the refused calls name the same output file, so one that wrongly wrote it would be caught
  // by the existence check.
  const std::string io = Quote(src) + " " + Quote(t.Path("no.pdf"));
  // Nine argument lists: a bad key size, a missing password, an unknown permission, permissions or
  // a password file without encryption, two conflicting modes, and password files that are too
  // long or missing.
  for (const std::string& args : {
           "--encrypt-aes 192 --user-password u " + io,
           "--encrypt-aes 128 " + io,
           "--encrypt-aes 128 --user-password u --permissions print,fly " + io,
           "--permissions print " + io,
           "--user-password-file " + Quote(t.Path("user.txt")) + " " + io,
           "--encrypt-aes 128 --encrypt-rc4 128 --user-password u " + io,
           "--encrypt-aes 128 --decrypt --user-password u " + io,
           "--encrypt-aes 128 --user-password-file " + Quote(t.Path("long.txt")) + " " + io,
           "--encrypt-aes 128 --user-password-file " + Quote(t.Path("missing.txt")) + " " + io,
       }) {
    SCOPED_TRACE(args);
    // Status 2 marks unusable arguments, as distinct from the 3 that the tool returns when a
    // password does not open the file.
    EXPECT_EQ(2, t.Tool("rewrite " + args));
    EXPECT_FALSE(fs::exists(t.Path("no.pdf")));
  }
}

// Every page of every readable corpus file through the content parser,
// checked against an independent tokenizer (pikepdf's content-stream
// parser): the same operators in the same order (an inline image counts as
// one BI group), the handlers called for each in turn, and parsing either
// reaching the end of the content or stopping where the other tokenizer
// finds the content malformed too.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/dpdf_content_parser.h"
#include "content/pdf_content_operators.h"
#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "objects/value_helpers.h"
#include "platform/runtime/d_file_stream.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "platform/runtime/test_corpus.h"
#include "reader/doc_parser.h"
#include "reader/syntax_parser.h"
#include "streams/dpdf_stream.h"

namespace {

using ostrel_test::CorpusDir;
using ostrel_test::HaveManifest;
using ostrel_test::ManifestRow;
using ostrel_test::Quote;
using ostrel_test::ReadManifest;
using ostrel_test::RunShell;

// Prints, per page, "<index>\t<operators>" or "<index>\tERROR".
const char* kOracle = R"PY(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1], password=sys.argv[2])
for i, page in enumerate(pdf.pages):
    try:
        ops = []
        for item in pikepdf.parse_content_stream(page):
            ops.append('BI' if isinstance(item, pikepdf.ContentStreamInlineImage) else str(item.operator))
        print('%d\t%s' % (i, ' '.join(ops)))
    except Exception:
        print('%d\tERROR' % i)
)PY";

// Page index -> the oracle's line; empty when the oracle could not run.
std::map<int, std::string> Oracle(const std::string& file, const std::string& password) {
  // A run that fails, or whose error text went to the discarded stderr, prints no page lines and
  // so leaves the map empty, which the test takes as a file the oracle cannot open. Path and
  // password go through Quote because both end up in a shell command.
  std::map<int, std::string> pages;
  std::string cmd = "/usr/bin/python3 -c " + Quote(kOracle) + " " + Quote(file) + " " +
                    Quote(password) + " 2>/dev/null";
  std::istringstream in(RunShell(cmd).output);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first tab, and atoi stops there by itself: "3\tq Q" gives pages[3] = "q Q". A
    // page without operators still gets an entry, with an empty text, so it differs from a page
    // that was never reported.
    size_t tab = line.find('\t');
    if (tab != std::string::npos) pages[std::atoi(line.c_str())] = line.substr(tab + 1);
  }
  return pages;
}

// The decoded streams of the page's /Contents, each followed by a newline.
bool PageContent(DPDFObject* page, DSizedMemoryBlock& out) {
  DPDFDictionary* d = page ? page->GetDict() : nullptr;
  DPDFVariant* c = d ? d->Get("Contents") : nullptr;
  // A page without /Contents is a valid empty page, so it succeeds with nothing written instead of
  // being skipped.
  if (!c) return true;
  DResult r = 0;
  // The resolved value only tells an array from a single stream. In the single case the unresolved
  // entry c is kept, because the loop below gets the stream object from the reference itself.
  DPDFVariant* v = GetLastVariant(c, r);
  if (!v) return false;
  std::vector<DPDFVariant*> refs;
  if (v->type == vtArray) {
    for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i) refs.push_back(v->arrayValue->Get(i));
  } else {
    refs.push_back(c);
  }
  for (DPDFVariant* ref : refs) {
    DPDFObject* obj = ref ? ref->GetObjectA(1, r) : nullptr;
    // One stream that does not decode fails the whole page, even if earlier ones were already
    // written to out; the caller then drops the buffer.
    if (!obj || !obj->stream || obj->stream->Decode() < 0) return false;
    DSIO* io = nullptr;
    int64_t off = 0, len = 0;
    DPDFDocument::pdfStorage* st = nullptr;
    obj->stream->GetCurIO(io, off, len, st);
    std::string bytes((size_t)len, '\0');
    if (len && (!io || io->RandomRead(off, bytes.data(), (uint32_t)len) < 0)) return false;
    // Keeps the last token of one stream apart from the first of the next: streams ending in "q"
    // and starting with "Q" would otherwise read as one keyword "qQ".
    bytes += '\n';
    out.Write(bytes.data(), (uint32_t)bytes.size());
    obj->stream->RevertToOriginal();
  }
  return true;
}

// The operators as the parser's lexer reads them, with the offset just
// past each; an inline image is one BI.
struct Lexed {
  // ops and ends run in parallel: ends[k] is the offset just past ops[k], which lets the test
  // compare operators with the offset where Parse stopped.
  std::vector<std::string> ops;
  std::vector<int64_t> ends;
  bool clean = true;  // the lexer reached the end without a failure
};

// Reads the content in a single seating without any nesting or operand checks, whereas Parse seats
// its lexer again after each operator. Its list therefore also holds operators that Parse never
// reaches.
Lexed LexOperators(DSIO* io, int64_t end) {
  Lexed l;
  SyntaxParser lex;
  lex.contentMode = 1;
  lex.SetIO(io, 0, end);
  bool inImage = false;
  for (;;) {
    DResult r = lex.GetNextElement();
    if (r < 0) {
      l.clean =
          r == ostrel_code::kTokenError && lex.GetCurOffset() >= end;  // only white space left
      break;
    }
    int32_t k = lex.tokenKind;
    if (k == SyntaxParser::tkKeyword) {
      std::string op((const char*)lex.tokenText.data, lex.tokenText.length);
      // From BI until the image token, keywords are not recorded, so "BI /W 1 ID ... EI" yields
      // one "BI" as in the oracle's list. Its end offset is taken after the image, not after the
      // BI keyword.
      if (op == "BI") inImage = true;
      if (!inImage) {
        l.ops.push_back(op);
        l.ends.push_back(lex.GetCurOffset());
      }
    } else if (k == SyntaxParser::tkInlineImage) {
      inImage = false;
      l.ops.push_back("BI");
      l.ends.push_back(lex.GetCurOffset());
    } else if (k == SyntaxParser::tkNone || k == SyntaxParser::tkStream ||
               k == SyntaxParser::tkEndObj || k == SyntaxParser::tkArrayEnd ||
               k == SyntaxParser::tkDictEnd || k == SyntaxParser::tkRef) {
      // Parse has no branch for these kinds either and stops at them, so the content must not
      // count as cleanly read here.
      l.clean = false;
      break;
    }
  }
  return l;
}

// Records the operator codes in call order. Each handler returns 0, so when Parse stops early the
// cause lies in the parser or the content, not in this host.
class Counter : public DPDF_ContentParser {
 public:
  std::vector<uint32_t> handled;
  DResult Note(uint32_t op) {
    handled.push_back(op);
    return 0;
  }
  DResult Handle_PathPainting(uint32_t op) override { return Note(op); }
  DResult Handle_ClippingPath(uint32_t op) override { return Note(op); }
  DResult Handle_PathConstruction(uint32_t op) override { return Note(op); }
  DResult Handle_GeneralGraphicState(uint32_t op) override { return Note(op); }
  DResult Handle_BeginEndText(uint32_t op) override { return Note(op); }
  DResult Handle_TextState(uint32_t op) override { return Note(op); }
  DResult Handle_TextPositioning(uint32_t op) override { return Note(op); }
  DResult Handle_TextShowing(uint32_t op) override { return Note(op); }
  DResult Handle_Type3Font(uint32_t op) override { return Note(op); }
  DResult Handle_Color(uint32_t op, double*, uint32_t, DPDFString&) override { return Note(op); }
  DResult Handle_Shading(uint32_t op, DPDFString&) override { return Note(op); }
  DResult Handle_Do(uint32_t op, DPDFString&) override { return Note(op); }
  DResult Handle_MarkedContent(uint32_t op) override { return Note(op); }
  DResult Handle_Compatibility(uint32_t op) override { return Note(op); }
};

// False for operators that reach no handler: q, Q and cm are carried out by the parser itself, BI,
// ID and EI only discard operands, and an unknown operator stops parsing.
bool HasHandler(uint32_t op) {
  switch (op) {
    case pdfop_Unknown:
    case pdfop_q:
    case pdfop_Q:
    case pdfop_cm:
    case pdfop_BI:
    case pdfop_ID:
    case pdfop_EI:
      return false;
    default:
      return true;
  }
}

// One space between operators and none at the ends, the same form as the oracle's join, so both
// lists can be compared as plain strings.
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// Compares three readings of each page: the bare lexer against the oracle for the operator list,
// and the handler calls against the codes of that same lexer list. Files or pages that cannot be
// read by either side are left out of the comparison.
TEST(CorpusContent, EveryPageParsesLikeAnIndependentTokenizer) {
  const std::string dir = CorpusDir();
  if (!HaveManifest(dir)) GTEST_SKIP() << "no corpus at " << dir;
  if (std::system("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null") != 0)
    GTEST_SKIP() << "pikepdf is not installed for /usr/bin/python3";
  int files = 0, pages = 0, toEnd = 0, stoppedMalformed = 0, skipped = 0;
  uint64_t operators = 0;
  for (const ManifestRow& row : ReadManifest(dir)) {
    const std::string path = dir + "/" + row["file"];
    DFileStream io;
    // Declared after io and before parser, so destruction runs parser, document, file: the parser
    // was given pointers to both others.
    DPDFDocument doc;
    DocParser parser;
    if (io.OpenRead(path.c_str()) < 0) continue;
    DResult r = parser.ParseDocument(&io, &doc, 0);
    // The owner password serves only when the row has no user password. An encrypted file makes
    // ParseDocument return kDocumentEncrypted; once CheckPassword accepts the password, ParseDoc
    // reads the document and replaces r.
    std::string password = row["password"].empty() ? row["owner_password"] : row["password"];
    if (r == ostrel_code::kDocumentEncrypted && !password.empty() &&
        parser.CheckPassword((const uint8_t*)password.data(), (uint32_t)password.size()) >= 0)
      r = parser.ParseDoc();
    if (r < 0) continue;  // not readable: the reader's tests cover it
    int32_t count = doc.GetPagesCount();
    if (count <= 0) continue;
    std::map<int, std::string> oracle = Oracle(path, password);
    if (oracle.empty()) continue;  // the oracle cannot open it either
    ++files;
    for (int32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(row["file"] + " page " + std::to_string(i + 1));
      DSizedMemoryBlock content;
      content.Create(0, -2);
      DPDFObject* page = doc.GetPage((uint32_t)i);
      // A page the oracle printed no line for is skipped too. That differs from "ERROR", which is
      // a verdict and is checked below.
      if (!PageContent(page, content) || !oracle.count(i)) {
        ++skipped;  // content that does not decode (AES data is kept encrypted)
        continue;
      }
      ++pages;
      const int64_t end = content.dataEnd;
      Lexed lexed = LexOperators(&content, end);
      const std::string& theirs = oracle[i];
      // A fresh host for each page: objectState, saved states and the recorded codes would
      // otherwise carry over from the page before.
      Counter host;
      ASSERT_EQ(host.Init(&doc, nullptr), 0);
      host.SetIO(&content, 0, end);
      ASSERT_EQ(host.Parse(0), 0);
      // Operators the parser dispatched: those ending at or before start.
      size_t done = 0;
      while (done < lexed.ops.size() && lexed.ends[done] <= host.start) ++done;
      operators += done;
      std::vector<uint32_t> expected;
      // Only operators up to the stopping point can have been handled. For "q 0 g Q" read to the
      // end, done is 3 but expected holds just the code of g.
      for (size_t k = 0; k < done; ++k) {
        uint32_t op = PdfContentOperator2OpCode((const uint8_t*)lexed.ops[k].data(),
                                                (uint32_t)lexed.ops[k].size());
        if (HasHandler(op)) expected.push_back(op);
      }
      // Both parts are needed: the lexer may fail after the last operator, and Parse may stop at
      // an operator although the lexer reads on without trouble.
      bool reachedEnd = done == lexed.ops.size() && lexed.clean;
      if (theirs == "ERROR") {
        // Malformed for them too: we must not have read it all cleanly.
        EXPECT_FALSE(reachedEnd && host.start >= end) << "the oracle found this page malformed";
        ++stoppedMalformed;
        continue;
      }
      // Uses the full lexed list, not just the first done entries, so a tokenizing difference and
      // an early stop of Parse show up as separate failures.
      EXPECT_EQ(Join(lexed.ops), theirs);
      EXPECT_TRUE(reachedEnd) << "parsing stopped after operator " << done << " ("
                              << (done ? lexed.ops[done - 1] : "") << ") at offset " << host.start
                              << " of " << end;
      // Handler calls are compared only for complete pages. An operator that stops Parse already
      // ends at or before host.start and so counts in done, though its handler may not have run.
      if (reachedEnd) {
        ++toEnd;
        EXPECT_EQ(host.handled, expected);
      }
    }
  }
  std::printf(
      "content corpus: %d files, %d pages (%d to the end, %d malformed for both), %d pages "
      "skipped, "
      "%llu operators\n",
      files, pages, toEnd, stoppedMalformed, skipped, (unsigned long long)operators);
  // Guards against a run in which each file or page was skipped and nothing was compared.
  EXPECT_GT(pages, 0);
}

}  // namespace

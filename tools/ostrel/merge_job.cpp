/*
 * Carries out merge and split by copying pages from opened PdfSessions into a DHlpPageAssembly,
 * which WriteAssembly then writes to disk. RunMerge fills one assembly from its inputs in turn and
 * writes once at the end; RunSplit keeps one input open and fills and writes a fresh assembly for
 * each part. Page numbers count from 1 in the range text and become zero-based in ParsePageRange,
 * before they reach AppendPages. Both runs return an exit status and put their messages on s.err.
 */
#include "tools/ostrel/merge_job.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "helpers/dhlp_page_assembly.h"
#include "tools/ostrel/output_file.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/tool_output.h"
#include "tools/ostrel/progress_bar.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"

namespace ostrel_tool {

namespace {

// One page number: digits from 1, or z / -1 for the last page.
bool ParsePageNumber(const std::string& t, uint32_t pageCount, uint32_t& page, std::string& why) {
  // Refusing z on an empty document keeps a rule the callers rely on: a page returned with true is
  // at least 1, so p - 1 cannot wrap.
  if (t == "z" || t == "-1") {
    if (pageCount == 0) {
      why = "the document has no pages";
      return false;
    }
    page = pageCount;
    return true;
  }
  // Ten digits are enough for the largest uint32_t, 4294967295, and keep strtoull far from
  // overflow. The digit check also turns away signs and spaces, which strtoull would accept.
  if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos) {
    why = "'" + t + "' is not a page number";
    return false;
  }
  unsigned long long n = std::strtoull(t.c_str(), nullptr, 10);
  if (n < 1 || n > pageCount) {
    why = "page " + t + " is not in 1-" + std::to_string(pageCount);
    return false;
  }
  page = (uint32_t)n;
  return true;
}

// Looks at the characters only: "3-,,z" passes here and is refused later by ParsePageRange.
bool IsRangeText(const std::string& t) {
  return !t.empty() && t.find_first_not_of("0123456789z,-") == std::string::npos;
}

// True for anything stat can reach, directories included; a stat that fails for any reason counts
// as no file.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The result is an exit status that both runs hand back to their caller; RunSplit stops at the
// first one that is not 0.
int WriteAssembly(DHlpPageAssembly& a, const std::string& out, const std::string& source,
                  bool objectStreams, Streams s) {
  if (objectStreams) {
    PDFWriter15 w;
    return WriteDocumentFile(w, a.doc, out, source, s);
  }
  PDFWriter14 w;
  return WriteDocumentFile(w, a.doc, out, source, s);
}

}  // namespace

// Items are expanded as they are read, so after a false return pages may still hold those before
// the bad one.
bool ParsePageRange(const std::string& text, uint32_t pageCount, std::vector<uint32_t>& pages,
                    std::string& why) {
  pages.clear();
  if (text.empty()) {
    why = "the page range is empty";
    return false;
  }
  size_t from = 0;
  while (from <= text.size()) {
    size_t comma = text.find(',', from);
    std::string item =
        text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // One past the end stops the loop. A trailing comma leaves from equal to text.size() instead,
    // so "1," yields one more, empty item, which ParsePageNumber refuses.
    from = comma == std::string::npos ? text.size() + 1 : comma + 1;
    // The dash between two numbers: not a leading one (-1) and not the one of "--1".
    size_t dash = item.find('-', 1);
    uint32_t first = 0, last = 0;
    if (item == "-1" || dash == std::string::npos) {
      if (!ParsePageNumber(item, pageCount, first, why)) return false;
      last = first;
    } else {
      // "3--1" on 4 pages splits at index 1 into "3" and "-1", giving pages 3 and 4. "--1" splits
      // into "-" and "1", and the "-" is refused.
      std::string a = item.substr(0, dash), b = item.substr(dash + 1);
      if (!ParsePageNumber(a, pageCount, first, why)) return false;
      if (b.empty()) {
        last = pageCount;
      } else if (!ParsePageNumber(b, pageCount, last, why)) {
        return false;
      }
    }
    if (first <= last) {
      for (uint32_t p = first; p <= last; ++p) pages.push_back(p - 1);
    } else {
      // The unsigned countdown ends because last is at least 1: "z-1" on 3 pages pushes 2, 1, 0
      // and stops when p reaches 0.
      for (uint32_t p = first; p >= last; --p) pages.push_back(p - 1);
    }
  }
  return true;
}

void SplitInputSpec(const std::string& spec, std::string& file, std::string& range) {
  size_t colon = spec.rfind(':');
  // "c:/x.pdf" stays whole because the slash after its colon is not a range character. The disk is
  // asked last, only for text that could be a range.
  if (colon != std::string::npos && colon > 0 && IsRangeText(spec.substr(colon + 1)) &&
      !FileExists(spec)) {
    file = spec.substr(0, colon);
    range = spec.substr(colon + 1);
    return;
  }
  file = spec;
  range.clear();
}

// The pattern is expanded by hand and not given to printf, so a conversion such as %s or %n is
// refused here. Whether a pattern is accepted does not depend on n.
bool FormatPartName(const std::string& pattern, uint32_t n, std::string& name, std::string& why) {
  name.clear();
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      name += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      name += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool zero = false, left = false;
    while (j < pattern.size() && (pattern[j] == '0' || pattern[j] == '-')) {
      (pattern[j] == '0' ? zero : left) = true;
      ++j;
    }
    // Leading zeros were already taken as flags. At most three width digits are read, so a fourth
    // fails the 'd' test below and the padding stays under 1000 characters.
    size_t widthStart = j;
    while (j < pattern.size() && j - widthStart < 3 && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (j >= pattern.size() || pattern[j] != 'd') {
      why = "the pattern may hold only %d (with a width such as %03d) and %%";
      return false;
    }
    int width = j > widthStart ? std::atoi(pattern.substr(widthStart, j - widthStart).c_str()) : 0;
    std::string digits = std::to_string(n);
    // "%03d" with 7 pads with "00" to give "007". With the - flag the padding goes after the
    // digits and must be spaces, since zeros there would change the number.
    std::string pad(digits.size() < (size_t)width ? (size_t)width - digits.size() : 0,
                    zero && !left ? '0' : ' ');
    name += left ? digits + pad : pad + digits;
    ++conversions;
    // Leaves i on the 'd', which the loop's own ++i then steps over.
    i = j;
  }
  if (conversions != 1) {
    why = "the pattern needs exactly one %d for the part number";
    return false;
  }
  return true;
}

int RunMerge(const MergeOptions& o, Streams s) {
  if (o.inputs.empty()) {
    s.err << "ostrel: merge needs at least one input\n";
    return 2;
  }
  DHlpPageAssembly assembly;
  DCallback progress;
  ProgressBar bar;
  bar.Attach(progress, "merging");
  progress.Start((int64_t)o.inputs.size(), 1);
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    std::string file, range;
    SplitInputSpec(o.inputs[i], file, range);
    // One input open at a time: the copies do not refer to it.
    auto pdf = std::make_unique<PdfSession>();
    if (DResult r = pdf->Open(file, o.password); r < 0) {
      progress.Finish();
      ReportOpenError(s.err, file, *pdf, r);
      return ExitStatusFor(r);
    }
    RepairWarning warning(*pdf, file, s.err);
    int32_t count = pdf->doc.GetPagesCount();
    if (count < 0) {
      progress.Finish();
      ReportError(s.err, file, count);
      return 1;
    }
    std::vector<uint32_t> pages;
    std::string why;
    if (range.empty()) {
      for (int32_t p = 0; p < count; ++p) pages.push_back((uint32_t)p);
    } else if (!ParsePageRange(range, (uint32_t)count, pages, why)) {
      progress.Finish();
      s.err << "ostrel: " << file << ": " << why << "\n";
      return 2;
    }
    // Only the first input passes apDocumentEntries, so the order of inputs decides whose
    // document-level entries the output gets.
    uint32_t flags = i == 0 ? (uint32_t)DHlpPageAssembly::apDocumentEntries : 0;
    if (DResult r = assembly.AppendPages(pdf->doc, pages.data(), (uint32_t)pages.size(), flags);
        r < 0) {
      progress.Finish();
      ReportError(s.err, file, r);
      return 1;
    }
    progress.Tick(1);
  }
  progress.Finish();
  // Reached only once every input has been appended, so an input that fails earlier leaves the
  // output path untouched.
  return WriteAssembly(assembly, o.out, "merge", o.objectStreams, s);
}

int RunSplit(const SplitOptions& o, Streams s) {
  std::string name, why;
  if (o.pagesPerFile == 0) {
    s.err << "ostrel: --pages-per-file must be at least 1\n";
    return 2;
  }
  // A trial run with part 1 rejects a bad pattern before the input is opened, which is why the
  // result of the later call in the loop can be ignored.
  if (!FormatPartName(o.pattern, 1, name, why)) {
    s.err << "ostrel: " << o.pattern << ": " << why << "\n";
    return 2;
  }
  PdfSession pdf;
  if (DResult r = pdf.Open(o.in, o.password); r < 0) {
    ReportOpenError(s.err, o.in, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.in, s.err);
  int32_t count = pdf.doc.GetPagesCount();
  if (count < 0) {
    ReportError(s.err, o.in, count);
    return 1;
  }
  const uint32_t parts = ((uint32_t)count + o.pagesPerFile - 1) / o.pagesPerFile;
  DCallback progress;
  ProgressBar bar;
  bar.Attach(progress, "splitting");
  progress.Start(parts, 1);
  // A document without pages gives no parts, so nothing is written and the status is 0.
  for (uint32_t part = 0; part < parts; ++part) {
    std::vector<uint32_t> pages;
    // With 5 pages and 2 per file, the third part starts at p = 4 and the count check ends it
    // after that one page.
    for (uint32_t p = part * o.pagesPerFile; p < (uint32_t)count && p < (part + 1) * o.pagesPerFile;
         ++p)
      pages.push_back(p);
    FormatPartName(o.pattern, part + 1, name, why);
    // A new assembly for each part keeps earlier parts' pages out of it; each part asks for the
    // document entries again, as it is a document of its own.
    DHlpPageAssembly assembly;
    DResult r = assembly.AppendPages(pdf.doc, pages.data(), (uint32_t)pages.size(),
                                     DHlpPageAssembly::apDocumentEntries);
    if (r < 0) {
      progress.Finish();
      ReportError(s.err, o.in, r);
      return 1;
    }
    // A failed write ends the run, and parts written before it are not removed here.
    if (int status = WriteAssembly(assembly, name, o.in, false, s); status != 0) {
      progress.Finish();
      return status;
    }
    progress.Tick(1);
  }
  progress.Finish();
  return 0;
}

}  // namespace ostrel_tool

// The tool on damaged files: repair on by default with one warning line,
// `check` status "repaired" and exit status 4, --no-repair strict.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/runtime/test_corpus.h"
#include "reader/test_pdf_builder.h"
#include "tools/ostrel/tool_jobs.h"

namespace {

using nlohmann::json;
using ostrel_test::TempDir;

// A file of one page whose "xref" keyword is damaged, and its good twin.
struct Files {
  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in declaration order.
  TempDir dir{"ostrel-repair"};
  std::string damaged = dir.File("damaged.pdf");
  std::string good = dir.File("good.pdf");
  Files() {
    pdftest::PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>")
        .Stream(4, "", "0 0 m 100 100 l S");
    b.Table("/Root 1 0 R");
    std::ofstream(good, std::ios::binary) << b.text;
    // The replacement has the same length, so the byte offsets in the table and after startxref
    // stay right and only the keyword is wrong.
    std::ofstream(damaged, std::ios::binary) << pdftest::Edit(b.text, "xref\n0 ", "xrex\n0 ");
  }
};

struct JobRun {
  int status;
  std::string out, err;
};

// Runs one job with string streams in place of the terminal. The texts are copied after fn has
// returned, so a warning written by a destructor inside the job is caught too.
template <typename Options, typename Fn>
JobRun Do(Fn fn, const Options& o) {
  std::ostringstream out, err;
  int st = fn(o, ostrel_tool::Streams{out, err});
  return {st, out.str(), err.str()};
}

// Runs check over several file lists, changing one options object step by step, so each block
// inherits the settings left by the one before.
TEST(ToolRepair, CheckReportsARepairedFile) {
  Files f;
  ASSERT_TRUE(f.dir.ok());
  ostrel_tool::CheckOptions o;
  o.files = {f.damaged};
  JobRun r = Do(ostrel_tool::RunCheck, o);
  EXPECT_EQ(4, r.status);
  // The four are the objects built in Files; slot 0 of the table is not counted.
  EXPECT_NE(std::string::npos, r.out.find(": repaired, 4 objects")) << r.out;
  EXPECT_EQ("ostrel: " + f.damaged +
                ": repaired: cross-reference data rebuilt by scanning, 0 objects unreadable\n",
            r.err);

  o.json = true;
  r = Do(ostrel_tool::RunCheck, o);
  EXPECT_EQ(4, r.status);
  json j = json::parse(r.out);
  // The JSON output is an array with one entry per file, even for a single file.
  EXPECT_EQ("repaired", j[0]["status"]);

  // A good file beside it: still 4; a broken one outweighs both.
  o.json = false;
  o.files = {f.good, f.damaged};
  EXPECT_EQ(4, Do(ostrel_tool::RunCheck, o).status);
  o.files = {f.good};
  r = Do(ostrel_tool::RunCheck, o);
  EXPECT_EQ(0, r.status);
  // A file read without repairs has an empty repair note, so nothing is written to err.
  EXPECT_EQ("", r.err);
  // The missing file gives status 1, which outweighs the 4 of the repaired one.
  o.files = {f.damaged, f.dir.File("missing.pdf")};
  EXPECT_EQ(1, Do(ostrel_tool::RunCheck, o).status);

  o.files = {f.damaged};
  // With repair off the damaged keyword makes Open fail, so the status is 1 rather than 4.
  o.noRepair = true;
  r = Do(ostrel_tool::RunCheck, o);
  EXPECT_EQ(1, r.status);
  // A file check cannot open is listed on its line, once.
  EXPECT_NE(std::string::npos, r.out.find("0x820F27B1")) << r.out;
}

// Unlike check, these commands end with status 0 on a repaired file, and the warning on err is the
// only sign of the repair.
TEST(ToolRepair, OtherCommandsWarnAndSucceed) {
  Files f;
  ASSERT_TRUE(f.dir.ok());
  const std::string warning =
      "ostrel: " + f.damaged +
      ": repaired: cross-reference data rebuilt by scanning, 0 objects unreadable\n";
  ostrel_tool::InfoOptions info;
  info.file = f.damaged;
  JobRun r = Do(ostrel_tool::RunInfo, info);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("pages:      1"));
  EXPECT_EQ(warning, r.err);
  // Same damaged file, now strict: the open fails and info returns 1.
  info.noRepair = true;
  EXPECT_EQ(1, Do(ostrel_tool::RunInfo, info).status);

  ostrel_tool::RewriteOptions rw;
  rw.in = f.damaged;
  rw.out = f.dir.File("out.pdf");
  r = Do(ostrel_tool::RunRewrite, rw);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(warning, r.err);
  info.file = rw.out;
  // Reading the output strictly proves that the rewrite wrote sound cross-reference data; with
  // repair on, a damaged output could still pass.
  info.noRepair = true;
  r = Do(ostrel_tool::RunInfo, info);
  EXPECT_EQ(0, r.status) << "the rewritten file needs no repair";

  ostrel_tool::ShowOptions show;
  show.file = f.damaged;
  show.object = "3";
  // The strict run comes first, then the same request with repair on, so the switch alone accounts
  // for the different status.
  show.noRepair = true;
  EXPECT_EQ(1, Do(ostrel_tool::RunShow, show).status);
  show.noRepair = false;
  r = Do(ostrel_tool::RunShow, show);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(warning, r.err);
}

}  // namespace

// `ostrel content` driven through RunContent on files the tests assemble:
// operators with operands, level and matrix after q/Q/cm, streams of
// /Contents joined, inline images, and the error report.
#include "tools/ostrel/content_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "reader/test_pdf_builder.h"

namespace {

using nlohmann::json;

// A one-page file whose /Contents is the given value; streams are objects
// 4 onwards, uncompressed.
std::string PagePdf(const std::vector<std::string>& streams, bool asArray) {
  // Object numbers are fixed: 1 is the catalog, 2 the page tree, 3 the page, and stream i is
  // object 4 + i, so the references built here match the streams added below.
  pdftest::PdfBuilder b;
  std::string contents;
  // Two streams give "4 0 R 5 0 R ". Without the brackets that would be two values after one key,
  // so asArray may be false only when there is a single stream.
  for (size_t i = 0; i < streams.size(); ++i) contents += std::to_string(4 + i) + " 0 R ";
  if (asArray) contents = "[" + contents + "]";
  b.Obj(1, "<</Type /Catalog /Pages 2 0 R>>");
  b.Obj(2, "<</Type /Pages /Kids [3 0 R] /Count 1 /Resources <<>>>>");
  b.Obj(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents " + contents + ">>");
  for (size_t i = 0; i < streams.size(); ++i) b.Stream(4 + (uint32_t)i, "", streams[i]);
  b.Table("/Root 1 0 R");
  return b.text;
}

// Each run writes its file to the same path and TearDown removes it. The process id in the name
// keeps test processes running at the same time from overwriting each other's file.
class ContentJob : public ::testing::Test {
 protected:
  std::string path;
  void SetUp() override {
    path = (std::filesystem::temp_directory_path() /
            ("ostrel-content-" + std::to_string(getpid()) + ".pdf"))
               .string();
  }
  void TearDown() override { std::remove(path.c_str()); }

  // Writes pdf to path, runs the job on it and replaces out and err with what this run printed, so
  // a test can call it repeatedly with the same strings. The return value is the job's exit
  // status.
  int Run(const std::string& pdf, bool asJson, std::string& out, std::string& err,
          uint32_t page = 1) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before RunContent opens it.
    std::ofstream(path, std::ios::binary) << pdf;
    std::ostringstream o, e;
    ostrel_tool::ContentOptions opt;
    opt.file = path;
    opt.page = page;
    opt.json = asJson;
    int st = ostrel_tool::RunContent(opt, {o, e});
    out = o.str();
    err = e.str();
    return st;
  }
  // Drops the error text and parses the output. Output that is not JSON makes parse throw, which
  // fails the test.
  json Json(const std::string& pdf, int& status) {
    std::string out, err;
    status = Run(pdf, true, out, err);
    return json::parse(out);
  }
};

TEST_F(ContentJob, ListsOperatorsWithLevelAndMatrix) {
  int st = 0;
  json j = Json(PagePdf({"q 2 0 0 2 10 20 cm /F1 12 Tf BT (Hi) Tj ET 0 0 1 rg Q"}, false), st);
  ASSERT_EQ(st, 0);
  EXPECT_TRUE(j["error"].is_null());
  std::vector<std::string> names;
  for (auto& e : j["operators"]) names.push_back(e["operator"]);
  EXPECT_EQ(names, (std::vector<std::string>{"q", "cm", "Tf", "BT", "Tj", "ET", "rg", "Q"}));
  const json& ops = j["operators"];
  EXPECT_EQ(ops[0]["level"], 1);
  // The matrix before cm is the identity, so the result equals the operands. Matrix entries are
  // JSON numbers, while operands are strings holding their text in the content.
  EXPECT_EQ(ops[1]["ctm"], json({2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(ops[1]["operands"], json({"2", "0", "0", "2", "10", "20"}));
  EXPECT_EQ(ops[2]["operands"], json({"/F1", "12"}));
  EXPECT_EQ(ops[4]["operands"], json({"(Hi)"}));
  // Q brings back both the level and the matrix saved by q, so the scaling by 2 is gone.
  EXPECT_EQ(ops[7]["level"], 0);
  EXPECT_EQ(ops[7]["ctm"], json({1, 0, 0, 1, 0, 0}));
  // The offset is that of the operator, not of its first operand: "q 2 0 0 2 10 20 " takes 16
  // bytes, so cm starts at 16.
  EXPECT_EQ(ops[1]["offset"], 16);
}

TEST_F(ContentJob, StreamsOfContentsAreOneContent) {
  // A path begun in one stream ends in the next, and an operand may be
  // split from its operator by the stream boundary.
  for (bool asArray : {true}) {
    int st = 0;
    json j = Json(PagePdf({"q 0 0 m", "5 5 l", "S /GS1", "gs Q"}, asArray), st);
    ASSERT_EQ(st, 0) << j.dump();
    // The joined content reads "q 0 0 m", "5 5 l", "S /GS1", "gs Q", each ended by a newline.
    // Without that newline the name and its operator would run together as /GS1gs.
    EXPECT_EQ(j["streams"], 4);
    std::vector<std::string> names;
    for (auto& e : j["operators"]) names.push_back(e["operator"]);
    EXPECT_EQ(names, (std::vector<std::string>{"q", "m", "l", "S", "gs", "Q"}));
    EXPECT_EQ(j["operators"][4]["operands"], json({"/GS1"}));
  }
}

TEST_F(ContentJob, ReportsTheFailingOperator) {
  // Offsets count from 0 to the failing operator. In "0 0 m 1 1 l S 3 3 l" the last l is at 18,
  // and it fails because S has ended the path, leaving no current point. In "q Q Q" the second Q,
  // at 4, has no saved state to restore.
  const struct {
    const char* content;
    const char* op;
    int64_t offset;
    uint32_t code;
    size_t before;  // operators listed before it
  } cases[] = {
      {"0 0 m 1 1 l S 3 3 l", "l", 18, 0x820F2788u, 3},
      {"q Q Q", "Q", 4, 0xFFFFFFFFu, 2},
      {"BT 1 0 0 1 0 0 cm ET", "cm", 15, 0x820F2788u, 1},
      {"1 2 3 4 5 k", "k", 10, 0x820F2788u, 0},
      {"/F1 9 Tf xyz 1 g", "xyz", 9, 0x820F2787u, 1},
      {"1 /P1 scn 1 /X sc", "sc", 15, 0x820F2788u, 1},
      {"/P1 1 scn", "scn", 6, 0x820F2788u, 0},  // the name is not on top
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.content);
    std::string out, err;
    int st = Run(PagePdf({t.content}, false), true, out, err);
    EXPECT_EQ(st, 1);
    json j = json::parse(out);
    ASSERT_FALSE(j["error"].is_null());
    EXPECT_EQ(j["error"]["operator"], t.op);
    EXPECT_EQ(j["error"]["offset"], t.offset);
    char hex[16];
    // Codes are compared as text, with eight uppercase digits. The ten characters and the
    // terminator fit in the buffer.
    std::snprintf(hex, sizeof hex, "0x%08X", t.code);
    EXPECT_EQ(j["error"]["code"], hex);
    EXPECT_FALSE(j["error"]["message"].get<std::string>().empty());
    // Operators parsed before the error stay in the list, and the failing one appears only under
    // "error".
    EXPECT_EQ(j["operators"].size(), t.before);
    EXPECT_EQ(err, "");  // with --json the failure is in the JSON only
    std::string textOut, textErr;
    // The same content in text mode gives the same status, but the error now goes to the error
    // stream.
    EXPECT_EQ(Run(PagePdf({t.content}, false), false, textOut, textErr), 1);
    EXPECT_NE(textErr.find(std::string("operator \"") + t.op + "\" at offset " +
                           std::to_string(t.offset)),
              std::string::npos)
        << textErr;
  }
}

// Bytes that are not UTF-8 (an unknown operator's text) are escaped, one
// \udcXX per byte, and the JSON is printed whole.
TEST_F(ContentJob, BytesThatAreNotUtf8AreEscapedLosslessly) {
  std::string out, err;
  int st = Run(PagePdf({"1 g \xff\xfeop (caf\xe9) Tj"}, false), true, out, err);
  EXPECT_EQ(st, 1) << err;
  EXPECT_NE(out.find("\"operator\":\"\\udcff\\udcfeop\""), std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(out.find("\"format\": 1"), std::string::npos) << out;
}

TEST_F(ContentJob, InlineImageIsOneEntry) {
  int st = 0;
  json j = Json(PagePdf({"q BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI 0.5 g Q"}, false), st);
  ASSERT_EQ(st, 0) << j.dump();
  std::vector<std::string> names;
  for (auto& e : j["operators"]) names.push_back(e["operator"]);
  EXPECT_EQ(names, (std::vector<std::string>{"q", "BI", "ID", "g", "Q"}));
  // One space after ID separates it from the data. The data is then the two sample bytes and the
  // space before EI, 3 in all, although a 2 by 1 image of 8-bit gray needs only 2.
  EXPECT_EQ(j["operators"][2]["bytes"], 3);  // the space before EI is data
  // The four key and value pairs count as eight operands. They are listed with ID, and EI gets no
  // entry of its own.
  EXPECT_EQ(j["operators"][2]["operands"].size(), 8u);
  EXPECT_EQ(j["operators"][3]["operands"], json({"0.5"}));
}

TEST_F(ContentJob, TextOutputAndBadPage) {
  std::string out, err;
  ASSERT_EQ(Run(PagePdf({"1 0 0 1 5 6 cm"}, false), false, out, err), 0);
  // The first number is the operator's offset, 12, followed by the operands, the operator, and the
  // state after it. The level is 0 because no q came before.
  EXPECT_EQ(out, "12 1 0 0 1 5 6 cm  level 0 ctm [1 0 0 1 5 6]\n");
  // A page that the file does not have gives status 2, which sets it apart from the 1 of a content
  // error.
  EXPECT_EQ(Run(PagePdf({"q"}, false), false, out, err, 2), 2);
  EXPECT_NE(err.find("no page 2"), std::string::npos);
}

}  // namespace

// Writes the fuzz seeds of the whole-reader target (fuzz/inputs/fuzz_reader)
// when OSTREL_WRITE_FUZZ_SEEDS names a folder: small files of each layout
// the reader knows, made by the same builder as the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "reader/test_pdf_builder.h"

namespace {

using pdftest::PdfBuilder;
using pdftest::Rc4Handler;

PdfBuilder Pages(PdfBuilder b = PdfBuilder()) {
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Version /1.5 >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  return b;
}

std::vector<std::pair<std::string, std::string>> Seeds() {
  std::vector<std::pair<std::string, std::string>> out;
  {
    PdfBuilder b = Pages();
    b.Stream(4, "/Filter [/AHx /A85]", "7E3E>").Obj(5, "<< /Title (x\\051) /N #41 >>");
    b.Table("/Root 1 0 R /Info 5 0 R");
    out.emplace_back("classic", b.text);
    b.Obj(5, "(new)").Free(4);
    b.Table("/Root 1 0 R");
    out.emplace_back("incremental", b.text);
  }
  {
    PdfBuilder b = Pages();
    b.ObjStm(10, {{4, "<< /Length 6 0 R >>"}, {5, "[1 2.5 (s) /n null true]"}});
    b.Stream(6, "/Length 7 0 R /Filter /RL",
             "\x02"
             "abc\x80")
        .Obj(7, "5");
    b.XrefStream(11, "/Root 1 0 R");
    out.emplace_back("xref-stream-objstm", b.text);
  }
  {
    Rc4Handler h("", "owner", 3, 16, -4);
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /T " + Rc4Handler::Hex(h.Crypt(1, 0, "title")) + " >>")
        .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .Stream(3, "", h.Crypt(3, 0, "BT ET"))
        .Obj(5, h.Dict());
    b.Table("/Root 1 0 R /Encrypt 5 0 R" + h.IdEntry());
    out.emplace_back("rc4", b.text);
  }
  {
    Rc4Handler h("", "owner", 4, 16, -4);
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .Stream(3, "/Filter [/Crypt] /DecodeParms [<< /Name /Identity >>]", "plain")
        .Stream(4, "", h.Crypt(4, 0, "BT ET"))
        .Obj(5, h.Dict(" /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF /StrF /StdCF"));
    b.Table("/Root 1 0 R /Encrypt 5 0 R" + h.IdEntry());
    out.emplace_back("crypt-filters", b.text);
  }
  // Shapes of files from the wild that the reader takes as peers do.
  out.emplace_back("hybrid-own-size", pdftest::Hybrid(Pages(), "/Size 7 /Prev null"));
  {
    PdfBuilder b = Pages();
    // Padding after "stream", wrong and missing lengths, a missing endobj,
    // references to a free and to a missing object, null entries.
    b.Stream(4, "/Length 3", "BT /F1 12 Tf ET", 0, "  \r\n")
        .Obj(5, "<< /Length 99 /Filter null /DecodeParms null >>\nstream\t\nabc\nendstream")
        .Obj(6, "<< /A 7 0 R /B 99 0 R /C [8 0 R 0 0 R] >>")
        .Obj(8, "<< /Length null >>\nstream\nxyz\nendstream")
        .Free(7)
        .Obj(9, "(offset 0)");
    b.Table("/Root 1 0 R /Info null");
    char nine[16];
    std::snprintf(nine, sizeof nine, "%010lld", (long long)b.Offset(9));
    std::string text = pdftest::Edit(b.text, std::string(nine) + " 00000 n", "0000000000 00000 n");
    // Object 6 without its endobj (blanked, so that no offset moves).
    out.emplace_back("wild-lengths-and-references",
                     pdftest::Edit(text, "0 R] >>\nendobj\n", "0 R] >>\n      \n"));
  }
  return out;
}

TEST(FuzzSeeds, WrittenWhenAsked) {
  const char* dir = std::getenv("OSTREL_WRITE_FUZZ_SEEDS");
  if (!dir || !*dir) GTEST_SKIP() << "set OSTREL_WRITE_FUZZ_SEEDS to a folder to write the seeds";
  for (const auto& [name, text] : Seeds()) {
    std::string path = std::string(dir) + "/seed-" + name + ".pdf";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

}  // namespace

// Writes the small PDF that the guide's programs run on, as PDF text with
// its own cross-reference table, so that the file does not depend on the
// library's writer:
//
//   guide_fixture OUT.pdf
//
// A two-level page tree whose root carries /MediaBox, /Resources and
// /Rotate for the pages to inherit; page 1's content under
// [/ASCIIHexDecode /FlateDecode]; an Indexed image; a Separation colour
// space with an exponential tint transform; a shading with a calculator
// function; an /Info dictionary and an /ID.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace {

// A zlib stream of one stored block: real Flate data, made without zlib.
std::string ZlibStored(const std::string& data) {
  std::string z = "\x78\x01";
  const uint16_t n = (uint16_t)data.size();
  z += '\x01';  // the last block, stored
  z += (char)(n & 0xFF);
  z += (char)(n >> 8);
  z += (char)(~n & 0xFF);
  z += (char)((uint16_t)~n >> 8);
  z += data;
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  for (int shift = 24; shift >= 0; shift -= 8) z += (char)((adler >> shift) & 0xFF);
  return z;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : bytes) h += {digits[c >> 4], digits[c & 15]};
  return h + ">";
}

class PdfText {
 public:
  void Obj(uint32_t n, const std::string& body) {
    offsets_[n] = text_.size();
    text_ += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  void Stream(uint32_t n, const std::string& dict, const std::string& data) {
    Obj(n, "<<" + dict + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
               "\nendstream");
  }
  // Objects must be numbered 1..n without gaps.
  std::string Finish(const std::string& trailer) {
    const size_t xref = text_.size();
    text_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto& [n, at] : offsets_) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
      text_ += line;
    }
    text_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " " + trailer +
             " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return text_;
  }

 private:
  std::string text_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::map<uint32_t, size_t> offsets_;
};

std::string GuideSample() {
  PdfText pdf;
  pdf.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 2 /MediaBox [0 0 612 792] /Rotate 90"
             " /Resources 6 0 R >>");
  pdf.Obj(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>");
  pdf.Obj(4, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R >>");
  pdf.Obj(5, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 300] /Rotate 0"
             " /Contents 8 0 R >>");
  pdf.Obj(6, "<< /Font << /F1 9 0 R >> /XObject << /Im1 10 0 R >>"
             " /ColorSpace << /CS1 11 0 R >> /Shading << /Sh1 12 0 R >> >>");
  const std::string page1 =
      "q 1 0 0 1 72 72 cm BT /F1 24 Tf 0 0 Td (Hello, guide) Tj ET Q\n"
      "q 200 0 0 100 72 500 cm /Im1 Do Q\n"
      "/CS1 cs 0.5 sc 72 300 100 50 re f\n";
  pdf.Stream(7, "/Filter [/ASCIIHexDecode /FlateDecode]", Hex(ZlibStored(page1)));
  pdf.Stream(8, "", "0 0 1 rg 10 10 100 100 re f");
  pdf.Obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Four colours, two rows of four pixels: each colour, then the reverse.
  pdf.Stream(10, "/Type /XObject /Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8"
                 " /ColorSpace [/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFFFF>]",
             std::string("\x00\x01\x02\x03\x03\x02\x01\x00", 8));
  pdf.Obj(11, "[/Separation /Spot /DeviceCMYK 13 0 R]");
  pdf.Obj(12, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0]"
              " /Function 14 0 R >>");
  pdf.Obj(13, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>");
  pdf.Stream(14, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ dup 1 exch sub 0 }");
  pdf.Obj(15, "<< /Title (Guide sample) /Producer (guide_fixture) >>");
  return pdf.Finish("/Root 1 0 R /Info 15 0 R"
                    " /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: guide_fixture OUT.pdf\n");
    return 2;
  }
  const std::string pdf = GuideSample();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(pdf.data(), 1, pdf.size(), f) != pdf.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "guide_fixture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

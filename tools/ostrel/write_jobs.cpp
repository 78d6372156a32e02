// The commands that serialise: show (one object in PDF syntax, or its
// stream data) and rewrite (a whole document through one of the writers).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/codec/pdf_security.h"
#include "streams/dpdf_stream.h"
#include "tools/ostrel/output_file.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/progress_bar.h"
#include "tools/ostrel/tool_jobs.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"

namespace ostrel_tool {

namespace {

void ReportError(Streams s, const std::string& file, DResult code) {
  s.err << "ostrel: " << file << ": " << DescribeCode(code) << "\n";
}

// Writes references with the objects' own numbers: every object's mark is
// preset to its number and the writer is told to keep numbers as they are.
class ShowWriter : public PDFWriter14 {
 public:
  DResult AllocID(int32_t& /*number*/) override { return 0; }
};

DResult CopyOut(DSIO* io, int64_t offset, int64_t length, std::ostream& out) {
  while (length > 0) {
    uint32_t piece = (uint32_t)std::min<int64_t>(length, 1 << 20);
    int64_t st = 0;
    const uint8_t* p = io->GetReadBuffer(dsioFromStart, offset, piece, &st);
    if (!p) return DSIOStatus(st) ? DSIOStatus(st) : ostrel_code::kMissingItem;
    out.write((const char*)p, piece);
    offset += piece;
    length -= piece;
  }
  out.flush();
  return 0;
}

}  // namespace

int RunShow(const ShowOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password); r < 0) {
    ReportError(s, o.file, r);
    return ExitStatusFor(r);
  }
  DPDFObject* obj = nullptr;
  DResult r = pdf.doc.GetObjectByIndex(obj, o.object, 1);
  if (r < 0 || !obj) {
    ReportError(s, o.file, r < 0 ? r : ostrel_code::kInvalidObjectNumber);
    return 1;
  }
  if (o.raw || o.decoded) {
    if (!obj->stream) {
      s.err << "ostrel: " << o.file << ": object " << o.object << " has no stream data\n";
      return 1;
    }
    if (o.decoded && (r = obj->stream->Decode()) < 0) {
      ReportError(s, o.file, r);
      return 1;
    }
    DSIO* io = nullptr;
    int64_t offset = 0, length = 0;
    DPDFDocument::pdfStorage* st = nullptr;
    obj->stream->GetCurIO(io, offset, length, st);
    if (io && (r = CopyOut(io, offset, length, s.out)) < 0) {
      ReportError(s, o.file, r);
      return 1;
    }
    return 0;
  }
  for (DPDFObject* each : pdf.doc.objects)
    if (each) each->mark = (int32_t)each->number;
  ShowWriter w;
  DSizedMemoryBlock text;
  text.Create(0, -2);
  w.doc = &pdf.doc;
  w.io = &text;
  r = w.WriteVariant(&obj->value);
  for (DPDFObject* each : pdf.doc.objects)
    if (each) each->mark = 0;
  if (r < 0) {
    ReportError(s, o.file, r);
    return 1;
  }
  s.out << o.object << " " << obj->generation << " obj\n";
  CopyOut(&text, 0, text.dataEnd, s.out);
  s.out << "\n" << (obj->stream ? "stream ... endstream\n" : "") << "endobj\n";
  return 0;
}

namespace {

bool IsGeneralFilter(FilterType t) {
  return t == ftASCIIHex || t == ftASCII85 || t == ftLZW || t == ftFlate || t == ftRunLength ||
         t == ftCrypt;
}

// Undoes the leading filters that give plain bytes back; image codecs stay,
// since their decoded form would change what the image dictionary means.
DResult DecodeGeneralFilters(DPDFDocument& doc) {
  for (uint32_t n = 1; n < doc.objects.GetCount(); ++n) {
    DPDFObject* obj = nullptr;
    if (!doc.objects[n]) continue;
    if (DResult r = doc.GetObjectByIndex(obj, n, 1); r < 0) return r;
    if (!obj || !obj->stream) continue;
    DPDFStream* st = obj->stream;
    uint32_t general = 0;
    while (general < st->workingChain.GetCount() && IsGeneralFilter(st->workingChain[general].type))
      ++general;
    if (general == 0 && st->state != DPDFStream::dsEncrypted) continue;
    DResult r = general == st->workingChain.GetCount() ? st->Decode() : st->Decode_N(general);
    if (r < 0) return r;
  }
  return 0;
}

DResult RandomBytes(uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ostrel_code::kRtIOError;
    }
    out += got;
    n -= (size_t)got;
  }
  return 0;
}

// A new RC4 handler for user and owner passwords; the file key comes from
// checking the user password against the entries just made.
DResult MakeRc4Handler(Encrypt& e, int bits, const std::string& user, const std::string& owner,
                       const uint8_t fileID[16]) {
  const int32_t R = bits == 40 ? 2 : 3;
  const uint32_t keyLength = (uint32_t)bits / 8;
  uint8_t O[32], U[32];
  const int32_t P = -4;  // every permission
  DResult r = PDF_ComputeOEntry((const uint8_t*)owner.data(), (uint32_t)owner.size(),
                                (const uint8_t*)user.data(), (uint32_t)user.size(), R, keyLength, O);
  if (r < 0) return r;
  r = PDF_ComputeUEntry((const uint8_t*)user.data(), (uint32_t)user.size(), O, 32, P, fileID, 16, R,
                        keyLength, 1, U, nullptr);
  if (r < 0) return r;
  e.CleanUp();
  if ((r = e.Filter.Set((const uint8_t*)"Standard", 8)) < 0) return r;
  e.V = bits == 40 ? 1 : 2;
  e.R = R;
  e.Length = bits;
  e.P = P;
  e.EncryptMetadata = 1;
  if ((r = e.O.Set(O, 32)) < 0 || (r = e.U.Set(U, 32)) < 0) return r;
  if ((r = e.fileID.Set(fileID, 16)) < 0) return r;
  return e.CheckPassword((const uint8_t*)user.data(), (uint32_t)user.size());
}

// OUT is written beside itself and renamed into place only when complete.
class AtomicOutput {
 public:
  ~AtomicOutput() {
    if (!tmp_.empty()) unlink(tmp_.c_str());
  }
  DResult Open(const std::string& out, std::string& why) {
    tmp_ = out + ".ostrel-XXXXXX";
    int fd = mkstemp(tmp_.data());
    if (fd < 0) {
      why = std::strerror(errno);
      tmp_.clear();
      return ostrel_code::kRtIOError;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    if (DResult r = stream.OpenWrite(tmp_.c_str()); r < 0) {
      why = std::strerror((int)MKGetLastError());
      return r;
    }
    return 0;
  }
  DResult Commit(const std::string& out, std::string& why) {
    if (DResult r = (DResult)DSIOStatus(stream.Close()); r < 0) {
      why = std::strerror((int)MKGetLastError());
      return r;
    }
    if (rename(tmp_.c_str(), out.c_str()) != 0) {
      why = std::strerror(errno);
      return ostrel_code::kRtIOError;
    }
    tmp_.clear();
    return 0;
  }
  DFileStream stream;

 private:
  std::string tmp_;
};

}  // namespace

int RunRewrite(const RewriteOptions& o, Streams s) {
  if (o.compressStreams) {
    s.err << "ostrel: --compress-streams is not available in this version\n";
    return 2;
  }
  if (o.encryptRc4Bits && o.userPassword.empty() && o.ownerPassword.empty()) {
    s.err << "ostrel: --encrypt-rc4 needs --user-password or --owner-password\n";
    return 2;
  }
  PdfSession pdf;
  if (DResult r = pdf.Open(o.in, o.password); r < 0) {
    ReportError(s, o.in, r);
    return ExitStatusFor(r);
  }
  if (o.decodeStreams) {
    if (DResult r = DecodeGeneralFilters(pdf.doc); r < 0) {
      ReportError(s, o.in, r);
      return 1;
    }
  }

  std::unique_ptr<PDFWriter> w;
  if (o.objectStreams) {
    w = std::make_unique<PDFWriter15>();
  } else {
    w = std::make_unique<PDFWriter14>();
  }
  const Trailer& t = pdf.parser.trailer;
  if (t.id0.length == 16) {
    std::memcpy(w->fileID, t.id0.data, 16);
  } else if (DResult r = RandomBytes(w->fileID, 16); r < 0) {
    ReportError(s, o.out, r);
    return 1;
  }

  // The writer gets its own handler: the reader's keeps decrypting objects
  // that load while the document is written.
  Encrypt handler;
  if (o.encryptRc4Bits) {
    if (DResult r = RandomBytes(w->fileID, 16); r < 0) {
      ReportError(s, o.out, r);
      return 1;
    }
    const std::string& owner = o.ownerPassword.empty() ? o.userPassword : o.ownerPassword;
    if (DResult r = MakeRc4Handler(handler, o.encryptRc4Bits, o.userPassword, owner, w->fileID);
        r < 0) {
      ReportError(s, o.out, r);
      return 1;
    }
    w->encrypt = &handler;
  } else if (pdf.parser.encrypt && !o.decrypt) {
    if (t.id0.length != 16) {
      s.err << "ostrel: " << o.in
            << ": its encryption cannot be kept (the file ID is not 16 bytes); "
               "use --decrypt or --encrypt-rc4\n";
      return 1;
    }
    if (DResult r = pdf.parser.encrypt->CopyTo(handler); r < 0) {
      ReportError(s, o.in, r);
      return 1;
    }
    w->encrypt = &handler;
  }

  AtomicOutput out;
  std::string why;
  if (DResult r = out.Open(o.out, why); r < 0) {
    s.err << "ostrel: " << o.out << ": " << DescribeCode(r) << " (" << why << ")\n";
    return 1;
  }
  ProgressBar bar("writing " + o.out);
  bar.Attach(*pdf.doc.progress);
  if (DResult r = w->WriteDocument(&pdf.doc, &out.stream); r < 0) {
    ReportError(s, o.out, r);
    return 1;
  }
  if (DResult r = out.Commit(o.out, why); r < 0) {
    s.err << "ostrel: " << o.out << ": " << DescribeCode(r) << " (" << why << ")\n";
    return 1;
  }
  return 0;
}

int WriteDocumentFile(PDFWriter& w, DPDFDocument& doc, const std::string& outPath, Streams s) {
  static const uint8_t kNoID[16] = {};
  if (std::memcmp(w.fileID, kNoID, 16) == 0) {
    if (DResult r = RandomBytes(w.fileID, 16); r < 0) {
      ReportError(s, outPath, r);
      return 1;
    }
  }
  AtomicOutput out;
  std::string why;
  if (DResult r = out.Open(outPath, why); r < 0) {
    s.err << "ostrel: " << outPath << ": " << DescribeCode(r) << " (" << why << ")\n";
    return 1;
  }
  ProgressBar bar("writing " + outPath);
  bar.Attach(*doc.progress);
  if (DResult r = w.WriteDocument(&doc, &out.stream); r < 0) {
    ReportError(s, outPath, r);
    return 1;
  }
  if (DResult r = out.Commit(outPath, why); r < 0) {
    s.err << "ostrel: " << outPath << ": " << DescribeCode(r) << " (" << why << ")\n";
    return 1;
  }
  return 0;
}

}  // namespace ostrel_tool

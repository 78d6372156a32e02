// The commands that serialise: show (one object in PDF syntax, or its
// stream data) and rewrite (a whole document through one of the writers).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/codec/aes_cipher.h"
#include "platform/codec/pdf_security.h"
#include "platform/runtime/d_temp_file.h"
#include "platform/runtime/d_thread_pool.h"
#include "streams/dpdf_stream.h"
#include "tools/ostrel/compress_job.h"
#include "tools/ostrel/output_file.h"
#include "tools/ostrel/encrypt_options.h"
#include "tools/ostrel/pdf_session.h"
#include "tools/ostrel/tool_jobs.h"
#include "writer/pdf_writer14.h"
#include "writer/pdf_writer15.h"

namespace ostrel_tool {

namespace {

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
  const bool trailer = o.object == "trailer";
  uint64_t number = 0;
  std::string why;
  if (!trailer && !ParseNumberArgument(o.object, "OBJ (or \"trailer\")", INT32_MAX, number, why)) {
    ReportProblem(s.err, "show", why);
    return kExitUsage;
  }
  if (trailer && (o.raw || o.decoded)) {
    ReportProblem(s.err, "show", "the trailer has no stream data");
    return kExitUsage;
  }
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    ReportOpenError(s.err, o.file, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  DPDFObject* obj = nullptr;
  DResult r = 0;
  if (!trailer) {
    if (!pdf.InUse((uint32_t)number)) {
      ReportProblem(s.err, o.file,
                    "object " + std::to_string(number) +
                        " is free or not defined (a reference to it reads as null)");
      return kExitFailed;
    }
    r = pdf.doc.GetObjectByIndex(obj, (uint32_t)number, 1);
    if (r < 0 || !obj) {
      ReportError(s.err, o.file, r < 0 ? r : ostrel_code::kInvalidObjectNumber,
                  "object " + std::to_string(number));
      return kExitFailed;
    }
  }
  if (o.raw || o.decoded) {
    if (!obj->stream) {
      ReportProblem(s.err, o.file, "object " + std::to_string(number) + " has no stream data");
      return kExitFailed;
    }
    DSIO* io = nullptr;
    int64_t offset = 0, length = 0;
    DTempFile decoded;
    if (o.decoded) {
      // Straight into a private file, bounded, so the stream's own data
      // stays as read and a bomb stops at the limit.
      if ((r = decoded.Create(u"ost", nullptr)) >= 0)
        r = obj->stream->DecodeInto(&decoded, o.limits.perStream);
      if (r < 0) {
        ReportError(s.err, o.file, r,
                    "object " + std::to_string(number) +
                        (r == codec_code::kOutputTooLarge
                             ? ", over --max-decoded " + std::to_string(o.limits.perStream)
                             : std::string()));
        return kExitFailed;
      }
      io = &decoded;
      length = decoded.dataEnd;
    } else {
      DPDFDocument::pdfStorage* st = nullptr;
      obj->stream->GetCurIO(io, offset, length, st);
    }
    if (io && (r = CopyOut(io, offset, length, s.out)) < 0) {
      ReportError(s.err, o.file, r, "object " + std::to_string(number));
      return kExitFailed;
    }
    return kExitOk;
  }
  for (DPDFObject* each : pdf.doc.objects)
    if (each) each->mark = (int32_t)each->number;
  ShowWriter w;
  DSizedMemoryBlock text;
  text.Create(0, -2);
  w.doc = &pdf.doc;
  w.io = &text;
  r = trailer ? w.WriteDict(pdf.doc.trailer, 1) : w.WriteVariant(&obj->value);
  for (DPDFObject* each : pdf.doc.objects)
    if (each) each->mark = 0;
  if (r < 0) {
    ReportError(s.err, o.file, r, trailer ? "trailer" : "object " + std::to_string(number));
    return kExitFailed;
  }
  if (trailer) {
    s.out << "trailer\n";
  } else {
    s.out << number << " " << obj->generation << " obj\n";
  }
  CopyOut(&text, 0, text.dataEnd, s.out);
  s.out << "\n";
  if (!trailer) s.out << (obj->stream ? "stream ... endstream\n" : "") << "endobj\n";
  return kExitOk;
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

// A new RC4 handler for user and owner passwords; the file key comes from
// checking the user password against the entries just made.
DResult MakeRc4Handler(Encrypt& e, int bits, const std::string& user, const std::string& owner,
                       const uint8_t fileID[16], int32_t P) {
  const int32_t R = bits == 40 ? 2 : 3;
  const uint32_t keyLength = (uint32_t)bits / 8;
  uint8_t O[32], U[32];
  DResult r =
      PDF_ComputeOEntry((const uint8_t*)owner.data(), (uint32_t)owner.size(),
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

// The output keeps the input's encryption: a copy of its handler. The
// classic layout has no crypt filters; a V 4 handler whose strings and
// streams are both RC4 and whose metadata is encrypted derives its file
// key, O and U exactly as V 2 R 3 does, so it is written as that: the same
// passwords open the file and every object is ciphered alike. Other V 4
// RC4 handlers (Identity filters, plain metadata) need the object-stream
// layout, and the user is told so. AES handlers keep their crypt filters:
// the writer declares the version that carries them.
DResult KeepEncryption(const Encrypt& in, Encrypt& out, bool classic, std::string& note,
                       std::string& refusal) {
  if (DResult r = in.CopyTo(out); r < 0) return r;
  if (!classic || in.V < 4 || IsAESMethod(in.strMethod) || IsAESMethod(in.stmMethod)) return 0;
  if (in.R != 4 || in.strMethod != emRC4 || in.stmMethod != emRC4 || !in.EncryptMetadata) {
    refusal =
        "its V 4 encryption needs crypt filters, which the classic layout cannot carry; use "
        "--object-streams, --decrypt or --encrypt-rc4";
    return 0;
  }
  out.V = 2;
  out.R = 3;
  out.StmF.Set(nullptr, 0);
  out.StrF.Set(nullptr, 0);
  out.CF.ClearAll();
  if (DResult r = out.Init(); r < 0) return r;
  note =
      "note: its V 4 R 4 RC4 encryption is written as V 2 R 3 RC4 (the classic layout has "
      "no crypt filters); the passwords and the key stay the same";
  return 0;
}

}  // namespace

int RunRewrite(const RewriteOptions& o, Streams s) {
  if (o.encryptRc4Bits && o.userPassword.empty() && o.ownerPassword.empty()) {
    ReportProblem(s.err, "rewrite",
                  "--encrypt-rc4 needs a user or an owner password (--user-password, "
                  "--owner-password or their -file forms)");
    return kExitUsage;
  }
  if (o.encryptAesBits && o.userPassword.empty() && o.ownerPassword.empty()) {
    s.err << "ostrel: --encrypt-aes needs --user-password or --owner-password\n";
    return 2;
  }
  int32_t P = 0;
  if (std::string why; !ParsePermissions(o.permissions, P, why)) {
    s.err << "ostrel: --permissions: " << why << "\n";
    return 2;
  }
  PdfSession pdf;
  if (DResult r = pdf.Open(o.in, o.password, !o.noRepair); r < 0) {
    ReportOpenError(s.err, o.in, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.in, s.err);
  if (o.decodeStreams) {
    if (DResult r = DecodeGeneralFilters(pdf.doc); r < 0) {
      ReportError(s.err, o.in, r, "undoing the filters");
      return kExitFailed;
    }
  }

  if (o.compressStreams || o.recompressFlate) {
    CompressOptions c{o.compressStreams, o.recompressFlate, o.compressionLevel, o.threads};
    if (DResult r = CompressDocumentStreams(pdf.doc, c); r < 0) {
      ReportError(s.err, o.in, r, "compressing the streams");
      return kExitFailed;
    }
  }

  std::unique_ptr<PDFWriter> w;
  if (o.objectStreams) {
    auto w15 = std::make_unique<PDFWriter15>();
    w15->threads = o.threads ? o.threads : DThreadPool::Cores();
    w = std::move(w15);
  } else {
    w = std::make_unique<PDFWriter14>();
  }
  const Trailer& t = pdf.parser.trailer;
  if (t.id0.length == 16) {
    std::memcpy(w->fileID, t.id0.data, 16);
  } else if (DResult r = PDF_RandomBytes(w->fileID, 16); r < 0) {
    ReportError(s.err, "rewrite", r, "no random bytes for the file ID");
    return kExitFailed;
  }

  // The writer gets its own handler: the reader's keeps decrypting objects
  // that load while the document is written.
  Encrypt handler;
  if (o.encryptRc4Bits) {
    if (DResult r = PDF_RandomBytes(w->fileID, 16); r < 0) {
      ReportError(s.err, "rewrite", r, "no random bytes for the file ID");
      return kExitFailed;
    }
    const std::string& owner = o.ownerPassword.empty() ? o.userPassword : o.ownerPassword;
    if (DResult r = MakeRc4Handler(handler, o.encryptRc4Bits, o.userPassword, owner, w->fileID, P);
        r < 0) {
      ReportError(s.err, "rewrite", r, "making the RC4 handler");
      return kExitFailed;
    }
    w->encrypt = &handler;
  } else if (o.encryptAesBits) {
    DResult r = PDF_RandomBytes(w->fileID, 16);
    const std::string& owner = o.ownerPassword.empty() ? o.userPassword : o.ownerPassword;
    if (r >= 0) {
      r = handler.SetUpAES((uint32_t)o.encryptAesBits, (const uint8_t*)o.userPassword.data(),
                           (uint32_t)o.userPassword.size(), (const uint8_t*)owner.data(),
                           (uint32_t)owner.size(), P, 1, w->fileID);
    }
    if (r < 0) {
      ReportError(s.err, "rewrite", r, "making the AES handler");
      return kExitFailed;
    }
    w->encrypt = &handler;
  } else if (pdf.parser.encrypt && !o.decrypt) {
    if (t.id0.length != 16) {
      ReportProblem(s.err, o.in,
                    "its encryption cannot be kept (the file ID is not 16 bytes); use "
                    "--decrypt, --encrypt-rc4 or --encrypt-aes");
      return kExitFailed;
    }
    std::string note, refusal;
    if (DResult r = KeepEncryption(*pdf.parser.encrypt, handler, !o.objectStreams, note, refusal);
        r < 0) {
      ReportError(s.err, o.in, r, "copying its security handler");
      return kExitFailed;
    }
    if (!refusal.empty()) {
      ReportProblem(s.err, o.in, refusal);
      return kExitFailed;
    }
    if (!note.empty()) ReportProblem(s.err, o.in, note);
    w->encrypt = &handler;
  }

  if (w->encrypt) {
    // AES-128 came with PDF 1.6, AES-256 with 1.7's extensions.
    std::string method = MethodOf(*w->encrypt);
    int32_t least = method == "AESV3" ? 0x17 : method == "AESV2" ? 0x16 : 0;
    if (w->version < least) w->version = least;
  }
  pdf.ShowProgress("writing " + o.out);
  return WriteDocumentFile(*w, pdf.doc, o.out, o.in, s);
}

int WriteDocumentFile(PDFWriter& w, DPDFDocument& doc, const std::string& outPath,
                      const std::string& source, Streams s) {
  static const uint8_t kNoID[16] = {};
  if (std::memcmp(w.fileID, kNoID, 16) == 0) {
    if (DResult r = PDF_RandomBytes(w.fileID, 16); r < 0) {
      ReportError(s.err, outPath, r, "no random bytes for the file ID");
      return kExitFailed;
    }
  }
  OutputFile out;
  std::string why;
  bool refused = false;
  if (!out.Open(outPath, why, refused)) {
    ReportProblem(s.err, outPath, refused ? why + "; nothing was written" : why);
    return refused ? kExitUsage : kExitFailed;
  }
  if (DResult r = w.WriteDocument(&doc, &out.stream()); r < 0) {
    // A write that failed is kept by the stream: then OUT is at fault,
    // otherwise reading the source was.
    if (DResult f = out.stream().Flush(); f < 0) {
      ReportError(s.err, outPath, f, std::strerror((int)MKGetLastError()));
    } else {
      ReportError(s.err, source, r, "while writing " + outPath);
    }
    return kExitFailed;
  }
  if (!out.Commit(why)) {
    ReportProblem(s.err, outPath, why);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace ostrel_tool

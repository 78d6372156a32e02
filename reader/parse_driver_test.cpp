// The parse driver: the states of a read, encrypted files and their
// passwords, the declared version, tearing down, and faults injected into
// a valid file (byte edits, failed allocations).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/dpdf_array.h"
#include "objects/dpdf_dictionary.h"
#include "objects/dpdf_document.h"
#include "objects/dpdf_object.h"
#include "platform/runtime/d_callback.h"
#include "platform/runtime/mk_memory.h"
#include "reader/doc_parser.h"
#include "reader/test_pdf_builder.h"
#include "security/encrypt.h"
#include "streams/dpdf_stream.h"

namespace {

using pdftest::Bytes;
using pdftest::Decoded;
using pdftest::Edit;
using pdftest::Opened;
using pdftest::PdfBuilder;
using pdftest::Rc4Handler;

// Builds a plain four-object file whose table has slots 0 to 4, hence the count of 5 in the tests
// below. catalogExtra lands inside the catalog dictionary. The catalog comes right after the
// header, so with the default 9-byte header its table entry reads 0000000009, which a later edit
// relies on.
std::string Simple(const std::string& catalogExtra = "", const std::string& header = "%PDF-1.4\n") {
  PdfBuilder b(header);
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R" + catalogExtra + " >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
      .Stream(4, "", "BT ET");
  b.Table("/Root 1 0 R");
  return b.text;
}

TEST(ParseDocument, RefusesMissingArgumentsAndIgnoresFlags) {
  std::string text = Simple();
  DocParser p;
  DPDFDocument d;
  // The false argument leaves the parse to the test, which then calls ParseDocument itself with
  // the arguments it wants.
  Opened f(text, false);
  EXPECT_EQ(ostrel_code::kBadArgument, p.ParseDocument(nullptr, &d, 0));
  EXPECT_EQ(ostrel_code::kBadArgument, p.ParseDocument(&f.io, nullptr, 0));
  // After two refused calls the parser still has no source: the call with a null document must not
  // have kept f.io.
  EXPECT_EQ(ostrel_code::kIONotInitialized, p.ParseDoc());
  // No flag bits and all flag bits give the same result.
  for (uint32_t flags : {0u, 0xFFFFFFFFu}) {
    Opened g(text, false);
    EXPECT_EQ(0, g.parser.ParseDocument(&g.io, &g.doc, flags));
    EXPECT_EQ(&g.parser, g.doc.parser);
    // The root is the object held in slot 1 of the table, not a copy of it.
    EXPECT_EQ(g.doc.objects[1], g.doc.root);
    EXPECT_EQ(1, g.doc.GetPagesCount());
  }
}

TEST(ParseDocument, AFileReadTwiceIsReadTwice) {
  Opened f(Simple());
  ASSERT_EQ(0, f.result);
  DPDFObject* catalog = f.doc.root;
  // With markRead unset, a successful read ends back at rsStart, which is what lets the same
  // parser read again.
  EXPECT_EQ(DocParser::rsStart, f.parser.readState);
  EXPECT_EQ(0, f.parser.ParseDocument(&f.io, &f.doc, 0));
  // Still five slots: the second read must not append its entries to those of the first.
  EXPECT_EQ(5u, f.doc.objects.count);
  EXPECT_EQ(catalog, f.doc.root);  // the same table, already loaded
}

// Sets readState by hand to show that the state alone picks the answer of ParseDoc and
// CheckPassword, then compares it with a read made with markRead set.
TEST(ParseDoc, FollowsTheReadState) {
  Opened f(Simple());
  ASSERT_EQ(0, f.result);
  f.parser.readState = DocParser::rsAlreadyRead;
  EXPECT_EQ(ostrel_code::kDocAlreadyRead, f.parser.ParseDoc());
  EXPECT_EQ(ostrel_code::kDocAlreadyRead, f.parser.CheckPassword(nullptr, 0));
  // ParseDoc refuses the states 3 and 5 as a bad argument instead of starting a read.
  f.parser.readState = 3;
  EXPECT_EQ(ostrel_code::kBadArgument, f.parser.ParseDoc());
  f.parser.readState = 5;
  EXPECT_EQ(ostrel_code::kBadArgument, f.parser.ParseDoc());
  // The file is plain, yet in this state ParseDoc answers that it is encrypted without looking at
  // the content again.
  f.parser.readState = DocParser::rsNeedPassword;
  EXPECT_EQ(ostrel_code::kDocumentEncrypted, f.parser.ParseDoc());

  Opened g(Simple(), false);
  // Must be set before the read: success then ends in rsRead instead of rsStart, and a further
  // ParseDoc returns 0.
  g.parser.markRead = 1;
  ASSERT_EQ(0, g.parser.ParseDocument(&g.io, &g.doc, 0));
  EXPECT_EQ(DocParser::rsRead, g.parser.readState);
  EXPECT_EQ(0, g.parser.ParseDoc());
  // In rsRead a plain file is known not to be encrypted; from rsStart the same call gives
  // kDocNotRead2, as the next test shows.
  EXPECT_EQ(ostrel_code::kDocumentNotEncrypted, g.parser.CheckPassword(nullptr, 0));

  // Letting go of the source stops further reads but keeps the link to the document, which is what
  // GetRoot returns here.
  g.parser.ReleaseIO();
  EXPECT_EQ(nullptr, g.parser.GetIO());
  EXPECT_EQ(ostrel_code::kIONotInitialized, g.parser.ParseDoc());
  EXPECT_EQ(&g.doc, g.parser.GetRoot());
}

TEST(ParseDoc, CheckPasswordBeforeAnyReadOrOnAPlainFile) {
  DocParser p;
  EXPECT_EQ(ostrel_code::kDocNotRead2, p.CheckPassword(nullptr, 0));
  Opened f(Simple());
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(ostrel_code::kDocNotRead2, f.parser.CheckPassword(nullptr, 0));
}

TEST(ParseDoc, NoRootIsReportedAfterTheTable) {
  // The replacement has the same length, so the table offsets stay right and the missing key is
  // the one fault.
  std::string text = Edit(Simple(), "/Root 1 0 R", "/Rooo 1 0 R");
  Opened f(text);
  EXPECT_EQ(ostrel_code::kNoRoot, f.result);
  EXPECT_EQ(5u, f.doc.objects.count);
  EXPECT_EQ(nullptr, f.doc.root);
}

// Each case damages one spot of a file that opens, and the result code tells which stage of the
// read noticed it. An edit ahead of the table has to keep its length, or the offsets would go
// wrong as well.
TEST(ParseDoc, OneFaultPerEditOfAValidFile) {
  std::string text = Simple();
  // If the unedited file did not open, the failures below would prove nothing about the edits.
  ASSERT_EQ(0, Opened(text).result);
  struct Case {
    const char* name;
    std::string bytes;
    DResult expected;
  };
  // The first match is the table's own keyword; startxref, which contains the same letters, comes
  // later in the text.
  size_t xref = text.find("xref\n");
  // One case expects 0: losing the end marker alone does no harm, since startxref and its number
  // are still there. A root in free slot 0 counts as no root, while number 9 lies outside the five
  // slots and is an invalid object number.
  const Case cases[] = {
      {"catalog offset off by one", Edit(text, "0000000009 00000 n", "0000000010 00000 n"),
       ostrel_code::kInvalidObjectStructure},
      {"catalog is not an object", Edit(text, "1 0 obj", "1 0 obx"),
       ostrel_code::kInvalidObjectStructure},
      {"truncated inside the trailer", text.substr(0, text.find("/Root")),
       ostrel_code::kXrefNotFound},
      {"truncated after startxref", text.substr(0, text.rfind("%%EOF")), 0},
      {"table cut short", text.substr(0, xref + 30) + text.substr(text.find("trailer")),
       ostrel_code::kInvalidXref},
      {"xref offset points at an object",
       Edit(text, "startxref\n" + std::to_string(xref), "startxref\n9"), ostrel_code::kInvalidXref},
      {"trailer is an array", Edit(text, "trailer\n<<", "trailer\n[ "), ostrel_code::kInvalidXref},
      {"root names a free slot", Edit(text, "/Root 1 0 R", "/Root 0 0 R"), ostrel_code::kNoRoot},
      {"root beyond the table", Edit(text, "/Root 1 0 R", "/Root 9 0 R"),
       ostrel_code::kInvalidObjectNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops a case whose edit changed nothing, which would otherwise be a test of the valid file.
    ASSERT_NE(c.bytes, text);
    Opened f(c.bytes);
    EXPECT_EQ(c.expected, f.result);
  }
}

TEST(RetriveSpecVersion, CatalogVersionWinsOverTheHeader) {
  struct Case {
    const char* name;
    std::string catalog, header;
    uint32_t minor;
  };
  // A catalog version counts when it is a name of the form /1.7; the longer name and the string
  // fall back to the header. The header search goes on past a match without digits and covers the
  // first 1024 bytes: one at offset 500 is found, one at 1100 is not. Finding none gives minor 0,
  // not an error.
  const Case cases[] = {
      {"catalog /1.7 over header 1.4", " /Version /1.7", "%PDF-1.4\n", 7},
      {"header alone", "", "%PDF-1.4\n", 4},
      {"catalog version of another length", " /Version /1.7.1", "%PDF-1.3\n", 3},
      {"catalog version as a string", " /Version (1.6)", "%PDF-1.3\n", 3},
      {"a later header in the first KiB", "", "%PDF-x.y\n%PDF-1.5\n", 5},
      {"header after junk", "", std::string(500, '%') + "%PDF-1.6\n", 6},
      {"header beyond the first KiB", "", std::string(1100, ' ') + "%PDF-1.6\n", 0},
      {"no header", "", "%!PS\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened f(Simple(c.catalog, c.header));
    ASSERT_EQ(0, f.result);
    // Starts at a value that no case expects, so a call that forgot to write its output would be
    // noticed.
    uint32_t minor = 99;
    EXPECT_EQ(0, f.parser.RetriveSpecVersion(minor));
    EXPECT_EQ(c.minor, minor);
  }
  DocParser p;
  uint32_t minor = 99;
  EXPECT_EQ(ostrel_code::kIONotInitialized, p.RetriveSpecVersion(minor));
  // The output is set to 0 even when the call fails for want of a source.
  EXPECT_EQ(0u, minor);
}

TEST(RetriveSpecVersion, ShortSourcesAreSearchedAsTheyAre) {
  // The whole source is 8 bytes, so the search must cope with less than a KiB and with a header
  // that ends at the last byte.
  Opened f("%PDF-1.2", false);
  // The result is left unchecked because there is no table to read; the call serves to give the
  // parser its source.
  f.parser.ParseDocument(&f.io, &f.doc, 0);
  uint32_t minor = 0;
  EXPECT_EQ(0, f.parser.RetriveSpecVersion(minor));
  EXPECT_EQ(2u, minor);
}

// Counts the progress events of the reader's destructor.
struct Progress : DCallback {
  int starts = 0, ticks = 0, finishes = 0;
  int64_t expected = -1;
  int Report(int32_t event, int64_t /*done*/, int64_t all) override {
    // The comma keeps both updates under the if, so the total is taken from the start event alone.
    if (event == dcbStart) ++starts, expected = all;
    if (event == dcbTick) ++ticks;
    if (event == dcbFinish) ++finishes;
    return 0;  // asks to stop: the teardown goes on anyway
  }
};

// The inner scope ends the parser's life while the source, the document and the progress object
// are still there, so the effects of its destructor can be checked afterwards.
TEST(DocParserTeardown, DestroysEveryObjectReportingProgress) {
  std::string text = Simple();
  DSizedMemoryBlock io;
  io.Create((int64_t)text.size(), -2);
  std::memcpy(io.data, text.data(), text.size());
  DPDFDocument doc;
  Progress progress;
  doc.progress = &progress;
  {
    DocParser p;
    ASSERT_EQ(0, p.ParseDocument(&io, &doc, 0));
    doc.ResolveAllRawObjects();
    DPDFObject* extra = nullptr;
    // Adds a sixth slot to the five of the file, so the teardown has to cover objects that never
    // came from the source.
    ASSERT_EQ(0, doc.CreateNewObject(extra));
  }
  EXPECT_EQ(1, progress.starts);
  // The announced total counts table slots, including the free slot 0: five from the file plus the
  // new one.
  EXPECT_EQ(6, progress.expected);
  EXPECT_GE(progress.ticks, 1);
  EXPECT_EQ(1, progress.finishes);
  for (DPDFObject* o : doc.objects) EXPECT_EQ(nullptr, o);
  // The destructor also clears the document's pointer back to the parser, which would otherwise
  // dangle.
  EXPECT_EQ(nullptr, doc.parser);
  // progress is declared after doc and so is destroyed before it; without this line the document's
  // destructor would run with a pointer to a dead object.
  doc.progress = &doc.ownProgress;
}

// ---- Encrypted files ----

// Catalog with an encrypted /Title, a page, an encrypted content stream,
// the encryption dictionary in object 5.
std::string Encrypted(const Rc4Handler& h, const std::string& dictExtra = "",
                      const std::string& streamDict = "", const std::string& streamData = "") {
  // Strings and streams are encrypted under the number of the object that holds them, 1 for the
  // catalog and 4 for the content, so renumbering an object means changing its Crypt call too. One
  // string is written in hex and one as a literal to cover both forms. streamData is stored
  // exactly as given, and an empty one selects the default encrypted content.
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Title " +
               Rc4Handler::Hex(h.Crypt(1, 0, "secret title")) + " /Plain " +
               pdftest::Literal(h.Crypt(1, 0, "literal")) + " >>")
      .Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
      .Stream(4, streamDict, streamData.empty() ? h.Crypt(4, 0, "BT (hello) Tj ET") : streamData)
      .Obj(5, h.Dict(dictExtra));
  b.Table("/Root 1 0 R /Encrypt 5 0 R" + h.IdEntry());
  return b.text;
}

// An encrypted file takes ParseDocument, which stops at the password, then CheckPassword, then
// ParseDoc to finish the read.
TEST(EncryptedFile, UserPasswordThreeCallSequence) {
  Rc4Handler h("user", "owner", 3, 16, -4);
  Opened f(Encrypted(h));
  ASSERT_EQ(ostrel_code::kDocumentEncrypted, f.result);
  EXPECT_EQ(DocParser::rsNeedPassword, f.parser.readState);
  EXPECT_EQ(ostrel_code::kDocumentEncrypted, f.parser.ParseDoc());
  ASSERT_NE(nullptr, f.parser.encrypt);
  // For an indirect dictionary the document remembers the table's own object; for a direct one it
  // holds null, as a later test checks.
  EXPECT_EQ(f.doc.objects[5], f.doc.encryptObj);
  // The encryption dictionary's strings are as the file has them.
  EXPECT_EQ(std::string((const char*)h.O, 32), Bytes(&f.parser.encrypt->O));
  EXPECT_EQ(-4, f.parser.encrypt->P);
  EXPECT_EQ("0123456789abcdef", Bytes(&f.parser.encrypt->fileID));
  // Objects cannot load before a password is accepted.
  DResult r = 0;
  EXPECT_EQ(nullptr, f.Get(1, &r));
  EXPECT_EQ(ostrel_code::kNoPasswordSet, r);

  // A wrong password leaves the parser waiting, so another attempt can follow without reading the
  // file again.
  EXPECT_EQ(ostrel_code::kWrongPassword, f.parser.CheckPassword((const uint8_t*)"nope", 4));
  EXPECT_EQ(ostrel_code::kDocumentEncrypted, f.parser.ParseDoc());
  // CheckPassword tells the two passwords apart: 1 for the user password, 2 for the owner
  // password.
  EXPECT_EQ(1, f.parser.CheckPassword((const uint8_t*)"user", 4));
  ASSERT_EQ(0, f.parser.ParseDoc());
  EXPECT_EQ("secret title", Bytes(f.Key(1, "Title")->GetString()));
  EXPECT_EQ("literal", Bytes(f.Key(1, "Plain")->GetString()));
  EXPECT_EQ("BT (hello) Tj ET", Decoded(f.Get(4)));
  EXPECT_EQ(1, f.doc.GetPagesCount());
}

TEST(EncryptedFile, HandlersOfEachRevisionOpen) {
  struct Case {
    const char* name;
    int32_t R;
    uint32_t keyBytes;
    std::string user, owner, password;
    DResult verdict;
  };
  // Key sizes are in bytes, so 5 is 40 bits and 16 is 128 bits. The verdict of the first row is
  // not used, because an empty user password opens the file without a CheckPassword call.
  const Case cases[] = {
      {"R2 40-bit, empty user", 2, 5, "", "owner", "", 0},
      {"R3 40-bit, owner password", 3, 5, "u", "o", "o", 2},
      {"R3 128-bit, user password", 3, 16, "u", "o", "u", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rc4Handler h(c.user, c.owner, c.R, c.keyBytes, -44);
    Opened f(Encrypted(h));
    if (c.password.empty()) {
      ASSERT_EQ(0, f.result);
    } else {
      ASSERT_EQ(ostrel_code::kDocumentEncrypted, f.result);
      EXPECT_EQ(c.verdict, f.parser.CheckPassword((const uint8_t*)c.password.data(),
                                                  (uint32_t)c.password.size()));
      ASSERT_EQ(0, f.parser.ParseDoc());
    }
    EXPECT_EQ("secret title", Bytes(f.Key(1, "Title")->GetString()));
    EXPECT_EQ("BT (hello) Tj ET", Decoded(f.Get(4)));
  }
}

TEST(EncryptedFile, PermissionsWrittenUnsignedKeepTheirBits) {
  // -4 written as 4294967292: the key must be derived from the same bits.
  Rc4Handler h("", "owner", 3, 16, -4);
  // 4294967292 is 2^32 - 4, which has the same low 32 bits as -4. Had P been clamped instead, the
  // key would differ and the empty password would not open the file.
  h.pWritten = "4294967292";
  Opened f(Encrypted(h));
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(-4, f.parser.encrypt->P);
  EXPECT_EQ("secret title", Bytes(f.Key(1, "Title")->GetString()));

  // Beyond 32 bits a value saturates.
  h.pWritten = "99999999999";
  Opened g(Encrypted(h));
  ASSERT_NE(nullptr, g.parser.encrypt);
  EXPECT_EQ(2147483647, g.parser.encrypt->P);
}

TEST(EncryptedFile, CryptFilters) {
  // V4 with a V2 crypt filter for strings and streams.
  Rc4Handler h("", "owner", 4, 16, -4);
  std::string cf = " /CF << /StdCF << /CFM /V2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF";
  struct Case {
    const char* name;
    std::string dict, data, expected;
    int filters;  // /Filter entries left in the dictionary
  };
  const std::string plain = "BT (hello) Tj ET";
  // The data is stored plain where the identity filter applies, by name or by default, and
  // encrypted otherwise. Identity entries that are named leave the dictionary: [/Crypt /AHx]
  // shrinks from two entries to one, and the hex 42 54 then decodes to BT. The nameless and the V2
  // entries stay, giving 1.
  const Case cases[] = {
      {"no crypt filter", "", h.Crypt(4, 0, plain), plain, 0},
      {"identity crypt filter", " /Filter [/Crypt] /DecodeParms [<< /Name /Identity >>]", plain,
       plain, 0},
      {"nameless crypt filter", " /Filter /Crypt", plain, plain, 1},
      {"identity before a filter",
       " /Filter [/Crypt /AHx] /DecodeParms [<< /Name /Identity >> null]", "42 54>", "BT", 1},
      {"named V2 filter", " /Filter [/Crypt] /DecodeParms [<< /Name /StdCF >>]",
       h.Crypt(4, 0, plain), plain, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened f(Encrypted(h, cf, c.dict, c.data));
    ASSERT_EQ(0, f.result);
    EXPECT_EQ("secret title", Bytes(f.Key(1, "Title")->GetString()));
    DPDFObject* o = f.Get(4);
    ASSERT_NE(nullptr, o);
    ASSERT_NE(nullptr, o->stream);
    // Whatever stays in the dictionary, the decode chain must hold no crypt step, since decryption
    // is not one of its filters.
    for (uint32_t i = 0; i < o->stream->srcChain.count; ++i) {
      EXPECT_NE(ftCrypt, o->stream->srcChain[i].type);
    }
    DPDFVariant* filter = o->GetDict()->Get("Filter");
    // /Filter may be absent, an array or a single name, counted as 0, the array's length and 1.
    int left = !filter ? 0 : filter->GetArray() ? (int)filter->GetArray()->GetCount() : 1;
    EXPECT_EQ(c.filters, left);
    EXPECT_EQ(c.expected, Decoded(o));
  }

  // A crypt filter that the handler does not know fails the stream.
  Opened f(Encrypted(h, cf, " /Filter [/Crypt] /DecodeParms [<< /Name /Other >>]", plain));
  // Opening succeeds because the stream is not loaded until it is asked for; the unknown name
  // shows up in Get.
  ASSERT_EQ(0, f.result);
  DResult r = 0;
  EXPECT_EQ(nullptr, f.Get(4, &r));
  EXPECT_EQ(ostrel_code::kUnknownCryptFilter, r);
}

TEST(EncryptedFile, AesFilesOpenButTheirStreamsDoNotDecode) {
  Rc4Handler h("", "owner", 4, 16, -4);
  std::string cf = " /CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF";
  // AES strings are left as they are: store them plain.
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Title (kept) >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .Stream(4, "", "0123456789abcdef0123456789abcdef")
      .Obj(5, h.Dict(cf));
  b.Table("/Root 1 0 R /Encrypt 5 0 R" + h.IdEntry());
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(emAESV2, f.parser.encrypt->stmMethod);
  EXPECT_EQ("kept", Bytes(f.Key(1, "Title")->GetString()));
  DResult r = 0;
  EXPECT_EQ("<error>", Decoded(f.Get(4), &r));
  EXPECT_EQ(ostrel_code::kNoPasswordSet, r);
}

TEST(EncryptedFile, MetadataStaysInClearWhenTheHandlerSaysSo) {
  Rc4Handler h("", "owner", 3, 16, -4);
  std::string xml = "<x:xmpmeta/>";
  // The XML is stored unencrypted, so running RC4 over it would garble it and the comparison would
  // fail.
  Opened f(Encrypted(h, " /EncryptMetadata false", "/Type /Metadata /Subtype /XML", xml));
  // EncryptMetadata only counts for revision 4 in the key; R3 still opens.
  ASSERT_EQ(0, f.result);
  EXPECT_EQ(xml, Decoded(f.Get(4)));
}

TEST(EncryptedFile, ObjectStreamsAreDecryptedAsAWhole) {
  Rc4Handler h("", "owner", 3, 16, -4);
  // Pairs of object number and offset: object 1 at 0, object 2 at 34, which is the length of the
  // first dictionary with its newline. Changing that dictionary means changing the 34. The head
  // itself is 9 bytes, the value written as /First.
  std::string head = "1 0 2 34 ";
  std::string objs =
      "<< /Type /Catalog /Pages 2 0 R >>\n<< /Type /Pages /Kids [] /Count 0 /T (in) >>";
  PdfBuilder b;
  // Encryption uses the container's number 10, and the strings inside get no layer of their own;
  // decrypting (in) again under object 2 would spoil it.
  b.Stream(10, "/Type /ObjStm /N 2 /First " + std::to_string(head.size()),
           h.Crypt(10, 0, head + objs));
  b.Obj(5, h.Dict());
  // Taken before the cross-reference stream is appended, because startxref has to give the offset
  // where that object begins.
  int64_t at = (int64_t)b.text.size();
  // One entry of 1 + 4 + 2 = 7 bytes, matching /W [1 4 2] below. Type 0 is free, 1 is an offset in
  // the file, and 2 is a container number with an index inside it.
  auto row = [](int t, uint64_t a, uint32_t g) {
    return std::string(1, (char)t) + PdfBuilder::BigEndian(a, 4) + PdfBuilder::BigEndian(g, 2);
  };
  // Rows follow object numbers from 0 to 10, eleven in all as /Size says; a row missing or added
  // would shift the meaning of those after it.
  std::string rows = row(0, 0, 65535) + row(2, 10, 0) + row(2, 10, 1) + row(0, 0, 0) +
                     row(0, 0, 0) + row(1, (uint64_t)b.Offset(5), 0);
  for (int i = 6; i < 10; ++i) rows += row(0, 0, 0);
  rows += row(1, (uint64_t)b.Offset(10), 0);
  // Cross-reference streams are never encrypted.
  b.Stream(11, "/Type /XRef /Size 11 /W [1 4 2] /Root 1 0 R /Encrypt 5 0 R" + h.IdEntry(), rows);
  b.Raw("startxref\n" + std::to_string(at) + "\n%%EOF\n");
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  EXPECT_EQ("in", Bytes(f.Key(2, "T")->GetString()));
}

TEST(EncryptedFile, DirectEncryptionDictionaryInTheTrailer) {
  Rc4Handler h("", "owner", 3, 16, -4);
  PdfBuilder b;
  b.Obj(1,
        "<< /Type /Catalog /Pages 2 0 R /Title " + Rc4Handler::Hex(h.Crypt(1, 0, "direct")) + " >>")
      .Obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.Table("/Root 1 0 R /Encrypt " + h.Dict() + h.IdEntry());
  Opened f(b.text);
  ASSERT_EQ(0, f.result);
  // A direct dictionary has no object of its own to point to, yet the file decrypts as usual.
  EXPECT_EQ(nullptr, f.doc.encryptObj);
  EXPECT_EQ("direct", Bytes(f.Key(1, "Title")->GetString()));
}

TEST(EncryptedFile, BrokenEncryptionDictionaries) {
  Rc4Handler h("", "owner", 3, 16, -4);
  struct Case {
    const char* name;
    std::string from, to;
    DResult expected;
  };
  // The replacements keep the length, so the offsets hold. The first two leave no usable
  // dictionary. The last two still have one, but the read ends waiting for a password although the
  // user password is empty.
  const Case cases[] = {
      {"not a dictionary", "5 0 obj\n<<", "5 0 obj\n[ ", ostrel_code::kWrongEncryptDictionary},
      {"names a missing object", "/Encrypt 5 0 R", "/Encrypt 7 0 R",
       ostrel_code::kWrongEncryptDictionary},
      {"no file identifier", "/ID [", "/XX [", ostrel_code::kDocumentEncrypted},
      {"another handler", "/Filter /Standard", "/Filter /Other123",
       ostrel_code::kDocumentEncrypted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Edit(Encrypted(h), c.from, c.to);
    ASSERT_NE(text, Encrypted(h));
    Opened f(text);
    EXPECT_EQ(c.expected, f.result);
  }
}

TEST(EncryptedFile, ReadingAgainNeedsThePasswordAgain) {
  Rc4Handler h("u", "o", 3, 16, -4);
  Opened f(Encrypted(h));
  ASSERT_EQ(ostrel_code::kDocumentEncrypted, f.result);
  ASSERT_EQ(1, f.parser.CheckPassword((const uint8_t*)"u", 1));
  ASSERT_EQ(0, f.parser.ParseDoc());
  // A new read drops the accepted password and goes back to waiting for one.
  EXPECT_EQ(ostrel_code::kDocumentEncrypted, f.parser.ParseDocument(&f.io, &f.doc, 0));
  // The encryption dictionary was not decrypted by the old handler.
  EXPECT_EQ(std::string((const char*)h.U, 32), Bytes(&f.parser.encrypt->U));
  ASSERT_EQ(1, f.parser.CheckPassword((const uint8_t*)"u", 1));
  EXPECT_EQ(0, f.parser.ParseDoc());
}

// ---- Allocation failures ----

// Opens, loads every object and decodes every stream, failing the n-th
// allocation: every failure is reported, nothing leaks (checked by the
// sanitizer build) and the first success means the walk is complete.
TEST(AllocationFailures, EveryStepReportsOrSucceeds) {
  Rc4Handler h("", "owner", 3, 16, -4);
  const std::string files[] = {Simple(), Encrypted(h)};
  for (const std::string& text : files) {
    bool complete = false;
    // The limit of 20000 is a stop for a walk that never completes; the loop normally ends through
    // complete.
    for (uint64_t n = 1; n < 20000 && !complete; ++n) {
      // Set up before the failure is armed, so that building the fixture does not use up the
      // count.
      Opened f(text, false);
      MKFailAllocationAt(n, false);
      DResult r = f.parser.ParseDocument(&f.io, &f.doc, 0);
      // Goes false at the first failing step and ends the loop over the objects there.
      bool all = r >= 0;
      for (uint32_t i = 1; all && i < f.doc.objects.count; ++i) {
        DPDFObject* o = f.doc.objects[i];
        // Skips empty slots and objects without a document, which have nothing to load.
        if (!o || !o->doc) continue;
        all = o->PreParse() >= 0 && (!o->stream || o->stream->Decode() >= 0);
      }
      // Read while the failure is still armed, before the next call switches it off for the checks
      // and the destructors.
      bool hit = MKAllocationCount() >= n;
      MKFailAllocationAt(0);
      // The walk needed fewer than n allocations, so none was made to fail and it has to succeed
      // in full. If it took 300, the runs 1 to 300 would each fail one and run 301 would end the
      // search.
      if (!hit) {
        EXPECT_TRUE(all) << n;
        complete = true;
      }
    }
    // Fails if the limit was reached first, which would mean that some allocations were not tried.
    EXPECT_TRUE(complete);
  }
}

}  // namespace

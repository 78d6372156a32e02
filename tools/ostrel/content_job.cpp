#include "tools/ostrel/content_job.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "content/dpdf_content_parser.h"
#include "content/pdf_content_operators.h"
#include "objects/value_helpers.h"
#include "platform/runtime/d_sized_memory_block.h"
#include "reader/syntax_parser.h"
#include "streams/dpdf_stream.h"
#include "tools/ostrel/pdf_session.h"

namespace ostrel_tool {

namespace {

using nlohmann::json;

// Page-tree levels searched for inherited /Resources.
constexpr int kMaxInheritDepth = 64;

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string Hex(const DPDFString& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "<";
  for (uint32_t i = 0; i < s.length; ++i) {
    out += digits[s.data[i] >> 4];
    out += digits[s.data[i] & 15];
  }
  return out + ">";
}

std::string NameText(const DPDFString& s) {
  std::string out = "/";
  for (uint32_t i = 0; i < s.length; ++i) {
    uint8_t b = s.data[i];
    if (b < 0x21 || b > 0x7E || b == '#' || b == '/' || b == '(' || b == ')' || b == '<' || b == '>' ||
        b == '[' || b == ']' || b == '{' || b == '}' || b == '%') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "#%02X", b);
      out += buf;
    } else {
      out += (char)b;
    }
  }
  return out;
}

std::string StringText(const DPDFString& s) {
  for (uint32_t i = 0; i < s.length; ++i)
    if (s.data[i] < 0x20 || s.data[i] > 0x7E) return Hex(s);
  std::string out = "(";
  for (uint32_t i = 0; i < s.length; ++i) {
    char c = (char)s.data[i];
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// Operands as PDF text; depth is bounded by the lexer's nesting limit.
std::string ValueText(const DPDFVariant* v) {
  if (!v) return "null";
  switch (v->type) {
    case vtNull: return "null";
    case vtBoolean: return v->boolValue ? "true" : "false";
    case vtInteger: return std::to_string(v->intValue);
    case vtReal: return Number(v->realValue);
    case vtName: return NameText(*v->stringValue);
    case vtString: return StringText(*v->stringValue);
    case vtArray: {
      std::string out = "[";
      for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i)
        out += (i ? " " : "") + ValueText(v->arrayValue->Get(i));
      return out + "]";
    }
    case vtDictionary: return "<<...>>";
    default: return "?";
  }
}

std::string ItemText(const DPDF_Parser_Stack::Item& it) {
  switch (it.kind) {
    case DPDF_Parser_Stack::ikNumber: return Number(it.number);
    case DPDF_Parser_Stack::ikName: return NameText(it.text);
    case DPDF_Parser_Stack::ikString: return StringText(it.text);
    default: {
      std::string out = "[";
      for (uint32_t i = 0; i < it.array->GetCount(); ++i) out += (i ? " " : "") + ValueText(it.array->Get(i));
      return out + "]";
    }
  }
}

// The host: each handler notes the operands the parser hands it.
class ContentPrinter : public DPDF_ContentParser {
 public:
  bool called = false;
  std::vector<std::string> seen;

  DResult Note() {
    called = true;
    seen.clear();
    for (uint32_t i = 0; i < operands->count; ++i) seen.push_back(ItemText(operands->items[i]));
    return 0;
  }
  DResult Handle_PathPainting(uint32_t) override { return Note(); }
  DResult Handle_ClippingPath(uint32_t) override { return Note(); }
  DResult Handle_PathConstruction(uint32_t) override { return Note(); }
  DResult Handle_GeneralGraphicState(uint32_t) override { return Note(); }
  DResult Handle_BeginEndText(uint32_t) override { return Note(); }
  DResult Handle_TextState(uint32_t) override { return Note(); }
  DResult Handle_TextPositioning(uint32_t) override { return Note(); }
  DResult Handle_TextShowing(uint32_t) override { return Note(); }
  DResult Handle_Type3Font(uint32_t) override { return Note(); }
  DResult Handle_Color(uint32_t, double*, uint32_t, DPDFString& name) override {
    Note();
    // SCN and scn take their pattern name off the stack first.
    if (name.length) seen.push_back(NameText(name));
    return 0;
  }
  DResult Handle_Shading(uint32_t, DPDFString&) override { return Note(); }
  DResult Handle_Do(uint32_t, DPDFString&) override { return Note(); }
  DResult Handle_MarkedContent(uint32_t) override { return Note(); }
  DResult Handle_Compatibility(uint32_t) override { return Note(); }

  const DPDF_Matrix& Ctm() const { return states[states.GetCount() - 1]->graphicState.ctm; }
};

DPDFDictionary* InheritedResources(DPDFObject* page) {
  DPDFDictionary* d = page ? page->GetDict() : nullptr;
  for (int i = 0; d && i < kMaxInheritDepth; ++i) {
    DResult r = 0;
    if (DPDFVariant* v = GetOneOfVariants(d->Get("Resources"), r, kMaskDictionary)) return v->GetDict();
    DPDFVariant* parent = GetOneOfVariants(d->Get("Parent"), r, kMaskDictionary);
    d = parent ? parent->GetDict() : nullptr;
  }
  return nullptr;
}

// Appends the decoded data of one content stream and a newline.
DResult AppendStream(DPDFVariant* ref, DSizedMemoryBlock& out, uint32_t& streams) {
  DResult r = 0;
  DPDFObject* obj = ref ? ref->GetObjectA(1, r) : nullptr;
  if (r < 0) return r;
  if (!obj || !obj->stream) return ostrel_code::kInvalidPropertyType;
  if ((r = obj->stream->Decode()) < 0) return r;
  DSIO* io = nullptr;
  int64_t off = 0, len = 0;
  DPDFDocument::pdfStorage* st = nullptr;
  obj->stream->GetCurIO(io, off, len, st);
  for (int64_t done = 0; io && done < len;) {
    uint32_t n = len - done > (1 << 20) ? (1u << 20) : (uint32_t)(len - done);
    int64_t status = 0;
    const uint8_t* p = io->GetReadBuffer(dsioFromStart, off + done, n, &status);
    if (!p) return status < 0 ? DSIOStatus(status) : ostrel_code::kRtIOError;
    if (int64_t w = out.Write(p, n); w < 0) return DSIOStatus(w);
    done += n;
  }
  ++streams;
  int64_t w = out.Write("\n", 1);
  return w < 0 ? DSIOStatus(w) : 0;
}

DResult GatherContent(DPDFObject* page, DSizedMemoryBlock& out, uint32_t& streams) {
  DPDFDictionary* d = page->GetDict();
  DPDFVariant* c = d ? d->Get("Contents") : nullptr;
  if (!c) return 0;  // an empty page
  if (c->type == vtReference) {
    DResult r = 0;
    DPDFVariant* target = GetLastVariant(c, r);
    if (!target) return r < 0 ? r : ostrel_code::kInvalidPropertyType;
    if (target->type != vtArray) return AppendStream(c, out, streams);
    c = target;
  }
  DPDFArray* a = c->GetArray();
  if (!a) return ostrel_code::kInvalidPropertyType;
  for (uint32_t i = 0; i < a->GetCount(); ++i)
    if (DResult r = AppendStream(a->Get(i), out, streams); r < 0) return r;
  return 0;
}

std::string OperatorText(const DPDFString& t) { return std::string((const char*)t.data, t.length); }

// The code the parser stopped with: the dispatcher's rules decide it, as
// the handlers of this host never fail.
DResult StopCode(uint32_t op) {
  if (op == pdfop_Unknown) return ostrel_code::kUnknownOperator;
  if (op == pdfop_Q) return ostrel_code::kNoSavedState;
  return ostrel_code::kInvalidContentState;
}

}  // namespace

int RunContent(const ContentOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    s.err << "ostrel: " << o.file << ": " << DescribeCode(r) << "\n";
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  int32_t pages = pdf.doc.GetPagesCount();
  if (pages < 0) {
    s.err << "ostrel: " << o.file << ": " << DescribeCode(pages) << "\n";
    return 1;
  }
  if (o.page < 1 || (int64_t)o.page > pages) {
    s.err << "ostrel: " << o.file << ": no page " << o.page << " (the file has " << pages << ")\n";
    return 2;
  }
  DPDFObject* page = pdf.doc.GetPage(o.page - 1);
  DSizedMemoryBlock content;
  content.Create(0, -2);
  uint32_t streams = 0;
  if (DResult r = page ? GatherContent(page, content, streams) : ostrel_code::kMissingItem; r < 0) {
    s.err << "ostrel: " << o.file << ": page " << o.page << ": " << DescribeCode(r) << "\n";
    return 1;
  }

  ContentPrinter host;
  if (DResult r = host.Init(&pdf.doc, InheritedResources(page)); r < 0) {
    s.err << "ostrel: " << o.file << ": " << DescribeCode(r) << "\n";
    return 1;
  }
  // Our own lexer finds each operator; the parser then gets the range from
  // after the previous operator through this one and one byte more (every
  // stream ends in a newline). That byte cannot start an operator, so a
  // successful operator lets the parser step over it, and a parser that
  // stopped right after the operator tells that the operator failed.
  SyntaxParser lex;
  lex.contentMode = 1;
  lex.SetIO(&content, 0, content.dataEnd);
  const int64_t end = content.dataEnd;
  json ops = json::array();
  json error = nullptr;
  std::vector<std::string> lexed;  // operands as read, for operators without a handler
  int64_t from = 0, tokenAt = 0;
  for (;;) {
    tokenAt = lex.GetCurOffset();
    DResult r = lex.GetNextElement();
    if (r < 0) break;
    const int32_t kind = lex.tokenKind;
    if (kind == SyntaxParser::tkInlineImage) {
      // BI ... ID data EI changes nothing; shown as one entry.
      json e = {{"offset", tokenAt}, {"operator", "ID"}, {"operands", lexed}, {"bytes", lex.tokenText.length}};
      ops.push_back(e);
      lexed.clear();
      continue;
    }
    if (kind != SyntaxParser::tkKeyword) {
      if (kind == SyntaxParser::tkInteger) {
        lexed.push_back(std::to_string(lex.intValue));
      } else if (kind == SyntaxParser::tkReal) {
        lexed.push_back(Number(lex.realValue));
      } else if (kind == SyntaxParser::tkName) {
        lexed.push_back(NameText(lex.tokenText));
      } else if (kind == SyntaxParser::tkString) {
        lexed.push_back(StringText(lex.tokenText));
      } else if (kind == SyntaxParser::tkValue) {
        lexed.push_back(ValueText(lex.element));
      } else {
        break;
      }
      continue;
    }
    // The keyword's own offset: skip the white space before it.
    int64_t kwEnd = lex.GetCurOffset();
    int64_t kwAt = kwEnd - lex.tokenText.length;
    std::string opText = OperatorText(lex.tokenText);
    uint32_t op = PdfContentOperator2OpCode(lex.tokenText);
    int64_t stop = kwEnd < end ? kwEnd + 1 : kwEnd;
    host.called = false;
    host.SetIO(&content, from, stop - from);
    host.Parse(0);
    if (host.start <= kwEnd) {
      error = {{"offset", kwAt}, {"operator", opText}, {"code", StopCode(op)}};
      break;
    }
    json e = {{"offset", kwAt}, {"operator", opText}, {"operands", host.called ? host.seen : lexed}};
    if (op == pdfop_q || op == pdfop_Q || op == pdfop_cm) {
      const DPDF_Matrix& m = host.Ctm();
      e["level"] = host.GetStateLevel();
      e["ctm"] = {m.a, m.b, m.c, m.d, m.e, m.f};
    }
    ops.push_back(e);
    lexed.clear();
    // The byte after the operator goes back to our lexer: it may begin the
    // next operand.
    from = kwEnd;
    if (from >= end) break;
    lex.SetIO(&content, from, end - from);
  }

  if (o.json) {
    json j = {{"file", o.file}, {"page", o.page}, {"streams", streams}, {"operators", ops}};
    if (!error.is_null()) {
      const char* msg = GetFacilityErrorMessage(error["code"].get<DResult>());
      error["message"] = msg ? msg : "Unknown error";
    }
    j["error"] = error;
    s.out << j.dump(2) << "\n";
  } else {
    for (const json& e : ops) {
      s.out << e["offset"].get<int64_t>() << " ";
      for (const auto& a : e["operands"]) s.out << a.get<std::string>() << " ";
      s.out << e["operator"].get<std::string>();
      if (e.contains("bytes")) s.out << " (" << e["bytes"].get<uint32_t>() << " bytes) EI";
      if (e.contains("level")) {
        s.out << "  level " << e["level"].get<uint32_t>() << " ctm [";
        for (size_t i = 0; i < 6; ++i) s.out << (i ? " " : "") << Number(e["ctm"][i].get<double>());
        s.out << "]";
      }
      s.out << "\n";
    }
  }
  if (!error.is_null()) {
    s.err << "ostrel: " << o.file << ": page " << o.page << ": operator \""
          << error["operator"].get<std::string>() << "\" at offset " << error["offset"].get<int64_t>() << ": "
          << DescribeCode(error["code"].get<DResult>()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ostrel_tool

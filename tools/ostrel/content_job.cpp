#include "tools/ostrel/content_job.h"

#include <algorithm>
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
    if (b < 0x21 || b > 0x7E || b == '#' || b == '/' || b == '(' || b == ')' || b == '<' ||
        b == '>' || b == '[' || b == ']' || b == '{' || b == '}' || b == '%') {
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
    case vtNull:
      return "null";
    case vtBoolean:
      return v->boolValue ? "true" : "false";
    case vtInteger:
      return std::to_string(v->intValue);
    case vtReal:
      return Number(v->realValue);
    case vtName:
      return NameText(*v->stringValue);
    case vtString:
      return StringText(*v->stringValue);
    case vtArray: {
      std::string out = "[";
      for (uint32_t i = 0; i < v->arrayValue->GetCount(); ++i)
        out += (i ? " " : "") + ValueText(v->arrayValue->Get(i));
      return out + "]";
    }
    case vtDictionary:
      return "<<...>>";
    default:
      return "?";
  }
}

std::string ItemText(const DPDF_Parser_Stack::Item& it) {
  switch (it.kind) {
    case DPDF_Parser_Stack::ikNumber:
      return Number(it.number);
    case DPDF_Parser_Stack::ikName:
      return NameText(it.text);
    case DPDF_Parser_Stack::ikString:
      return StringText(it.text);
    default: {
      std::string out = "[";
      for (uint32_t i = 0; i < it.array->GetCount(); ++i)
        out += (i ? " " : "") + ValueText(it.array->Get(i));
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
    if (DPDFVariant* v = GetOneOfVariants(d->Get("Resources"), r, kMaskDictionary))
      return v->GetDict();
    DPDFVariant* parent = GetOneOfVariants(d->Get("Parent"), r, kMaskDictionary);
    d = parent ? parent->GetDict() : nullptr;
  }
  return nullptr;
}

// Appends the decoded data of one content stream and a newline.
// The decoded data goes straight into out, bounded by the decode limits.
DResult AppendStream(DPDFVariant* ref, DSizedMemoryBlock& out, uint32_t& streams,
                     const DecodeLimits& limits) {
  DResult r = 0;
  DPDFObject* obj = ref ? ref->GetObjectA(1, r) : nullptr;
  if (r < 0) return r;
  if (!obj || !obj->stream) return ostrel_code::kInvalidPropertyType;
  int64_t room = std::max<int64_t>(0, limits.perFile - out.dataEnd);
  out.Seek(dsioFromStart, out.dataEnd);
  if ((r = obj->stream->DecodeInto(&out, std::min(limits.perStream, room))) < 0) return r;
  out.Seek(dsioFromStart, out.dataEnd);
  ++streams;
  int64_t w = out.Write("\n", 1);
  return w < 0 ? DSIOStatus(w) : 0;
}

DResult GatherContent(DPDFObject* page, DSizedMemoryBlock& out, uint32_t& streams,
                      const DecodeLimits& limits) {
  DPDFDictionary* d = page->GetDict();
  DPDFVariant* c = d ? d->Get("Contents") : nullptr;
  if (!c) return 0;  // an empty page
  if (c->type == vtReference) {
    DResult r = 0;
    DPDFVariant* target = GetLastVariant(c, r);
    if (!target) return r < 0 ? r : ostrel_code::kInvalidPropertyType;
    if (target->type != vtArray) return AppendStream(c, out, streams, limits);
    c = target;
  }
  DPDFArray* a = c->GetArray();
  if (!a) return ostrel_code::kInvalidPropertyType;
  for (uint32_t i = 0; i < a->GetCount(); ++i)
    if (DResult r = AppendStream(a->Get(i), out, streams, limits); r < 0) return r;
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

// Prints each operator as it is parsed, so memory does not grow with the
// number of operators: text lines, or the entries of the JSON array.
class OperatorPrinter {
 public:
  OperatorPrinter(Streams s, bool json) : s_(s), json_(json) {}
  void Begin(const json& head) {
    if (!json_) return;
    // The head's keys, then the array that is filled as parsing goes on.
    std::string text = JsonText(head);
    text.resize(text.size() - 2);  // "\n}"
    s_.out << text << ",\n  \"operators\": [";
  }
  void Operator(const json& e) {
    if (json_) {
      s_.out << (first_ ? "\n    " : ",\n    ") << JsonText(e, 0);
      first_ = false;
      return;
    }
    s_.out << e["offset"].get<int64_t>() << " ";
    for (const auto& a : e["operands"]) s_.out << a.get_ref<const std::string&>() << " ";
    s_.out << e["operator"].get_ref<const std::string&>();
    if (e.contains("bytes")) s_.out << " (" << e["bytes"].get<uint32_t>() << " bytes) EI";
    if (e.contains("level")) {
      s_.out << "  level " << e["level"].get<uint32_t>() << " ctm [";
      for (size_t i = 0; i < 6; ++i) s_.out << (i ? " " : "") << Number(e["ctm"][i].get<double>());
      s_.out << "]";
    }
    s_.out << "\n";
  }
  void End(const json& error) {
    if (!json_) return;
    s_.out << (first_ ? "],\n" : "\n  ],\n") << "  \"error\": " << JsonText(error, 0) << "\n}\n";
  }

 private:
  Streams s_;
  bool json_;
  bool first_ = true;
};

}  // namespace

DResult CountInlineImages(DPDFObject* page, const DecodeLimits& limits, uint32_t& count) {
  count = 0;
  DSizedMemoryBlock content;
  content.Create(0, -2);
  uint32_t streams = 0;
  if (DResult r = GatherContent(page, content, streams, limits); r < 0) return r;
  SyntaxParser lex;
  lex.contentMode = 1;
  lex.SetIO(&content, 0, content.dataEnd);
  while (lex.GetNextElement() >= 0) count += lex.tokenKind == SyntaxParser::tkInlineImage;
  return 0;
}

namespace {

// The page asked for: kExitOk with page set, or the exit status, the
// problem reported.
int FindContentPage(const ContentOptions& o, Streams s, PdfSession& pdf, DPDFObject*& page) {
  int32_t pages = pdf.doc.GetPagesCount();
  if (!CheckedCount(s.err, o.file, "pages", pages)) return kExitFailed;
  if (o.page < 1 || (int64_t)o.page > pages) {
    ReportProblem(
        s.err, o.file,
        "no page " + std::to_string(o.page) + " (the file has " + std::to_string(pages) + ")");
    return kExitUsage;
  }
  page = pdf.doc.GetPage(o.page - 1);
  return kExitOk;
}

// An operand token as text, kept for operators without a handler; false
// for a token that is no operand.
bool KeepOperand(const SyntaxParser& lex, std::vector<std::string>& lexed) {
  switch (lex.tokenKind) {
    case SyntaxParser::tkInteger:
      lexed.push_back(std::to_string(lex.intValue));
      return true;
    case SyntaxParser::tkReal:
      lexed.push_back(Number(lex.realValue));
      return true;
    case SyntaxParser::tkName:
      lexed.push_back(NameText(lex.tokenText));
      return true;
    case SyntaxParser::tkString:
      lexed.push_back(StringText(lex.tokenText));
      return true;
    case SyntaxParser::tkValue:
      lexed.push_back(ValueText(lex.element));
      return true;
    default:
      return false;
  }
}

// Prints every operator of content as the parser runs it; returns the
// operator it stopped at (null when none), stopCode its code.
json PrintOperators(DSizedMemoryBlock& content, ContentPrinter& host, OperatorPrinter& printer,
                    DResult& stopCode) {
  // Our own lexer finds each operator; the parser then gets the range from
  // after the previous operator through this one and one byte more (every
  // stream ends in a newline). That byte cannot start an operator, so a
  // successful operator lets the parser step over it, and a parser that
  // stopped right after the operator tells that the operator failed.
  SyntaxParser lex;
  lex.contentMode = 1;
  lex.SetIO(&content, 0, content.dataEnd);
  const int64_t end = content.dataEnd;
  std::vector<std::string> lexed;  // operands as read, for operators without a handler
  int64_t from = 0;
  for (;;) {
    const int64_t tokenAt = lex.GetCurOffset();
    if (lex.GetNextElement() < 0) break;
    if (lex.tokenKind == SyntaxParser::tkInlineImage) {
      // BI ... ID data EI changes nothing; shown as one entry.
      printer.Operator({{"offset", tokenAt},
                        {"operator", "ID"},
                        {"operands", lexed},
                        {"bytes", lex.tokenText.length}});
      lexed.clear();
      continue;
    }
    if (lex.tokenKind != SyntaxParser::tkKeyword) {
      if (!KeepOperand(lex, lexed)) break;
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
      stopCode = StopCode(op);
      json error = {{"offset", kwAt}, {"operator", opText}};
      error.update(CodeJson(stopCode));
      return error;
    }
    json e = {
        {"offset", kwAt}, {"operator", opText}, {"operands", host.called ? host.seen : lexed}};
    if (op == pdfop_q || op == pdfop_Q || op == pdfop_cm) {
      const DPDF_Matrix& m = host.Ctm();
      e["level"] = host.GetStateLevel();
      e["ctm"] = {m.a, m.b, m.c, m.d, m.e, m.f};
    }
    printer.Operator(e);
    lexed.clear();
    // The byte after the operator goes back to our lexer: it may begin the
    // next operand.
    from = kwEnd;
    if (from >= end) break;
    lex.SetIO(&content, from, end - from);
  }
  return nullptr;
}

}  // namespace

int RunContent(const ContentOptions& o, Streams s) {
  PdfSession pdf;
  if (DResult r = pdf.Open(o.file, o.password, !o.noRepair); r < 0) {
    ReportOpenError(s.err, o.file, pdf, r);
    return ExitStatusFor(r);
  }
  RepairWarning warning(pdf, o.file, s.err);
  DPDFObject* page = nullptr;
  if (int st = FindContentPage(o, s, pdf, page); st != kExitOk) return st;
  const std::string where = "page " + std::to_string(o.page);
  DSizedMemoryBlock content;
  content.Create(0, -2);
  uint32_t streams = 0;
  if (DResult r =
          page ? GatherContent(page, content, streams, o.limits) : ostrel_code::kMissingItem;
      r < 0) {
    ReportError(s.err, o.file, r, where);
    return kExitFailed;
  }
  ContentPrinter host;
  if (DResult r = host.Init(&pdf.doc, InheritedResources(page)); r < 0) {
    ReportError(s.err, o.file, r, where);
    return kExitFailed;
  }
  OperatorPrinter printer(s, o.json);
  printer.Begin(
      {{"format", kJsonFormat}, {"file", o.file}, {"page", o.page}, {"streams", streams}});
  DResult stopCode = 0;
  json error = PrintOperators(content, host, printer, stopCode);
  printer.End(error);
  if (error.is_null()) return kExitOk;
  if (o.json) return kExitFailed;  // the failure is in the JSON
  ReportError(s.err, o.file, stopCode,
              where + ", operator \"" + error["operator"].get<std::string>() + "\" at offset " +
                  std::to_string(error["offset"].get<int64_t>()));
  return kExitFailed;
}

}  // namespace ostrel_tool

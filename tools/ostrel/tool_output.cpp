/*
 * Turns result codes and JSON values into the text the commands print. An error line is built in
 * layers: the code is formatted as hex, its message is looked up, and the reporting functions add
 * the prefix and the newline. JSON takes a separate path, a recursive walk over the value that
 * appends to one string and sends keys and string values through the same escaping routine. That
 * routine tests each position for valid UTF-8, so malformed bytes become escapes and cannot make
 * the output fail. Nothing here keeps state between calls.
 */
#include "tools/ostrel/tool_output.h"

#include <cstdio>

#include "platform/runtime/facility_registry.h"

namespace ostrel_tool {

namespace {

using nlohmann::json;

// The library's codes that have no row in its registered message table.
const char* UnlistedMessage(DResult code) {
  switch (code) {
    case ostrel_code::kBadArgument:
      return "Argument or state not usable";
    case ostrel_code::kNoRoot:
      return "Trailer names no /Root";
    case ostrel_code::kMissingItem:
      return "Required item missing or inconsistent";
    case ostrel_code::kCancelled:
      return "Cancelled";
    case ostrel_code::kOutOfMemory:
      return "Out of memory";
    case ostrel_code::kNotSupported:
      return "Not supported";
    case ostrel_code::kAlreadyWritten:
      return "Object already written";
    default:
      return "Unknown error";
  }
}

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0. Over-long
// forms and encoded surrogates are not valid: their bytes are escaped, so
// that every escaped text decodes to exactly one byte string.
size_t Utf8Length(const unsigned char* p, size_t n) {
  // Reads p[0] before looking at n, so n must be at least 1; the loop in AppendString guarantees
  // that.
  unsigned char c = p[0];
  size_t len;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0 and C1 could only start over-long two-byte forms, so they are left out here and the range
  // check below needs no case for length 2.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 9F BF gives 0x7FF, which fits in two bytes,
  // and F4 90 80 80 gives 0x110000, past the last code point.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

void AppendString(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  const auto* p = (const unsigned char*)s.data();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = p[i];
    size_t len = Utf8Length(p + i, s.size() - i);
    if (len == 0) {
      out += "\\udc";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    if (len > 1) {
      out.append(s, i, len);
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // JSON demands escapes only below 0x20; 7F is escaped as well, so no control character
        // from ASCII reaches the output raw.
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += (char)c;
        }
    }
    ++i;
  }
  out += '"';
}

void AppendJson(std::string& out, const json& j, int indent, int level) {
  // With indent 0 this adds nothing, which keeps the whole text on one line.
  auto newline = [&](int at) {
    if (indent <= 0) return;
    out += '\n';
    out.append((size_t)(indent * at), ' ');
  };
  const char* colon = indent > 0 ? ": " : ":";
  switch (j.type()) {
    case json::value_t::object: {
      // Returning early keeps an empty object as {} instead of splitting its braces over two
      // lines.
      if (j.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        AppendString(out, it.key());
        out += colon;
        AppendJson(out, it.value(), indent, level + 1);
      }
      newline(level);
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < j.size(); ++i) {
        if (i) out += ',';
        newline(level + 1);
        AppendJson(out, j[i], indent, level + 1);
      }
      newline(level);
      out += ']';
      return;
    }
    case json::value_t::string:
      // dump() is avoided for strings because by default it throws on invalid UTF-8.
      AppendString(out, j.get_ref<const std::string&>());
      return;
    default:
      // Numbers, booleans and null hold no bytes from outside.
      out += j.dump();
  }
}

}  // namespace

std::string CodeText(DResult code) {
  // The text takes 11 bytes with its terminator: 0x, eight digits and the NUL.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", (uint32_t)code);
  return buf;
}

std::string CodeMessage(DResult code) {
  // The registered table is asked first; the local texts serve only codes for which it returns
  // null.
  const char* msg = GetFacilityErrorMessage(code);
  return msg ? msg : UnlistedMessage(code);
}

std::string DescribeCode(DResult code) { return CodeText(code) + " " + CodeMessage(code); }

void ReportError(std::ostream& err, const std::string& what, DResult code,
                 const std::string& detail) {
  err << "ostrel: " << what << ": " << DescribeCode(code);
  if (!detail.empty()) err << " (" << detail << ")";
  err << "\n";
}

void ReportProblem(std::ostream& err, const std::string& what, const std::string& text) {
  err << "ostrel: " << what << ": " << text << "\n";
}

json CodeJson(DResult code) { return {{"code", CodeText(code)}, {"message", CodeMessage(code)}}; }

bool CheckedCount(std::ostream& err, const std::string& file, const char* what, int64_t r) {
  // Zero is a valid count. Only a negative r is narrowed to a result code and reported.
  if (r >= 0) return true;
  ReportError(err, file, (DResult)r, std::string("counting ") + what);
  return false;
}

std::string JsonText(const json& j, int indent) {
  std::string out;
  AppendJson(out, j, indent, 0);
  return out;
}

std::string JsonString(const std::string& bytes) {
  std::string out;
  AppendString(out, bytes);
  return out;
}

}  // namespace ostrel_tool

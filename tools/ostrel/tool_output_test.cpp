// The tool's shared printing: JSON text that keeps every byte, and result
// codes as the messages show them.
#include "tools/ostrel/tool_output.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using nlohmann::json;
using ostrel_tool::JsonString;
using ostrel_tool::JsonText;

// Each row pairs input bytes with the exact literal expected, quotes included. The malformed rows
// fail at different checks: C0 is no valid lead byte, E2 82 ends one byte short, ED A0 80 decodes
// to the surrogate D800, and F4 90 80 80 lies past the last code point. In each of them every byte
// must come out as its own escape.
TEST(ToolJson, ByteStringsAreEscapedLosslessly) {
  const struct {
    const char* name;
    // A std::string, so that the NUL row can carry its length of 3 instead of ending at the zero
    // byte.
    std::string bytes;
    std::string json;
  } cases[] = {
      {"ascii", "a.pdf", "\"a.pdf\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", std::string("\n\t\x01\x7f", 4), "\"\\n\\t\\u0001\\u007f\""},
      {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"valid UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"Latin-1", "caf\xe9.pdf", "\"caf\\udce9.pdf\""},
      {"lone continuation", "\x80", "\"\\udc80\""},
      {"over-long slash", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
      {"encoded surrogate", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"cut sequence", "\xe2\x82", "\"\\udce2\\udc82\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.bytes), c.json);
  }
  // Whatever is valid UTF-8 reads back with a strict parser.
  json j = {{"file", "caf\xc3\xa9"}, {"n", 3}, {"list", {1, "x"}}, {"none", nullptr}};
  // Covers the default indent of 2; the next line repeats the check for the one-line form.
  EXPECT_EQ(json::parse(JsonText(j)), j);
  EXPECT_EQ(json::parse(JsonText(j, 0)), j);
  // Keys are escaped too, and nothing throws on bad bytes.
  EXPECT_EQ(JsonText(json{{"k\xff", "v\xfe"}}, 0), "{\"k\\udcff\":\"v\\udcfe\"}");
}

TEST(ToolJson, CodesAsTheMessagesShowThem) {
  EXPECT_EQ(ostrel_tool::CodeText(ostrel_code::kDocumentEncrypted), "0x820F27AD");
  EXPECT_EQ(ostrel_tool::CodeJson(ostrel_code::kDocumentEncrypted),
            json({{"code", "0x820F27AD"}, {"message", "Document is encrypted"}}));
  std::ostringstream err;
  ostrel_tool::ReportError(err, "a.pdf", ostrel_code::kDocumentEncrypted, "a password is needed");
  EXPECT_EQ(err.str(), "ostrel: a.pdf: 0x820F27AD Document is encrypted (a password is needed)\n");
  std::ostringstream none;
  // Zero must pass and print nothing: the final comparison covers the whole stream, so stray
  // output from this call would fail it.
  EXPECT_TRUE(ostrel_tool::CheckedCount(none, "a.pdf", "pages", 0));
  EXPECT_FALSE(
      ostrel_tool::CheckedCount(none, "a.pdf", "pages", ostrel_code::kInvalidObjectNumber));
  // The message is fetched through CodeMessage, so this pins the layout of the line and not the
  // library's wording.
  EXPECT_EQ(none.str(), "ostrel: a.pdf: 0x820F2719 " +
                            ostrel_tool::CodeMessage(ostrel_code::kInvalidObjectNumber) +
                            " (counting pages)\n");
}

}  // namespace

/*
 * Checks json_escape, which turns text into the inside of a JSON string, and json_optional_string,
 * which turns an optional text into null or a quoted, escaped string.
 */
#include "http/json_text.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(JsonEscape, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain text", "plain text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"line\nfeed\rtab\t", "line\\nfeed\\rtab\\t"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), "\\u0000\\u0001\\u0008\\u000c\\u001f"},
      {"\x7f", "\\u007f"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},  // C1 controls
      {"\xc2\xa0", "\xc2\xa0"},                // U+00A0 is kept
      {"a/b</script>", "a/b</script>"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x9c\x93 \xf0\x9f\x83\x8f",
       "gr\xc3\xbc\xc3\x9f \xe2\x9c\x93 \xf0\x9f\x83\x8f"},
      {"\xe2\x80\xa8", "\xe2\x80\xa8"},  // U+2028 is valid inside a JSON string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_escape(c.input), c.expected) << c.input;
  }
}

TEST(JsonOptionalString, NullOrQuotedEscapedText) {
  EXPECT_EQ(json_optional_string(std::nullopt), "null");
  EXPECT_EQ(json_optional_string(std::string()), "\"\"");
  EXPECT_EQ(json_optional_string(std::string("a\"b\n")), "\"a\\\"b\\n\"");
  // The text null comes out quoted, so it cannot be mistaken for an absent value.
  EXPECT_EQ(json_optional_string(std::string("null")), "\"null\"");
}

}  // namespace
}  // namespace feruna

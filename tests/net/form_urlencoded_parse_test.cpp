/*
 * Tests parse_urlencoded and query_parameter. parse_urlencoded splits a body on "&" and "=",
 * percent-decodes names and values with "+" as a space, and requires UTF-8 once decoded;
 * query_parameter looks up one name in an optional query. Failures carry fixed messages, which the
 * cases compare.
 */
#include <gtest/gtest.h>

#include "net/form_urlencoded.h"

namespace feruna {
namespace {

TEST(ParseUrlencoded, DecodesPairsWithTheLastOccurrenceWinning) {
  // The empty piece between "&&" is skipped, and the later a=2 replaces a=1.
  auto fields = parse_urlencoded("a=1&&b=%41+%42&a=2");
  ASSERT_TRUE(fields.ok()) << fields.error();
  EXPECT_EQ(fields.value(), (FormFields{{"a", "2"}, {"b", "A B"}}));
}

TEST(ParseUrlencoded, Pieces) {
  struct Case {
    std::string input;
    FormFields expected;
  };
  // A piece without "=" is a name with an empty value, and only the first "=" splits. Hex digits
  // match in either case, and a decoded "+" or "&" stays literal.
  const Case cases[] = {
      {"", {}},
      {"&&&", {}},
      {"flag", {{"flag", ""}}},
      {"k=", {{"k", ""}}},
      {"=v", {{"", "v"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"k=%c3%A9", {{"k", "\xC3\xA9"}}},
      {"%6B=%2B%26", {{"k", "+&"}}},
      {"k=caf\xC3\xA9", {{"k", "caf\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    auto fields = parse_urlencoded(c.input);
    ASSERT_TRUE(fields.ok()) << c.input << ": " << fields.error();
    EXPECT_EQ(fields.value(), c.expected) << c.input;
  }
}

TEST(ParseUrlencoded, Failures) {
  const std::string truncated = "registration form contains truncated percent encoding";
  const std::string invalid = "registration form contains invalid percent encoding";
  const std::string not_utf8 = "registration form is not valid UTF-8";
  // Fewer than two bytes after "%" is truncated, and non-hex digits are invalid. The first bad
  // piece decides, so "a=%ZZ&b=%4" reports invalid. Bytes that are not UTF-8 are refused whether
  // raw or percent-encoded.
  const std::pair<std::string, std::string> cases[] = {
      {"x=%4", truncated},
      {"x=%", truncated},
      {"%=1", truncated},
      {"x=%G1", invalid},
      {"x=%1G", invalid},
      {"x=%G", truncated},
      {"x=%FF", not_utf8},
      {"%C3=1", not_utf8},
      // "%" and one (two-byte) character is truncated; with two characters, invalid.
      {"x=%\xC3\xA9", truncated},
      {"x=%\xC3\xA9"
       "A",
       invalid},
      {"x=\xFF", not_utf8},
      {"a=%ZZ&b=%4", invalid},
      {"x=%ED%A0%80", not_utf8},
  };
  for (const auto& [input, message] : cases) {
    auto fields = parse_urlencoded(input);
    ASSERT_FALSE(fields.ok()) << input;
    EXPECT_EQ(fields.error(), message) << input;
  }
}

TEST(QueryParameter, LooksUpOneDecodedValue) {
  // An absent query, an empty query and a missing name all give an ok empty optional, while an
  // empty value gives "". The last occurrence wins, and bad encoding anywhere fails the lookup
  // even though state itself is well formed.
  EXPECT_EQ(query_parameter(std::nullopt, "state").value(), std::nullopt);
  EXPECT_EQ(query_parameter(std::string(), "state").value(), std::nullopt);
  EXPECT_EQ(query_parameter(std::string("code=x"), "state").value(), std::nullopt);
  EXPECT_EQ(query_parameter(std::string("state=&code=x"), "state").value(), "");
  EXPECT_EQ(query_parameter(std::string("state=a%2Fb&state=c+d"), "state").value(), "c d");
  auto failed = query_parameter(std::string("state=ok&x=%ZZ"), "state");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "registration form contains invalid percent encoding");
}

}  // namespace
}  // namespace feruna

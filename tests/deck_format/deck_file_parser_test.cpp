/*
 * Exercises parse_deck_file on text decks. A deck has an optional metadata header, opened by a
 * deck_version=2 line and closed by :::, followed by datums. Each datum is prompt lines, a ---
 * line, response lines and an optional closing separator that may carry a numeric id and an i
 * flag. Valid inputs are compared with expected metadata and datums. Error inputs are compared
 * with the error's kind, its one-based line and its full message. One test feeds every prefix of a
 * file to show each either parses or fails with a non-empty message.
 */
#include "deck_format/deck_file_parser.h"

#include <gtest/gtest.h>

#include <map>

namespace feruna {
namespace {

using Kind = DeckParseError::Kind;
using Metadata = std::map<std::string, std::string>;

// The id is absent and the i flag clear unless given; the aggregate order is id, prompt, response,
// flag, which differs from the parameter order.
DeckDatum datum(std::string prompt, std::string response, std::optional<uint64_t> id = {},
                bool i_flag = false) {
  return DeckDatum{id, std::move(prompt), std::move(response), i_flag};
}

// metadata is nullopt when the file has no header at all and an empty map when the header holds
// only the version line, since the version key is never stored.
struct ValidCase {
  std::string name;
  std::string text;
  std::optional<Metadata> metadata;
  std::vector<DeckDatum> datums;
};

TEST(ParseDeckFile, ValidFiles) {
  // The cases show the rules. Leading and trailing blank lines are dropped, including lines of
  // U+3000, but inner blank lines and spaces on text lines are kept. A header is recognised only
  // from an exact lower-case deck_version key with an =. Keys and values are trimmed, and a value
  // keeps any further =. CR LF endings are stripped while a lone CR stays in the line. =007= reads
  // as id 7, and the largest id is UINT64_MAX.
  const ValidCase cases[] = {
      {"empty", "", std::nullopt, {}},
      {"blank lines only", "\n  \n\t\r\n\u3000", std::nullopt, {}},
      {"complete example",
       "deck_version=2\ntitle=Spanish verbs\n:::\nto eat\n---\ncomer\n=1=\nto drink\n---\n"
       "beber\n=2i=\n",
       Metadata{{"title", "Spanish verbs"}},
       {datum("to eat", "comer", 1), datum("to drink", "beber", 2, true)}},
      {"header-less keeps title lines as prompt text",
       "title=x\n---\ny\n",
       std::nullopt,
       {datum("title=x", "y")}},
      {"version with spaces", "\n deck_version = 2 \n:::\n", Metadata{}, {}},
      {"upper-case version key is text",
       "DECK_VERSION=2\n---\na",
       std::nullopt,
       {datum("DECK_VERSION=2", "a")}},
      {"version without = is text",
       "deck_version\n---\na",
       std::nullopt,
       {datum("deck_version", "a")}},
      {"value keeps further =, blank lines skipped",
       "deck_version=2\n\ntitle=a=b\n empty = \n  :::  \nq\n---\nr",
       Metadata{{"title", "a=b"}, {"empty", ""}},
       {datum("q", "r")}},
      {"last datum without separator", "q\n---\na", std::nullopt, {datum("q", "a")}},
      {"separators of every form",
       "a\n---\nb\n===\nc\n---\nd\n=i=\ne\n---\nf\n=007=\ng\n---\nh\n=18446744073709551615i=\n",
       std::nullopt,
       {datum("a", "b"), datum("c", "d", {}, true), datum("e", "f", 7),
        datum("g", "h", UINT64_MAX, true)}},
      {"look-alike lines are text",
       "=a=\n--- \n ===\n=ii=\n---\n====\n=\n=1\nabc\n===\nx\n---\ny\n===",
       std::nullopt,
       {datum("=a=\n--- \n ===\n=ii=", "====\n=\n=1\nabc"), datum("x", "y")}},
      {"text keeps spaces and inner blank lines",
       "\n\n  q1  \n\n q2\n\n---\n\n r \n\n",
       std::nullopt,
       {datum("  q1  \n\n q2", " r ")}},
      {"CRLF line endings",
       "deck_version=2\r\ntitle=T\r\n:::\r\nq\r\n---\r\na\r\n=3=\r\n",
       Metadata{{"title", "T"}},
       {datum("q", "a", 3)}},
      {"lone CR stays in the line", "q\n---\na\r\n---\r", std::nullopt, {datum("q", "a\n---\r")}},
      {"trailing space after --- is text",
       "q\n---\na\n--- ",
       std::nullopt,
       {datum("q", "a\n--- ")}},
  };
  // ASSERT_TRUE leaves the whole test on the first failed parse, so later cases are skipped, but
  // it keeps parsed-> from being used on an error.
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_deck_file(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->metadata, c.metadata);
    EXPECT_EQ(parsed->datums, c.datums);
  }
}

// metadata_value answers only for stored keys: deck_version is consumed as the format version and
// not kept, and a file without a header answers nullopt for any key.
TEST(ParseDeckFile, MetadataLookup) {
  auto with_title = parse_deck_file("deck_version=2\ntitle=Verbs\n:::\n");
  EXPECT_EQ(with_title->metadata_value("title"), "Verbs");
  EXPECT_EQ(with_title->metadata_value("deck_version"), std::nullopt);
  EXPECT_EQ(with_title->metadata_value("author"), std::nullopt);
  EXPECT_EQ(parse_deck_file("q\n---\na")->metadata_value("title"), std::nullopt);
}

// line is one-based; for unterminated blocks and empty datums it names where the block started,
// not where input ran out.
struct ErrorCase {
  std::string text;
  Kind kind;
  size_t line;
  std::string message;
};

TEST(ParseDeckFile, Errors) {
  const ErrorCase cases[] = {
      {"\ndeck_version=3\n:::\n", Kind::UnsupportedVersion, 2,
       "unsupported deck version `3` on line 2; expected `2`"},
      {"deck_version= 2.0 \n", Kind::UnsupportedVersion, 1,
       "unsupported deck version `2.0` on line 1; expected `2`"},
      {"\n\ndeck_version=2\ntitle=x\n", Kind::UnterminatedMetadata, 3,
       "expected `:::` after metadata starting on line 3"},
      {"deck_version=2\n---\n:::\n", Kind::InvalidMetadataLine, 2,
       "invalid metadata line 2; expected `key=value`"},
      {"deck_version=2\nTitle=x\n:::\n", Kind::InvalidMetadataLine, 2,
       "invalid metadata line 2; expected `key=value`"},
      {"deck_version=2\n=x\n:::\n", Kind::InvalidMetadataLine, 2,
       "invalid metadata line 2; expected `key=value`"},
      {"deck_version=2\ntitle=a\n title = b\n:::\n", Kind::DuplicateMetadataKey, 3,
       "duplicate metadata key `title` on line 3"},
      {"deck_version=2\ndeck_version=2\n:::\n", Kind::DuplicateMetadataKey, 2,
       "duplicate metadata key `deck_version` on line 2"},
      {"q\n---\na\n=0=\n", Kind::InvalidDatumSeparator, 4,
       "invalid datum separator `=0=` on line 4; expected `=number=`, `=numberi=`, or `=i=`"},
      {"q\n---\na\n=1x=", Kind::InvalidDatumSeparator, 4,
       "invalid datum separator `=1x=` on line 4; expected `=number=`, `=numberi=`, or `=i=`"},
      {"q\n---\na\n=18446744073709551616=", Kind::InvalidDatumSeparator, 4,
       "invalid datum separator `=18446744073709551616=` on line 4; expected `=number=`, "
       "`=numberi=`, or `=i=`"},
      {"q\n---\na\n=1ii=", Kind::InvalidDatumSeparator, 4,
       "invalid datum separator `=1ii=` on line 4; expected `=number=`, `=numberi=`, or `=i=`"},
      {"q\n---\na\n=1 =\r\n", Kind::InvalidDatumSeparator, 4,
       "invalid datum separator `=1 =` on line 4; expected `=number=`, `=numberi=`, or `=i=`"},
      {"\n\nq\nmore\n", Kind::UnterminatedPrompt, 3,
       "expected `---` after prompt starting on line 3"},
      {"q\n===\n---\na", Kind::UnterminatedPrompt, 1,
       "expected `---` after prompt starting on line 1"},
      {"q\n=5=\n", Kind::UnterminatedPrompt, 1, "expected `---` after prompt starting on line 1"},
      {"q\n---\na\n---\nb", Kind::UnexpectedPromptSeparator, 4,
       "unexpected `---` on line 4; expected response text or `===`"},
      {"---\n---\n", Kind::UnexpectedPromptSeparator, 2,
       "unexpected `---` on line 2; expected response text or `===`"},
      {"\n---\na\n", Kind::InvalidDatum, 2,
       "invalid datum starting on line 2: datum prompt must not be empty"},
      {"---\n\n \n===", Kind::InvalidDatum, 1,
       "invalid datum starting on line 1: datum prompt must not be empty"},
      {"q\n---\n \n\t\n=1=", Kind::InvalidDatum, 1,
       "invalid datum starting on line 1: datum response must not be empty"},
      {"q\n---\n", Kind::InvalidDatum, 1,
       "invalid datum starting on line 1: datum response must not be empty"},
      {"a\n---\nb\n=7=\nc\n---\nd\n=07i=\n", Kind::DuplicateCardId, 8,
       "duplicate card id 7 on line 8"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_deck_file(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), c.kind);
    EXPECT_EQ(parsed.error().line(), c.line);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// Every prefix of a well-formed file either parses or fails with a value; nothing crashes.
TEST(ParseDeckFile, EveryPrefixGivesAValue) {
  // The file mixes a CR LF header line, a blank line between datums and a last datum with no
  // closing separator, so prefixes are cut inside each of these forms.
  const std::string text =
      "deck_version=2\r\ntitle=T\n:::\nq\n---\na\n=1=\n\nx\n---\ny\n=i=\nz\n---\nw";
  // length runs up to text.size() inclusive so the whole file is also checked; substr on a
  // string_view makes no copy of the text.
  for (size_t length = 0; length <= text.size(); ++length) {
    auto parsed = parse_deck_file(std::string_view(text).substr(0, length));
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error().message().empty());
    }
  }
  // The whole file gives three datums, the last one closed by the end of input.
  EXPECT_EQ(parse_deck_file(text)->datums.size(), 3u);
}

}  // namespace
}  // namespace feruna

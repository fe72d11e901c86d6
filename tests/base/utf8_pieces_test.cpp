/*
 * Checks that Utf8Pieces splits bytes into pieces, each with its bytes, start offset, code point
 * and a validity flag. It collects every piece into comparable records and matches them against
 * expected lists. A well-formed sequence gives one valid piece with its decoded code point. Any
 * other byte, including each byte of an overlong form or a surrogate, becomes its own invalid
 * piece whose code point is the byte value.
 */
#include "base/utf8_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feruna {
namespace {

struct Seen {
  std::string bytes;
  size_t offset;
  char32_t code_point;
  bool valid;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of records field by field.
  bool operator==(const Seen&) const = default;
};

// Copies each piece's bytes into an owned string so the record outlives the view into text; the
// vector keeps the order in which the range yields pieces.
std::vector<Seen> walk(std::string_view text) {
  std::vector<Seen> seen;
  for (const Utf8Piece& piece : Utf8Pieces(text)) {
    seen.push_back({std::string(piece.bytes), piece.offset, piece.code_point, piece.valid});
  }
  return seen;
}

TEST(Utf8Pieces, SequencesAndStrayBytes) {
  const struct {
    std::string text;
    std::vector<Seen> pieces;
  } cases[] = {
      {"", {}},
      {"a\xC3\xA9", {{"a", 0, 'a', true}, {"\xC3\xA9", 1, 0xE9, true}}},
      {"\xF0\x9F\x98\x80!", {{"\xF0\x9F\x98\x80", 0, 0x1F600, true}, {"!", 4, '!', true}}},
      // A stray C1 byte keeps its value; a cut sequence is one piece per byte.
      {"\x85x", {{"\x85", 0, 0x85, false}, {"x", 1, 'x', true}}},
      {"\xE2\x82", {{"\xE2", 0, 0xE2, false}, {"\x82", 1, 0x82, false}}},
      // Overlong forms and surrogates are not sequences.
      {"\xC0\xAF", {{"\xC0", 0, 0xC0, false}, {"\xAF", 1, 0xAF, false}}},
      {"\xED\xA0\x80",
       {{"\xED", 0, 0xED, false}, {"\xA0", 1, 0xA0, false}, {"\x80", 2, 0x80, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(walk(c.text), c.pieces);
  }
}

}  // namespace
}  // namespace feruna

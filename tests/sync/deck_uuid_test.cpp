/*
 * Tests parsing of deck UUIDs into lowercase canonical text and the generation of random version-4
 * UUIDs. parse_deck_uuid trims surrounding whitespace and then checks byte length, hexadecimal
 * digits and hyphen positions. It reports the leftmost problem and refuses the nil UUID. Each
 * generated UUID is fed back through the parser to show that generator and parser agree.
 */
#include "sync/model/deck_uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace feruna {
namespace {

TEST(ParseDeckUuid, CanonicalForm) {
  EXPECT_EQ(parse_deck_uuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0").value(),
            "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  // Surrounding whitespace, including an ideographic space and a newline, is trimmed, and upper
  // case is lowered.
  EXPECT_EQ(parse_deck_uuid(" 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 ").value(),
            "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(parse_deck_uuid("\u3000ffffffff-ffff-ffff-ffff-ffffffffffff\n").value(),
            "ffffffff-ffff-ffff-ffff-ffffffffffff");
  // The version digit is not checked, so a non-nil UUID with version digit 0 parses.
  EXPECT_EQ(parse_deck_uuid("00000000-0000-0000-0000-000000000001").value(),
            "00000000-0000-0000-0000-000000000001");
}

TEST(ParseDeckUuid, ErrorsInOrder) {
  using Kind = DeckUuidError::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::string message;
  };
  const std::string length = "UUID must contain 36 characters";
  const std::string hyphen = "UUID must use canonical hyphen positions";
  const std::string hex = "UUID contains a non-hexadecimal digit";
  // Length is counted in bytes after trimming. A trailing space trims to 35 bytes, while 34 ASCII
  // characters plus a two-byte é make 36 and reach the digit check. With the length right, the
  // leftmost bad character decides: a hyphen where a digit belongs reports a non-hex digit, and a
  // digit or other sign where a hyphen belongs reports a misplaced hyphen.
  const Case cases[] = {
      {"", Kind::WrongLength, length},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", Kind::WrongLength, length},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00", Kind::WrongLength, length},
      {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", Kind::WrongLength, length},
      // 36 characters, but a non-ASCII letter makes it longer than 36 bytes.
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\u00e9", Kind::WrongLength, length},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1\u00e9", Kind::NonHexDigit, hex},
      {"0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0-", Kind::MisplacedHyphen, hyphen},
      {"0f1e2d3c-4b5a-6978-8796+a5b4c3d2e1f0", Kind::MisplacedHyphen, hyphen},
      // A problem further left wins, whatever its kind.
      {"g0000000-0000-0000-0000_000000000000", Kind::NonHexDigit, hex},
      {"g0000000-0000-0000-0000-000000000000", Kind::NonHexDigit, hex},
      {"-0000000-0000-0000-0000-000000000000", Kind::NonHexDigit, hex},
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f ", Kind::WrongLength, length},
      {"00000000-0000-0000-0000-000000000000", Kind::NilUuid,
       "nil UUID is not a valid sync identity"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_deck_uuid(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().kind(), c.kind) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

TEST(GenerateUuid, VersionFourCanonicalAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto uuid = generate_uuid();
    ASSERT_TRUE(uuid.ok()) << uuid.error().message();
    const std::string& text = uuid.value();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 holds the version digit and index 19 the variant digit, which must be 8, 9, a or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(parse_deck_uuid(text).value(), text);
    seen.insert(text);
  }
  // 64 calls must give 64 distinct values.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(GenerateUuid, SetsVersionAndVariantBits) {
  unsigned char ones[16];
  unsigned char zeros[16] = {};
  for (unsigned char& b : ones) b = 0xFF;
  // Formatting forces the version and variant bits whatever the random bytes: all ones give 4 and
  // b at those positions, all zeros give 4 and 8.
  EXPECT_EQ(format_random_uuid(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_random_uuid(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST(GenerateUuid, DeviceFailures) {
  // generate_uuid_from reads its randomness from the given path. /dev/null ends at once, so the
  // buffer is never filled, and a missing path reports the system's error text.
  EXPECT_EQ(generate_uuid_from("/dev/null").error().message(),
            "could not read operating-system randomness: failed to fill whole buffer");
  EXPECT_EQ(generate_uuid_from("/nonexistent/urandom").error().message(),
            "could not read operating-system randomness: No such file or directory");
}

}  // namespace
}  // namespace feruna

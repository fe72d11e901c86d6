#include "base/unicode_text.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"  plain  ", "plain"},
      {"\t\r\n x \v\f", "x"},
      {"\u00a0\u3000inner space\u2029\u0085", "inner space"},
      {"\ufeffbom\ufeff", "\ufeffbom\ufeff"},  // a byte-order mark is not white space
      {"\xff  ", "\xff"},                      // invalid bytes stop the trim
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.input), c.expected) << c.input;
}

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("h\u00e9llo \U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // truncated
  EXPECT_EQ(utf8_lossy("a\xffz"), "a\ufffdz");
  EXPECT_EQ(utf8_lossy("\xe2\x82z"), "\ufffdz");  // one replacement per maximal subpart
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\ufffd\ufffd");
}

}  // namespace
}  // namespace feruna

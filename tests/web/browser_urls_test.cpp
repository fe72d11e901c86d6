/*
 * Tests the URL helpers. percent_encode_unreserved keeps letters, digits and '-._~' as they are
 * and writes every other byte as upper-case %XX. with_state appends an encoded state parameter,
 * after '?' when the URL has no query and after '&' when it does.
 */
#include "web/browser_urls.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(PercentEncodeUnreserved, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode_unreserved("0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(percent_encode_unreserved("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode_unreserved("a b+c/d?e&f=g%*"), "a%20b%2Bc%2Fd%3Fe%26f%3Dg%25%2A");
  // Multi-byte UTF-8 is encoded byte by byte, so é becomes two escapes.
  EXPECT_EQ(percent_encode_unreserved("\xC3\xA9\n"), "%C3%A9%0A");
}

TEST(WithState, JoinsWithQuestionMarkOrAmpersand) {
  EXPECT_EQ(with_state("https://social.example/oauth/authorize", "abc"),
            "https://social.example/oauth/authorize?state=abc");
  EXPECT_EQ(with_state("https://social.example/oauth/authorize?client_id=x", "a b"),
            "https://social.example/oauth/authorize?client_id=x&state=a%20b");
}

}  // namespace
}  // namespace feruna

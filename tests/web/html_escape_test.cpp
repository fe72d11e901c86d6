/*
 * Tests that html_escape replaces only & < > " and ', leaves all other bytes unchanged, and
 * escapes text that is already escaped a second time.
 */
#include "web/html_escape.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(HtmlEscape, ReplacesTheFiveSpecialCharactersOnly) {
  EXPECT_EQ(html_escape("<script>alert(\"x\" & 'y')</script>"),
            "&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;");
  EXPECT_EQ(html_escape("caf\xC3\xA9 /?=#%\t\n"), "caf\xC3\xA9 /?=#%\t\n");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape(""), "");
}

}  // namespace
}  // namespace feruna

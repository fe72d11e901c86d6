/*
 * Tests html_page. Both layouts wrap the content in the same document, with the title in both
 * <title> and <h1>. Lines puts each element on its own line and Compact joins them, and the
 * content is inserted as given.
 */
#include "web/html_page.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(HtmlPage, BothLayoutsFrameTheContentWithTheTitleAsHeading) {
  EXPECT_EQ(html_page(PageLayout::Lines, "T", "<p>x</p>\n"),
            "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>T"
            "</title>\n</head>\n<body>\n<main>\n<h1>T</h1>\n<p>x</p>\n</main>\n</body>\n</html>\n");
  EXPECT_EQ(html_page(PageLayout::Compact, "T", "<p>x</p>"),
            "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>T</title>"
            "</head>\n<body><main><h1>T</h1><p>x</p></main></body>\n</html>\n");
}

}  // namespace
}  // namespace feruna

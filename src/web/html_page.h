#pragma once
// The frame every browser page shares: doctype, language, charset, a title repeated as the
// main heading, and the closing tags. Two layouts, kept as the pages have always written
// them: the form and notice pages one element per line, the short result pages compact.

#include <string>
#include <string_view>

namespace feruna {

enum class PageLayout { Lines, Compact };

// `title` is written as is (it is the server's own text, never the client's); `content`
// follows the heading and is followed by "</main>".
std::string html_page(PageLayout layout, std::string_view title, std::string_view content);

}  // namespace feruna

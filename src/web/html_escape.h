#pragma once
// The only way text enters an HTML page.

#include <string>
#include <string_view>

namespace feruna {

// Replaces & < > " ' by &amp; &lt; &gt; &quot; &#39;; every other byte is copied.
std::string html_escape(std::string_view text);

}  // namespace feruna

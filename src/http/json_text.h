#pragma once
// The only way text enters a JSON body: JSON bodies are written from fixed templates.

#include <optional>
#include <string>
#include <string_view>

namespace feruna {

// Escapes for use inside a JSON string: \" \\ \n \r \t, every other character below
// U+0020 and U+007F..U+009F as \u00xx (lower-case hex). Everything else, "/" and
// non-ASCII included, is copied unchanged.
std::string json_escape(std::string_view text);

// "null" when absent, otherwise the escaped value in quotation marks.
std::string json_optional_string(const std::optional<std::string>& text);

}  // namespace feruna

#pragma once
// Store error texts as anonymous clients see them: where the server keeps its files (and
// where libpq found PostgreSQL's socket) stays in the server's log.

#include <string>
#include <string_view>

namespace feruna {

// `text` with each absolute path replaced by its last component ("/srv/root/bundles" by
// "bundles", "/" stays). A path is a word that begins with "/" at the start or after white
// space, a quote, "(", "=" or "`", and runs to the next white space, quote or "`"; trailing
// ":", ",", ";", "." and ")" are not part of it.
std::string without_directories(std::string_view text);

// The last component of a path, trailing slashes ignored: "/srv/my root/bundles/" gives
// "bundles", "/" gives "/".
std::string_view last_path_component(std::string_view path);

}  // namespace feruna

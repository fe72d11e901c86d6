#pragma once
// What this binary was built from: the project's release version and, when it was built
// from a git checkout, the abbreviated commit. Both are fixed at configure time.

#include <string>
#include <string_view>

namespace feruna {

// The release version, such as "0.2.0".
std::string_view build_version();

// The abbreviated commit, such as "abc1234", or empty outside a git checkout.
std::string_view build_revision();

// "{program} {version} ({revision})", or "{program} {version}" without a revision: the
// answer of --version and the first start-up line.
std::string version_line(std::string_view program);

}  // namespace feruna

#pragma once
// The "sha256:" text form of a SHA-256 digest, shared by bundle hashes and token digests.

#include <string>
#include <string_view>

namespace feruna {

// "sha256:" followed by the 64 lower-case hexadecimal digits of SHA-256 over `bytes`
// (71 characters in all).
std::string sha256_text(std::string_view bytes);

}  // namespace feruna

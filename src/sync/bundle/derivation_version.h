#pragma once
// Which derivation engine produced a recorded content-only hash. The stored hash of a deck
// uploaded with its study history is that of write_content_only_archive's bytes; a server
// whose engine writes other bytes must re-derive the hashes that an older engine recorded.

#include <cstdint>

namespace feruna {

// Version 1 is the engine of the releases before the number was recorded. Bump this on any
// change that alters the derived bytes (compressor, level, record layout); the pinned hash
// in content_only_bundle_test.cpp fails until it is updated with the bump.
inline constexpr int64_t kDerivationVersion = 2;

}  // namespace feruna

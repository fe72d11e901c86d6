#pragma once
// StoreTraits: what the shared state must know about a store to reach it and name it.

#include <string_view>

namespace feruna {

struct StoreTraits {
  // The health answer's "storage" value, e.g. "memory" or "sqlite".
  std::string_view storage_name;
  // True for a store that is not thread-safe: the state then calls it under its own lock,
  // one operation at a time, and an exception escaping it poisons that lock for good.
  // False for a store that orders concurrent callers itself.
  bool needs_outside_serialisation = false;
};

}  // namespace feruna

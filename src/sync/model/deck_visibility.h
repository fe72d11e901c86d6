#pragma once
// DeckVisibility: who may see and fetch a deck. Its text form is stored and sent as is.

#include <optional>
#include <string_view>

namespace feruna {

enum class DeckVisibility {
  Public,    // "public": listed and shared
  Unlisted,  // "unlisted": shared, not listed
  Private,   // "private": owner only
};

std::string_view deck_visibility_text(DeckVisibility visibility);

// The visibility whose text is exactly `text` (no trimming, case-sensitive), or none.
std::optional<DeckVisibility> parse_deck_visibility(std::string_view text);

}  // namespace feruna

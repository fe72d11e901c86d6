/*
 * Maps each DeckVisibility to its stored text and back. Parsing tries each enumerator's text in
 * turn, so the two directions stay in step.
 */
#include "sync/model/deck_visibility.h"

namespace feruna {

std::string_view deck_visibility_text(DeckVisibility visibility) {
  switch (visibility) {
    case DeckVisibility::Public:
      return "public";
    case DeckVisibility::Unlisted:
      return "unlisted";
    case DeckVisibility::Private:
      return "private";
  }
  // Reached only for a value outside the three enumerators. The empty view it returns matches no
  // parse input except empty text, which parse rejects anyway.
  return {};
}

std::optional<DeckVisibility> parse_deck_visibility(std::string_view text) {
  for (DeckVisibility v :
       {DeckVisibility::Public, DeckVisibility::Unlisted, DeckVisibility::Private}) {
    if (deck_visibility_text(v) == text) return v;
  }
  return std::nullopt;
}

}  // namespace feruna

#pragma once
// parse_deck_file: the parser of the root deck file of a bundle.

#include <string_view>

#include "base/result.h"
#include "deck_format/deck_document.h"
#include "deck_format/deck_parse_error.h"

namespace feruna {

// Parses deck file text (UTF-8) in one pass: lines split at "\n" (a "\r" before it is
// dropped), an optional metadata block opened by "deck_version=2" and closed by ":::", then
// datums of prompt, "---", response and an optional separator ("===", "=i=", "=N=",
// "=Ni=", 1 <= N <= 2^64 - 1, card ids unique). Returns the document, or the first problem
// found as a DeckParseError. Pure; no limits of its own (the caller bounds the input).
Result<DeckDocument, DeckParseError> parse_deck_file(std::string_view text);

}  // namespace feruna

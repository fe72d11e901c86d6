#pragma once
// DeckDocument: a parsed deck file, its metadata block and its datums (cards).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feruna {

struct DeckDatum {
  std::optional<uint64_t> card_id;  // from a "=number=" or "=numberi=" separator
  std::string prompt;               // lines joined with "\n", outer blank lines dropped
  std::string response;
  bool i_flag = false;  // the separator ended in "i="

  bool operator==(const DeckDatum&) const = default;
};

struct DeckDocument {
  // Key/value pairs of the metadata block without "deck_version"; absent when the file
  // has no metadata block.
  std::optional<std::map<std::string, std::string>> metadata;
  std::vector<DeckDatum> datums;

  // The value for `key`, absent when the key is missing or there is no metadata block.
  std::optional<std::string_view> metadata_value(std::string_view key) const {
    if (!metadata) return std::nullopt;
    const auto found = metadata->find(std::string(key));
    if (found == metadata->end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace feruna

#pragma once
// DeckMetadata: what the server keeps about a deck for listings, extracted from its
// bundle or read back from a stored record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/model/sync_input_error.h"

namespace feruna {

class DeckMetadata {
 public:
  // Normalizes and checks the fields, in this order:
  //  - title and deck_name: trimmed of Unicode white space, blank becomes absent; a line
  //    break left inside gives "title must fit on one line" / "deck_name must fit on one line".
  //  - audio_formats: each trimmed (a line break gives "audio_format must fit on one line"),
  //    blanks dropped, leading "." removed, ASCII-lower-cased; only "mp3", "opus" and "wav"
  //    are kept, without duplicates, in ascending byte order.
  //  - counts pass through, except that managed_audio_file_count is capped at
  //    audio_file_count when both are present.
  static Result<DeckMetadata, SyncInputError> create(
      std::optional<std::string> title, std::optional<std::string> deck_name,
      std::optional<uint64_t> card_count, std::optional<uint64_t> audio_file_count,
      std::optional<uint64_t> managed_audio_file_count, std::vector<std::string> audio_formats);

  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& deck_name() const { return deck_name_; }
  std::optional<uint64_t> card_count() const { return card_count_; }
  std::optional<uint64_t> audio_file_count() const { return audio_file_count_; }
  std::optional<uint64_t> managed_audio_file_count() const { return managed_audio_file_count_; }
  const std::vector<std::string>& audio_formats() const { return audio_formats_; }

  bool operator==(const DeckMetadata&) const = default;

 private:
  DeckMetadata() = default;

  std::optional<std::string> title_;
  std::optional<std::string> deck_name_;
  std::optional<uint64_t> card_count_;
  std::optional<uint64_t> audio_file_count_;
  std::optional<uint64_t> managed_audio_file_count_;
  std::vector<std::string> audio_formats_;
};

}  // namespace feruna

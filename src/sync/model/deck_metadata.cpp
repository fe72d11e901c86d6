/*
 * Builds DeckMetadata from raw fields. optional_line normalizes the title and deck_name,
 * normalize_formats filters the audio formats, and create copies the counts, capping the managed
 * one. A helper's error stops create before any field is set.
 */
#include "sync/model/deck_metadata.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/result.h"
#include "base/unicode_text.h"

namespace feruna {
namespace {

// Trimmed single-line text; blank becomes absent.
Result<std::optional<std::string>, SyncInputError> optional_line(
    std::string_view field, const std::optional<std::string>& value) {
  // Absent stays absent. Text made only of white space also becomes absent, because trimming comes
  // before the empty check.
  if (!value) return std::optional<std::string>();
  const std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::optional<std::string>();
  if (trimmed.find_first_of("\r\n") != std::string_view::npos) {
    return make_err(SyncInputError::multi_line_field(std::string(field)));
  }
  return std::optional<std::string>(std::string(trimmed));
}

// Only A to Z change; every other byte, including UTF-8 sequences, passes through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::vector<std::string>, SyncInputError> normalize_formats(
    const std::vector<std::string>& formats) {
  // The set drops duplicates and orders the result by byte value: ["WAV", ".mp3", "wav"] gives
  // ["mp3", "wav"].
  std::set<std::string> kept;
  for (const std::string& format : formats) {
    std::string_view text = trim_unicode(format);
    // A line break fails the whole list, even in an entry that would later be dropped.
    if (text.find_first_of("\r\n") != std::string_view::npos) {
      return make_err(SyncInputError::multi_line_field("audio_format"));
    }
    // Strips every leading dot. For an empty or all-dot string, find_first_not_of gives npos, and
    // min clamps it to the size, emptying the text. "..opus" becomes "opus".
    text.remove_prefix(std::min(text.find_first_not_of('.'), text.size()));
    std::string lowered = ascii_lower(text);
    // Unknown names and empty strings are dropped without an error.
    if (lowered == "mp3" || lowered == "opus" || lowered == "wav") kept.insert(std::move(lowered));
  }
  return std::vector<std::string>(kept.begin(), kept.end());
}

}  // namespace

Result<DeckMetadata, SyncInputError> DeckMetadata::create(
    std::optional<std::string> title, std::optional<std::string> deck_name,
    std::optional<uint64_t> card_count, std::optional<uint64_t> audio_file_count,
    std::optional<uint64_t> managed_audio_file_count, std::vector<std::string> audio_formats) {
  FERUNA_TRY(auto normalized_title, optional_line("title", title));
  FERUNA_TRY(auto normalized_name, optional_line("deck_name", deck_name));
  FERUNA_TRY(auto formats, normalize_formats(audio_formats));

  DeckMetadata metadata;
  metadata.title_ = std::move(normalized_title);
  metadata.deck_name_ = std::move(normalized_name);
  metadata.card_count_ = card_count;
  metadata.audio_file_count_ = audio_file_count;
  metadata.managed_audio_file_count_ = managed_audio_file_count;
  // Caps only when both counts are present: 3 audio files with 5 managed gives 3. If either is
  // missing, the managed count passes through untouched.
  if (audio_file_count && managed_audio_file_count) {
    metadata.managed_audio_file_count_ = std::min(*audio_file_count, *managed_audio_file_count);
  }
  metadata.audio_formats_ = std::move(formats);
  return metadata;
}

}  // namespace feruna

#include "admin/bundle_copy.h"

#include "admin/private_files.h"
#include "admin/progress_line.h"
#include "admin/stored_bundle.h"
#include "sync/model/sync_bundle.h"
#include "sync/sqlite/deck_rows.h"

namespace feruna {

Result<BundleCopySummary, BundleCopyError> copy_bundle_files(
    SqliteConnection& db, const std::filesystem::path& from_root,
    const std::filesystem::path& shown_root, const std::filesystem::path& to_root,
    std::string_view label) {
  auto decks = query_decks(db, "FROM decks ORDER BY deck_uuid", std::nullopt);
  if (!decks) return make_err(BundleCopyError(decks.error().message()));
  BundleCopySummary summary;
  ProgressLine progress(std::string(label), decks->size());
  for (const DeckRecord& deck : decks.value()) {
    const StoredBundle stored = stored_bundle(deck);
    const std::filesystem::path source = from_root / stored.relative_path;
    const std::filesystem::path shown = shown_root / stored.relative_path;
    auto bytes = read_file_if_present(source);
    if (!bytes) return make_err(BundleCopyError(std::move(bytes).error()));
    if (!bytes.value()) {
      return make_err(BundleCopyError(BundleMismatch{deck.deck_uuid, "missing " + shown.string()}));
    }
    const std::string actual = bundle_hash(**bytes);
    if (actual != stored.recorded_hash) {
      return make_err(BundleCopyError(BundleMismatch{
          deck.deck_uuid,
          shown.string() + ": recorded " + stored.recorded_hash + ", actual " + actual}));
    }
    const std::filesystem::path target = to_root / stored.relative_path;
    if (auto made = make_private_directory(target.parent_path()); !made) {
      return make_err(BundleCopyError(std::move(made).error()));
    }
    if (auto written = write_private_file(target, **bytes); !written) {
      return make_err(BundleCopyError(std::move(written).error()));
    }
    ++summary.decks;
    summary.bundle_bytes += (*bytes)->size();
    progress.advance();
  }
  return summary;
}

std::string bundle_copy_error_text(const BundleCopyError& error, std::string_view context) {
  if (const auto* mismatch = std::get_if<BundleMismatch>(&error)) {
    return std::string(context) + " for deck " + mismatch->deck_uuid + ": " + mismatch->reason;
  }
  return std::get<std::string>(error);
}

}  // namespace feruna

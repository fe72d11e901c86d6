/*
 * Copies each deck's bundle file from one storage root to another, hashes its mapped bytes against
 * the hash its deck row records, and writes it owner-only below the target root. read_bundle sorts
 * each file into one of four cases: intact, mismatched (bytes and reason), missing (reason only)
 * or unreadable (reason only). copy_bundle_files writes whatever bytes were read, then adds the
 * deck either to damaged or to the intact totals. Only a failure to query the rows or to write a
 * file ends the copy early.
 */
#include "admin/bundle_copy.h"

#include "admin/private_files.h"
#include "admin/progress_line.h"
#include "admin/stored_bundle.h"
#include "sync/model/sync_bundle.h"
#include "sync/sqlite/deck_rows.h"

namespace feruna {
namespace {

// The bytes of one deck's file, or why it is damaged; a file that does not match comes with
// its reason and its bytes.
struct ReadBundle {
  // Present whenever the file could be mapped, even when its hash differs.
  std::optional<MappedFile> bytes;
  // Absent exactly when bytes holds a file matching the recorded hash.
  std::optional<std::string> damage;
};

ReadBundle read_bundle(const std::filesystem::path& source, const std::filesystem::path& shown,
                       const std::string& recorded_hash) {
  auto bytes = map_file_if_present(source);
  if (!bytes) {
    // The error names the staged path; the operator knows the file by its place in the root.
    std::string reason = std::move(bytes).error();
    // Only the first occurrence is replaced; with source /s/a and shown /r/a, "could not open
    // file: /s/a: ..." becomes "could not open file: /r/a: ...".
    if (const size_t at = reason.find(source.string()); at != std::string::npos) {
      reason.replace(at, source.string().size(), shown.string());
    }
    return {std::nullopt, std::move(reason)};
  }
  if (!bytes.value()) return {std::nullopt, "missing " + shown.string()};
  const std::string actual = bundle_hash((*bytes)->bytes());
  // On a mismatch the bytes go back along with the reason, so the caller still writes them.
  if (actual == recorded_hash) return {std::move(bytes).value(), std::nullopt};
  return {std::move(bytes).value(),
          shown.string() + ": recorded " + recorded_hash + ", actual " + actual};
}

Result<Unit, std::string> write_bundle(const std::filesystem::path& target,
                                       std::string_view bytes) {
  // Parents are made per deck; write_private_file refuses an existing target, so a file already
  // below to_root ends the copy.
  FERUNA_RETURN_IF_ERROR(make_private_directory(target.parent_path()));
  return write_private_file(target, bytes);
}

}  // namespace

Result<BundleCopySummary, std::string> copy_bundle_files(SqliteConnection& db,
                                                         const std::filesystem::path& from_root,
                                                         const std::filesystem::path& shown_root,
                                                         const std::filesystem::path& to_root,
                                                         std::string_view label) {
  auto decks = query_decks(db, "FROM decks ORDER BY deck_uuid", std::nullopt);
  if (!decks) return make_err(decks.error().message());
  BundleCopySummary summary;
  ProgressLine progress(std::string(label), decks->size());
  for (const DeckRecord& deck : decks.value()) {
    const StoredBundle stored = stored_bundle(deck);
    ReadBundle read = read_bundle(from_root / stored.relative_path,
                                  shown_root / stored.relative_path, stored.recorded_hash);
    // A mismatched file is written too; only a missing or unreadable one is skipped.
    if (read.bytes) {
      FERUNA_RETURN_IF_ERROR(write_bundle(to_root / stored.relative_path, read.bytes->bytes()));
    }
    // A damaged deck adds nothing to decks or bundle_bytes, even when its bytes were written.
    if (read.damage) {
      summary.damaged.push_back({deck.deck_uuid, std::move(*read.damage)});
    } else {
      ++summary.decks;
      summary.bundle_bytes += read.bytes->bytes().size();
    }
    progress.advance();
  }
  return summary;
}

std::string damaged_bundle_text(const DamagedBundle& damaged) {
  return "damaged deck " + damaged.deck_uuid + ": " + damaged.reason;
}

}  // namespace feruna

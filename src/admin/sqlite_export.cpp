#include "admin/sqlite_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "admin/admin_database.h"
#include "admin/stored_bundle.h"
#include "base/system_error_text.h"
#include "sync/model/bundle_hasher.h"
#include "sync/sqlite/account_rows.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/sqlite_transaction.h"

namespace feruna {
namespace {

// Snapshots taken before a missing file counts as missing: each retry follows an upload
// that committed meanwhile.
constexpr int kSnapshotAttempts = 5;

// The bundle files of one snapshot, or the problem of the first one that has gone.
struct Snapshot {
  std::vector<ExportedBundle> bundles;
  std::optional<std::string> missing;
};

Result<std::string, std::string> file_hash(const UniqueFd& file,
                                           const std::filesystem::path& path) {
  BundleHasher hasher;
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t count = ::pread(file.get(), buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      return make_err("could not read file: " + path.string() + ": " + system_error_text(errno));
    }
    if (count == 0) return hasher.finish();
    hasher.update(std::string_view(buffer, static_cast<size_t>(count)));
    offset += count;
  }
}

Result<Snapshot, std::string> open_snapshot(SqliteConnection& db, const std::filesystem::path& root,
                                            const std::string& identity) {
  if (auto begun = db.begin(false); !begun) return make_err(begun.error().message());
  const RollbackGuard snapshot(db);
  auto known = sqlite_account_exists(db, identity);
  if (!known) return make_err(known.error().message());
  if (!known.value()) return make_err("no account with identity " + identity);
  auto decks = query_decks(db, "FROM decks WHERE owner_identity = ?1 ORDER BY deck_uuid", identity);
  if (!decks) return make_err(decks.error().message());
  std::vector<ExportedBundle> bundles;
  for (DeckRecord& deck : decks.value()) {
    const std::filesystem::path path = root / stored_bundle(deck).relative_path;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0 && errno == ENOENT) {
      return Snapshot{{}, "missing bundle file for deck " + deck.deck_uuid + ": " + path.string()};
    }
    if (file.get() < 0) {
      return make_err("could not open file: " + path.string() + ": " + system_error_text(errno));
    }
    bundles.push_back({std::move(deck), std::move(file)});
  }
  return Snapshot{std::move(bundles), std::nullopt};
}

Result<Unit, std::string> check_hashes(const std::filesystem::path& root,
                                       const std::vector<ExportedBundle>& bundles) {
  for (const ExportedBundle& bundle : bundles) {
    const StoredBundle stored = stored_bundle(bundle.record);
    const std::filesystem::path path = root / stored.relative_path;
    FERUNA_TRY(auto actual, file_hash(bundle.file, path));
    if (actual != stored.recorded_hash) {
      return make_err("bundle hash mismatch for deck " + bundle.record.deck_uuid + ": " +
                      path.string() + ": recorded " + stored.recorded_hash + ", actual " + actual);
    }
  }
  return Unit{};
}

}  // namespace

Result<std::vector<ExportedBundle>, std::string> sqlite_export_bundles(
    const std::filesystem::path& root, const std::string& identity) {
  FERUNA_TRY(auto db, open_existing_database(root));
  for (int attempt = 1;; ++attempt) {
    FERUNA_TRY(auto snapshot, open_snapshot(db, root, identity));
    if (!snapshot.missing) {
      FERUNA_RETURN_IF_ERROR(check_hashes(root, snapshot.bundles));
      return std::move(snapshot.bundles);
    }
    if (attempt == kSnapshotAttempts) return make_err(std::move(*snapshot.missing));
  }
}

}  // namespace feruna

// Reconciliation of one deck directory against the deck's current revision.

#include <sys/stat.h>

#include <cerrno>

#include "base/unicode_text.h"
#include "sync/bundle_store.h"
#include "sync/storage_directory.h"
#include "sync/storage_operations.h"

namespace feruna {

namespace {

// A running upload's temporary file and its installed next-revision file exist before its
// transaction commits; anything younger than this may still belong to one.
constexpr int64_t kGraceSeconds = 3600;

// True when `then` lies at least the grace period before `now`; false for later times and
// when the difference overflows.
bool older_than_grace(int64_t now, int64_t then) {
  int64_t age = 0;
  if (__builtin_sub_overflow(now, then, &age)) return false;
  return age >= kGraceSeconds;
}

bool is_stale_temporary_file(std::string_view name, int64_t now) {
  auto seconds = temporary_bundle_file_seconds(name);
  if (!seconds) return true;
  return older_than_grace(now, *seconds);
}

bool is_stale_bundle_file(std::string_view digits, int64_t modified,
                          const std::optional<std::string>& current, int64_t now) {
  if (!current) return older_than_grace(now, modified);
  if (digits == *current) return false;
  auto revision = parse_unsigned_decimal(digits);
  auto current_revision = parse_unsigned_decimal(*current);
  if (!revision || !current_revision) return false;
  if (*revision < *current_revision) return true;
  return older_than_grace(now, modified);
}

// Whether reconciliation removes the regular file `name`.
bool is_stale_entry(std::string_view name, const struct stat& info,
                    const std::optional<std::string>& current, int64_t now) {
  if (!is_valid_utf8(name)) return false;
  if (is_temporary_bundle_file_name(name)) return is_stale_temporary_file(name, now);
  auto digits = bundle_file_revision_digits(name);
  if (!digits) return false;
  return is_stale_bundle_file(*digits, static_cast<int64_t>(info.st_mtim.tv_sec), current, now);
}

}  // namespace

Result<Unit, SyncStoreError> BundleStore::reconcile_deck_bundle_directory(
    const std::filesystem::path& deck_directory,
    const std::optional<std::string>& current_revision) const {
  auto directory = StorageDirectory::open(deck_directory);
  if (!directory) {
    return make_err(SyncStoreError::io_errno("could not read sync server deck bundle directory",
                                             deck_directory.string(), directory.error()));
  }
  auto names =
      list_storage_directory(directory.value(), "could not read sync server deck bundle directory",
                             "could not read sync server deck bundle directory entry");
  if (!names) return make_err(std::move(names).error());
  int64_t now = clock_();
  for (const std::string& name : names.value()) {
    std::string path = directory->child_path(name).string();
    auto info = directory->stat_entry(name);
    // Gone since the listing: a concurrent reconciliation or upload took it.
    if (!info && info.error() == ENOENT) continue;
    if (!info) {
      return make_err(SyncStoreError::io_errno("could not inspect sync server bundle file", path,
                                               info.error()));
    }
    if (S_ISLNK(info->st_mode)) {
      return make_err(SyncStoreError::invalid_metadata(
          "sync server bundle file must not be a symlink: " + path));
    }
    if (!S_ISREG(info->st_mode) || !is_stale_entry(name, info.value(), current_revision, now)) {
      continue;
    }
    auto removed = remove_storage_file(directory.value(), name,
                                       "could not remove stale sync server bundle file");
    if (!removed) return removed;
  }
  return Unit{};
}

}  // namespace feruna

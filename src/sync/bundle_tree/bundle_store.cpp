/*
 * Keeps each deck's bundles as files under root/bundles/{uuid}, reaching them through storage
 * helpers that open the root, the bundles directory and the deck directory afresh on every call.
 * An upload goes through write_temporary_bundle_file, which creates a temporary file and fills it.
 * install_bundle_file later renames that file onto its final name and syncs the directory.
 * remove_superseded_bundle_files and remove_uncommitted_bundle_files clear older or abandoned
 * keys. open_bundle_file tries one direct open beneath the root before the checked walk. Besides
 * the root and clock, the only mutable state is the process-wide counter that numbers temporary
 * names.
 */
#include "sync/bundle_tree/bundle_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/bundle_tree/deck_directory.h"
#include "sync/bundle_tree/file_beneath.h"
#include "sync/bundle_tree/storage_checks.h"
#include "sync/bundle_tree/storage_operations.h"
#include "sync/bundle_tree/storage_root.h"

namespace feruna {

namespace {

// This bounds how many names that already exist (EEXIST) are skipped before giving up with
// InvalidMetadata. A single reopen after ENOENT does not count against it.
constexpr int kTemporaryNameAttempts = 1000;

// The {attempt} field of every temporary name this process makes.
std::atomic<uint64_t> next_temporary_number{0};

// Builds an Io error whose path is `name` under `directory`, from the configured root, with the
// given errno.
SyncStoreError io_at(std::string_view context, const StorageDirectory& directory,
                     std::string_view name, int error) {
  return SyncStoreError::io_errno(std::string(context), directory.child_path(name).string(), error);
}

// Removes `name` when the file check finds it present.
Result<Unit, SyncStoreError> remove_checked_file(const StorageDirectory& directory,
                                                 std::string_view name,
                                                 std::string_view inspect_context,
                                                 std::string_view remove_context) {
  // An absent name counts as success without any removal being tried, so cleanup can be repeated
  // and tolerates another call removing the file first.
  FERUNA_TRY(auto presence, check_storage_file_entry(directory, name, inspect_context));
  if (presence == StorageFilePresence::Absent) return Unit{};
  return remove_storage_file(directory, name, remove_context);
}

// Writes and closes a freshly created temporary file.
Result<Unit, SyncStoreError> fill_temporary_file(const TemporaryBundleFile& created, UniqueFd file,
                                                 std::string_view bytes) {
  // The descriptor is taken by value, so it is closed here on every path. A close failure replaces
  // the result only when the write itself succeeded; an earlier write error is kept.
  auto written = write_all(file.get(), bytes);
  // close() can be the first to report a failed write-back.
  if (int close_error = file.close_now(); written && close_error != 0) {
    written = make_err(std::string(std::strerror(close_error)));
  }
  if (written) return Unit{};
  return make_err(SyncStoreError::io("could not write sync server temporary bundle file",
                                     created.path.string(), written.error()));
}

}  // namespace

BundleStore::BundleStore(std::filesystem::path root, UnixClock clock)
    : root_(std::move(root)), clock_(std::move(clock)) {}

Result<std::filesystem::path, SyncStoreError> BundleStore::ensure_storage_directory() const {
  return feruna::ensure_storage_directory(root_);
}

Result<std::filesystem::path, SyncStoreError> BundleStore::deck_bundle_directory(
    std::string_view uuid, bool create) const {
  // Create makes missing directories; Lookup turns a missing one into an error.
  FERUNA_TRY(auto deck,
             open_deck_directory(root_, uuid,
                                 create ? ChildDirectoryMode::Create : ChildDirectoryMode::Lookup));
  return deck.deck.path();
}

Result<TemporaryBundleFile, SyncStoreError> BundleStore::create_temporary_bundle_file(
    std::string_view uuid, std::string_view kind) const {
  // The kind is checked before any directory is created, so a bad kind leaves nothing behind.
  FERUNA_RETURN_IF_ERROR(require_single_component(kind, "sync server bundle kind"));
  auto deck = open_deck_directory(root_, uuid, ChildDirectoryMode::Create);
  if (!deck) return make_err(std::move(deck).error());
  // This allows one reopen of the deck directory per call, so a directory that keeps vanishing
  // cannot loop forever.
  bool reopened = false;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    // Unique within the process, not only within this directory: a deletion may move the
    // directory aside, and an upload that finds "its" name in the new one must not take
    // another upload's file for its own.
    std::string name = temporary_bundle_file_name(
        ::getpid(), clock_(), kind, next_temporary_number.fetch_add(1, std::memory_order_relaxed));
    FERUNA_RETURN_IF_ERROR(require_single_component(name, "sync server temporary bundle file"));
    auto file = deck->deck.create_file_exclusive(name);
    // A taken name just moves on: the next try gets a new counter value and a fresh clock reading.
    if (!file && file.error() == EEXIST) continue;
    if (!file && file.error() == ENOENT && !reopened) {
      // A failed upload of the same new deck removed the empty directory just now.
      reopened = true;
      deck = open_deck_directory(root_, uuid, ChildDirectoryMode::Create);
      if (!deck) return make_err(std::move(deck).error());
      // This undoes the increment, so the reopen does not use up one of the 1000 attempts.
      --attempt;
      continue;
    }
    if (file) {
      std::filesystem::path path = deck->deck.child_path(name);
      return TemporaryBundleFile{std::move(name), std::move(path), std::move(file).value()};
    }
    SyncStoreError error =
        io_at("could not create sync server temporary bundle file", deck->deck, name, file.error());
    // With Create the directory may have been made by this call, so a failure tries to leave no
    // empty directory behind.
    remove_deck_directory_if_empty(uuid);
    return make_err(std::move(error));
  }
  return make_err(SyncStoreError::invalid_metadata(
      "could not allocate sync server temporary bundle file name"));
}

Result<std::string, SyncStoreError> BundleStore::write_temporary_bundle_file(
    std::string_view uuid, std::string_view kind, std::string_view bytes) const {
  FERUNA_TRY(TemporaryBundleFile created, create_temporary_bundle_file(uuid, kind));
  Result<Unit, SyncStoreError> filled =
      fill_temporary_file(created, std::move(created.file), bytes);
  // created.file was moved into fill_temporary_file and is closed by then, so the caller gets only
  // the name.
  if (filled) return std::move(created.name);
  (void)remove_temporary_bundle_file(uuid, created.name);
  remove_deck_directory_if_empty(uuid);
  return make_err(std::move(filled).error());
}

Result<Unit, SyncStoreError> BundleStore::remove_temporary_bundle_file(
    std::string_view uuid, std::string_view temporary_name) const {
  FERUNA_RETURN_IF_ERROR(
      require_single_component(temporary_name, "sync server temporary bundle file"));
  // Lookup mode means removal never creates directories; a missing deck directory is returned as
  // an error.
  FERUNA_TRY(auto deck, open_deck_directory(root_, uuid, ChildDirectoryMode::Lookup));
  return remove_checked_file(deck.deck, temporary_name,
                             "could not inspect sync server temporary bundle file",
                             "could not remove sync server temporary bundle file");
}

namespace {

// Whether the deck directory holds the regular file `name`; false without one.
Result<bool, SyncStoreError> deck_file_present(const std::filesystem::path& configured_root,
                                               std::string_view uuid, std::string_view name,
                                               std::string_view label, std::string_view context) {
  FERUNA_RETURN_IF_ERROR(require_single_component(name, label));
  // Each level is opened with the existing-child lookup, which yields an empty optional when the
  // entry is missing. A missing bundles or deck directory therefore gives false rather than an
  // error.
  FERUNA_TRY(auto root, open_storage_root(configured_root));
  FERUNA_TRY(auto bundles,
             open_existing_storage_child(root, root.directory, kBundlesDirectoryName, context));
  if (!bundles) return false;
  FERUNA_TRY(auto deck, open_existing_storage_child(root, *bundles, uuid, context));
  if (!deck) return false;
  FERUNA_TRY(auto presence, check_storage_file_entry(*deck, name, context));
  return presence == StorageFilePresence::Present;
}

}  // namespace

Result<bool, SyncStoreError> BundleStore::has_temporary_bundle_file(
    std::string_view uuid, std::string_view temporary_name) const {
  return deck_file_present(root_, uuid, temporary_name, "sync server temporary bundle file",
                           "could not inspect sync server temporary bundle file");
}

Result<bool, SyncStoreError> BundleStore::has_bundle_file(std::string_view uuid,
                                                          std::string_view file_name) const {
  return deck_file_present(root_, uuid, file_name, "sync server bundle file",
                           "could not inspect committed sync server bundle file");
}

// Every failure is ignored: without a root, a bundles directory or a valid uuid, nothing is
// removed.
void BundleStore::remove_deck_directory_if_empty(std::string_view uuid) const {
  auto root = open_storage_root(root_);
  if (!root) return;
  auto bundles = open_storage_child(root.value(), root->directory, kBundlesDirectoryName,
                                    ChildDirectoryMode::Lookup);
  // rmdir refuses a directory that holds anything, so a concurrent upload keeps its file.
  if (bundles && require_single_component(uuid, "sync server storage directory")) {
    (void)bundles->remove_directory(uuid);
  }
}

Result<Unit, SyncStoreError> BundleStore::install_bundle_file(std::string_view uuid,
                                                              std::string_view temporary_name,
                                                              std::string_view final_name) const {
  FERUNA_RETURN_IF_ERROR(require_single_component(final_name, "sync server bundle file"));
  FERUNA_RETURN_IF_ERROR(
      require_single_component(temporary_name, "sync server temporary bundle file"));
  FERUNA_TRY(auto deck, open_deck_directory(root_, uuid, ChildDirectoryMode::Lookup));
  // The existing file of the final name is removed before the rename, and the checked removal
  // treats an absent file as success.
  FERUNA_RETURN_IF_ERROR(remove_checked_file(deck.deck, final_name,
                                             "could not inspect existing sync server bundle file",
                                             "could not replace existing sync server bundle file"));
  auto renamed = deck.deck.rename_entry(temporary_name, deck.deck, final_name);
  // The new name must survive a power loss once the commit that follows has.
  if (renamed) renamed = deck.deck.sync();
  // A failed rename and a failed directory sync are reported alike, with the final path and the
  // errno.
  if (!renamed) {
    return make_err(
        io_at("could not install sync server bundle file", deck.deck, final_name, renamed.error()));
  }
  return Unit{};
}

namespace {

// The file in one walk when every check of the walk below would pass; none otherwise.
std::optional<BundleFile> open_bundle_file_at_once(const std::filesystem::path& root,
                                                   std::string_view uuid,
                                                   std::string_view file_name) {
  // The label is empty because this error is never shown: on failure the checked walk runs and
  // reports its own labelled error.
  if (!require_single_component(uuid, "")) return std::nullopt;
  std::string relative(kBundlesDirectoryName);
  // For example, uuid "u" and "content-r7.bundle" give "bundles/u/content-r7.bundle", opened
  // beneath the root in one call that also fills `info`.
  relative.append("/").append(uuid).append("/").append(file_name);
  struct stat info {};
  auto file = open_regular_file_beneath(root, relative, info);
  if (!file) return std::nullopt;
  // The size comes from the stat taken when the file was opened, so it matches the open
  // descriptor.
  return BundleFile{std::move(file).value(), static_cast<uint64_t>(info.st_size),
                    (root / relative).string()};
}

}  // namespace

Result<BundleFile, SyncStoreError> BundleStore::open_bundle_file(std::string_view uuid,
                                                                 std::string_view file_name) const {
  FERUNA_RETURN_IF_ERROR(require_single_component(file_name, "sync server bundle file"));
  // Downloads open a file on every request; the checked walk runs only when this fails, so
  // that its errors stay as they are.
  if (auto file = open_bundle_file_at_once(root_, uuid, file_name)) return std::move(*file);
  FERUNA_TRY(auto deck, open_deck_directory(root_, uuid, ChildDirectoryMode::Lookup));
  FERUNA_RETURN_IF_ERROR(
      check_storage_file_entry(deck.deck, file_name, "could not inspect sync server bundle file"));
  auto file = deck.deck.open_file(file_name);
  struct stat info {};
  // fstat's errno is captured at once and reported through the same "could not read" error as a
  // failed open.
  if (file && ::fstat(file->get(), &info) != 0) file = make_err(errno);
  if (!file) {
    return make_err(
        io_at("could not read sync server bundle file", deck.deck, file_name, file.error()));
  }
  // The path is built from the configured root, not the directory handle, so it matches the path
  // the fast path reports.
  return BundleFile{std::move(file).value(), static_cast<uint64_t>(info.st_size),
                    (root_ / kBundlesDirectoryName / uuid / file_name).string()};
}

namespace {

// Whether the stored bundle name `name` has the incarnation of `keep` and a lower revision.
bool superseded_by(std::string_view name, const BundleFileKey& keep) {
  auto key = bundle_file_key_of(name);
  auto parts = key ? parse_bundle_file_key(*key) : std::nullopt;
  // A name whose key does not parse, or whose incarnation differs, is never superseded. With keep
  // "7-{inc}", "content-r5-{inc}.bundle" is removed, while "content-r9-{inc}.bundle" and
  // "content-r5.bundle" stay.
  if (!parts || parts->incarnation != keep.incarnation) return false;
  auto revision = parse_unsigned_decimal(parts->revision);
  auto kept = parse_unsigned_decimal(keep.revision);
  // Revisions are compared as numbers, so "10" is above "9". A revision too large for 64 bits
  // makes the name not superseded.
  return revision && kept && *revision < *kept;
}

}  // namespace

Result<Unit, SyncStoreError> BundleStore::remove_superseded_bundle_files(
    std::string_view uuid, std::string_view keep, const RevisionLookup& current) const {
  const std::optional<BundleFileKey> kept = parse_bundle_file_key(keep);
  // A keep key that does not parse removes nothing and still succeeds.
  if (!kept) return Unit{};
  FERUNA_TRY(auto deck, open_deck_directory(root_, uuid, ChildDirectoryMode::Lookup));
  if (current) {
    FERUNA_TRY(auto key, current());
    // The lookup runs after the deck directory is open. If the row no longer names `keep`, the
    // call returns success without listing anything.
    if (key != keep) return Unit{};
  }
  FERUNA_TRY(auto names,
             list_storage_directory(deck.deck, "could not read sync server bundle directory",
                                    "could not read sync server bundle directory entry"));
  for (const std::string& name : names) {
    // Names that are not valid UTF-8 are skipped before any parsing.
    if (!is_valid_utf8(name) || !superseded_by(name, *kept)) continue;
    auto removed =
        remove_checked_file(deck.deck, name, "could not inspect old sync server bundle file",
                            "could not remove old sync server bundle file");
    // The first failed removal ends the sweep; files already removed stay removed.
    if (!removed) return removed;
  }
  return Unit{};
}

Result<Unit, SyncStoreError> BundleStore::remove_uncommitted_bundle_files(
    std::string_view uuid, std::string_view key) const {
  FERUNA_TRY(auto deck, open_deck_directory(root_, uuid, ChildDirectoryMode::Lookup));
  for (std::string_view kind : {kContentBundleKind, kStudyHistoryBundleKind}) {
    // The key is not parsed here, only built into both kinds' names and checked as one component
    // each. The content file is handled before the study-history one.
    std::string name = bundle_file_name(kind, key);
    auto name_ok = require_single_component(name, "sync server bundle file");
    if (!name_ok) return name_ok;
    auto removed = remove_checked_file(deck.deck, name, "could not inspect sync server bundle file",
                                       "could not remove uncommitted sync server bundle file");
    // If the content file's removal fails, the study-history file is not tried.
    if (!removed) return removed;
  }
  return Unit{};
}

}  // namespace feruna

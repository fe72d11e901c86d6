#pragma once
// StorageDirectory: an open directory of the storage tree. Every operation works relative
// to the open descriptor on one path component and never follows a symbolic link, so a
// link planted in the tree can neither redirect nor be redirected through.
// Failures are the errno of the failing call.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace feruna {

// A failed directory listing: opening the listing, or reading one entry of it.
struct ListingError {
  bool at_entry;
  int error;
};

class StorageDirectory {
 public:
  // Opens `path` as a directory; a final symbolic link fails (ELOOP), as does anything
  // but a directory (ENOTDIR). Earlier components of `path` are resolved normally.
  static Result<StorageDirectory, int> open(const std::filesystem::path& path);

  StorageDirectory(StorageDirectory&&) = default;
  StorageDirectory& operator=(StorageDirectory&&) = default;
  StorageDirectory(const StorageDirectory&) = delete;
  StorageDirectory& operator=(const StorageDirectory&) = delete;

  // The path this directory was reached by; used in error texts only.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path child_path(std::string_view name) const { return path_ / name; }

  // Opens the child directory `name` (one component) without following a link.
  Result<StorageDirectory, int> open_child(std::string_view name) const;
  // The child's own metadata (a link is reported as a link).
  Result<struct stat, int> stat_entry(std::string_view name) const;
  // Creates a child directory, owner-only.
  Result<Unit, int> make_directory(std::string_view name) const;
  // Creates a new owner-only file for reading and writing; fails with EEXIST when the name is
  // taken.
  Result<UniqueFd, int> create_file_exclusive(std::string_view name) const;
  // Opens a regular file for reading; a link or a non-file fails.
  Result<UniqueFd, int> open_file(std::string_view name) const;
  Result<Unit, int> remove_file(std::string_view name) const;
  Result<Unit, int> remove_directory(std::string_view name) const;
  // Renames `from` in this directory to `to` in `target`. Without replace, an existing
  // `to` fails with EEXIST.
  Result<Unit, int> rename_entry(std::string_view from, const StorageDirectory& target,
                                 std::string_view to, bool replace = true) const;
  // Flushes the directory's entries to stable storage.
  Result<Unit, int> sync() const;
  // Every entry name except "." and "..", in directory order.
  Result<std::vector<std::string>, ListingError> list() const;

 private:
  StorageDirectory(UniqueFd fd, std::filesystem::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::filesystem::path path_;
};

// Writes all of `bytes`, continuing after partial writes and interrupted calls, and flushes
// them to stable storage. Fails with
// the operating system's error text, or "failed to write whole buffer" when a write
// accepts nothing.
Result<Unit, std::string> write_all(int fd, std::string_view bytes);

}  // namespace feruna

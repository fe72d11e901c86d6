/*
 * Finds who should own a restored storage root and hands the restored tree over to them.
 * owner_for_restore answers only when the process runs as root, taking the owner of the root or of
 * its nearest existing ancestor. give_tree_to then changes the owner of the root and of every
 * entry below it.
 */
#include "admin/restored_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/system_error_text.h"

namespace feruna {
namespace {

Result<Unit, std::string> give_to(const std::filesystem::path& path, const FileOwner& owner) {
  // lchown changes a symbolic link itself rather than its target.
  if (::lchown(path.c_str(), owner.uid, owner.gid) != 0) {
    return make_err("could not change the owner of " + path.string() + ": " +
                    system_error_text(errno));
  }
  return Unit{};
}

}  // namespace

Result<std::optional<FileOwner>, std::string> owner_for_restore(const std::filesystem::path& root) {
  if (::geteuid() != 0) return std::optional<FileOwner>();
  std::filesystem::path path = std::filesystem::absolute(root);
  while (true) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      return std::optional<FileOwner>(FileOwner{info.st_uid, info.st_gid});
    }
    // The walk up stops at the file system root, where parent_path returns the same path.
    if (errno != ENOENT || path == path.parent_path()) {
      return make_err("could not inspect " + path.string() + ": " + system_error_text(errno));
    }
    path = path.parent_path();
  }
}

Result<Unit, std::string> give_tree_to(const std::filesystem::path& root, const FileOwner& owner) {
  FERUNA_RETURN_IF_ERROR(give_to(root, owner));
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    FERUNA_RETURN_IF_ERROR(give_to(it->path(), owner));
  }
  if (error) {
    return make_err("could not change the owner of " + root.string() + ": " + error.message());
  }
  return Unit{};
}

}  // namespace feruna

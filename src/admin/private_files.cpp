/*
 * Creates owner-only directories and files and maps files read-only with POSIX calls, wording each
 * failure as "{context}: {path}: {system error}". A new file is opened exclusively, written in
 * full, then fsynced before it is closed. map_file_if_present and is_absent_or_empty treat a
 * missing path as an answer rather than an error.
 */
#include "admin/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/system_error_text.h"
#include "base/unique_fd.h"

namespace feruna {
namespace {

std::string failure(std::string_view context, const std::filesystem::path& path, int error) {
  return std::string(context) + ": " + path.string() + ": " + system_error_text(error);
}

}  // namespace

Result<Unit, std::string> make_private_directory(const std::filesystem::path& path) {
  std::filesystem::path built;
  // Each prefix is created in turn, so a/b/c tries a, a/b, then a/b/c; an existing file as the
  // last part passes with EEXIST, which is why the stat below is needed.
  for (const auto& part : path) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return make_err(failure("could not create directory", built, errno));
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return make_err(failure("could not inspect directory", path, errno));
  }
  if (!S_ISDIR(info.st_mode)) return make_err("not a directory: " + path.string());
  return Unit{};
}

Result<UniqueFd, std::string> create_private_file(const std::filesystem::path& path) {
  // O_CREAT with O_EXCL refuses any existing path, symbolic links included, so the file is always
  // new.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return make_err(failure("could not create file", path, errno));
  return file;
}

Result<Unit, std::string> close_private_file(UniqueFd file, const std::filesystem::path& path) {
  // fsync runs before close so the data reaches the disk; close_now reports close's own error,
  // which can carry a delayed write failure.
  if (::fsync(file.get()) != 0) return make_err(failure("could not flush file", path, errno));
  if (const int error = file.close_now(); error != 0) {
    return make_err(failure("could not write file", path, error));
  }
  return Unit{};
}

Result<Unit, std::string> write_private_file(const std::filesystem::path& path,
                                             std::string_view bytes) {
  FERUNA_TRY(auto file, create_private_file(path));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried, and a short write loops for the rest; zero bytes still
    // creates and flushes an empty file.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return make_err(failure("could not write file", path, errno));
    written += static_cast<size_t>(count);
  }
  return close_private_file(std::move(file), path);
}

Result<std::optional<MappedFile>, std::string> map_file_if_present(
    const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) {
    // Only ENOENT means absent; any other open failure, including ELOOP from a symbolic link, is
    // an error.
    if (errno == ENOENT) return std::optional<MappedFile>();
    return make_err(failure("could not open file", path, errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return make_err(failure("could not read file", path, errno));
  // Directories and devices are refused as EINVAL before mapping.
  if (!S_ISREG(info.st_mode)) return make_err(failure("could not read file", path, EINVAL));
  auto mapped = MappedFile::map(file.get(), static_cast<size_t>(info.st_size));
  if (!mapped) return make_err(failure("could not read file", path, mapped.error().number));
  return std::optional<MappedFile>(std::move(mapped).value());
}

Result<bool, std::string> is_absent_or_empty(const std::filesystem::path& path,
                                             std::initializer_list<std::string_view> ignored) {
  struct stat info {};
  // lstat judges a symbolic link itself, not its target, so a link counts as not empty.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    return make_err(failure("could not inspect", path, errno));
  }
  if (!S_ISDIR(info.st_mode)) return false;
  std::error_code error;
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Any entry not named in ignored makes the answer false at once.
    if (std::find(ignored.begin(), ignored.end(), name) == ignored.end()) return false;
  }
  if (error) return make_err(failure("could not read directory", path, error.value()));
  return true;
}

}  // namespace feruna

/*
 * Finds the temporary directory and opens a nameless file in it. O_TMPFILE is tried first;
 * otherwise a named file is made and unlinked at once.
 */
#include "base/unnamed_temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace feruna {

std::filesystem::path temporary_directory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  if (error) return "/tmp";
  return directory;
}

Result<UniqueFd, int> open_unnamed_file(const std::filesystem::path& directory,
                                        std::string_view prefix) {
  UniqueFd file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.get() >= 0) return file;
  // These errno values mean the kernel or filesystem lacks O_TMPFILE; any other failure is
  // returned as it stands.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return make_err(errno);
  std::string pattern = (directory / (std::string(prefix) + "XXXXXX")).string();
  file = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.get() < 0) return make_err(errno);
  if (::unlink(pattern.c_str()) != 0) return make_err(errno);
  return file;
}

}  // namespace feruna

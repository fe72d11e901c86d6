#pragma once
// A private temporary directory for one test, removed with everything in it at the end. A
// test cannot run without it, so a failure to create it aborts.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace feruna::testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "feruna-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace feruna::testing_support

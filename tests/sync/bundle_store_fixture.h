#pragma once
// A bundle store on a fresh temporary storage root, with a fixed clock, and helpers that
// plant files, links and modification times in it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sync/bundle_tree/bundle_store.h"

namespace feruna::testing {

namespace fs = std::filesystem;

// The text of an InvalidMetadata store error.
inline std::string invalid(const std::string& message) {
  return "invalid sync server metadata: " + message;
}

inline constexpr int64_t kNow = 1'800'000'000;
inline constexpr const char* kDeck = "0f8fad5b-d9cb-469f-a165-70867728950e";

class BundleStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bundle-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    root_ = scratch_ / "root";
  }
  void TearDown() override { fs::remove_all(scratch_); }

  BundleStore store() const {
    return BundleStore(root_, [this] { return now_; });
  }
  // The bytes of a stored bundle file read through open_bundle_file, whose length must
  // match what it reads.
  Result<std::string, SyncStoreError> opened_bytes(std::string_view uuid,
                                                   std::string_view file_name) const {
    FERUNA_TRY(auto file, store().open_bundle_file(uuid, file_name));
    std::string bytes(file.length + 1, '\0');
    const ssize_t got = ::pread(file.fd.get(), bytes.data(), bytes.size(), 0);
    EXPECT_EQ(got, static_cast<ssize_t>(file.length));
    bytes.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
    return bytes;
  }
  fs::path bundles() const { return root_ / "bundles"; }
  fs::path deck() const { return bundles() / kDeck; }
  std::string pid() const { return std::to_string(::getpid()); }

  static void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sets the file's modification time to `seconds` since the epoch, link itself if a link.
  static void set_mtime(const fs::path& path, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  static std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  fs::path scratch_;
  fs::path root_;
  int64_t now_ = kNow;
};

}  // namespace feruna::testing

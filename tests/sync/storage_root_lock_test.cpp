/*
 * Exercises lock_storage_root against a fresh mkdtemp directory for each test, which TearDown
 * removes. A successful lock creates any missing root directories and writes a lock file with mode
 * 0600 holding the pid and bind address. A second lock on the same root is refused and leaves that
 * file untouched, stale content is overwritten, and roots or lock paths that are symlinks, files,
 * directories or FIFOs are rejected, each with its own exact message.
 */
#include "sync/bundle_tree/storage_root_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace feruna {
namespace {

namespace fs = std::filesystem;

class StorageRootLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/feruna-lock-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created path; the assertion
    // stops SetUp before base_ is set if creation failed.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }

  static std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  fs::path base_;
};

TEST_F(StorageRootLockTest, CreatesTheRootAndWritesThePrivateLockFile) {
  const std::string root = (base_ / "a" / "b").string();
  // Neither a nor b exists yet, so the call must create both nested directories.
  const auto lock = lock_storage_root(root, "localhost:9");
  ASSERT_TRUE(lock.ok()) << lock.error();
  const fs::path file = base_ / "a" / "b" / "feruna-sync-server.lock";
  // The expected layout is a header line, a pid= line, a bind= line and a closing blank line, each
  // ending in a newline.
  EXPECT_EQ(read_file(file), "Feruna sync server storage lock\npid=" + std::to_string(::getpid()) +
                                 "\nbind=localhost:9\n\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits, so only permission and special bits are compared
  // against 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(StorageRootLockTest, ASecondLockIsRefusedAndLeavesTheFileAlone) {
  const std::string root = base_.string();
  const auto first = lock_storage_root(root, "first:1");
  ASSERT_TRUE(first.ok());
  const std::string content = read_file(base_ / "feruna-sync-server.lock");
  // The second call is made while first is still alive in the same process, so it must be refused
  // rather than replace the lock.
  const auto second = lock_storage_root(root, "second:2");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(),
            "another feruna-sync-server process is already using storage root " + root);
  EXPECT_EQ(read_file(base_ / "feruna-sync-server.lock"), content);
}

TEST_F(StorageRootLockTest, ReplacesOldContentOnceLocked) {
  // The 500 stale bytes make the size check below meaningful: writing only over the start would
  // leave the file at 500 bytes, not under 100.
  std::ofstream(base_ / "feruna-sync-server.lock") << std::string(500, 'x');
  ASSERT_TRUE(lock_storage_root(base_.string(), "b:1").ok());
  EXPECT_TRUE(read_file(base_ / "feruna-sync-server.lock").ends_with("\nbind=b:1\n\n"));
  EXPECT_LT(read_file(base_ / "feruna-sync-server.lock").size(), 100u);
}

TEST_F(StorageRootLockTest, RefusesRootsAndLockPathsThatAreNotPlain) {
  fs::create_directory(base_ / "real");
  fs::create_symlink(base_ / "real", base_ / "link");
  std::ofstream(base_ / "file") << "x";
  // The dirlock, symlock and fifolock roots each hold a directory, a symlink or a FIFO at the lock
  // file's path instead of a regular file.
  fs::create_directories(base_ / "dirlock" / "feruna-sync-server.lock");
  fs::create_directory(base_ / "symlock");
  fs::create_symlink(base_ / "file", base_ / "symlock" / "feruna-sync-server.lock");
  fs::create_directory(base_ / "fifolock");
  ASSERT_EQ(::mkfifo((base_ / "fifolock" / "feruna-sync-server.lock").c_str(), 0600), 0);
  const std::string b = base_.string();
  const struct {
    std::string root;
    std::string message;
  } cases[] = {
      {b + "/link", "sync storage root must be a plain directory: " + b + "/link"},
      {b + "/file", "could not create sync storage directory " + b + "/file: Not a directory"},
      {b + "/file/sub",
       "could not create sync storage directory " + b + "/file/sub: Not a directory"},
      {b + "/dirlock", "could not open sync storage lock " + b +
                           "/dirlock/feruna-sync-server.lock: Is a directory"},
      {b + "/symlock", "could not open sync storage lock " + b +
                           "/symlock/feruna-sync-server.lock: Too many levels of symbolic links"},
      {b + "/fifolock",
       "sync storage lock is not a regular file: " + b + "/fifolock/feruna-sync-server.lock"},
  };
  // Each case must fail with exactly its message; the bind address "x:1" appears in none of them.
  for (const auto& c : cases) {
    const auto lock = lock_storage_root(c.root, "x:1");
    ASSERT_FALSE(lock.ok()) << c.root;
    EXPECT_EQ(lock.error(), c.message);
  }
  // The plain file passed as a root must still hold its single byte afterwards.
  EXPECT_EQ(read_file(base_ / "file"), "x");
}

}  // namespace
}  // namespace feruna

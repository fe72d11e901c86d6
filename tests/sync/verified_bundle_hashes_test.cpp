/*
 * Checks the cache that lets a bundle's hash be trusted without rereading the file. A hash counts
 * as verified only for the exact identity and hash it was remembered with. A read during which the
 * identity changed, or one timed no later than the file's change time, is not stored. A full cache
 * is emptied before the new entry goes in.
 */
#include "sync/bundle_tree/verified_bundle_hashes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace feruna {
namespace {

constexpr int64_t kChanged = 1'000'000'000;
// Fields in order are device, inode, size, modification time and change time, matching the order
// in which the lambdas below bump them.
const FileIdentity kFile{7, 42, 1024, kChanged - 5, kChanged};
const std::string kHash = "sha256:" + std::string(64, 'a');

TEST(VerifiedBundleHashesTest, OnlyTheSameFileWithTheSameHashIsVerified) {
  VerifiedBundleHashes hashes;
  // The arguments are the identity before and after the read, a read time compared against
  // changed_ns, and the hash. kChanged + 1 is the first value after the last change, so it is the
  // earliest read time that gets stored.
  hashes.remember(kFile, kFile, kChanged + 1, kHash);
  EXPECT_TRUE(hashes.verified(kFile, kHash));
  EXPECT_FALSE(hashes.verified(kFile, "sha256:" + std::string(64, 'b')));
  const std::vector<std::pair<const char*, std::function<void(FileIdentity&)>>> changes = {
      {"device", [](FileIdentity& id) { ++id.device; }},
      {"inode", [](FileIdentity& id) { ++id.inode; }},
      {"size", [](FileIdentity& id) { ++id.size; }},
      {"modification time", [](FileIdentity& id) { ++id.modified_ns; }},
      {"change time", [](FileIdentity& id) { ++id.changed_ns; }},
  };
  for (const auto& [name, change] : changes) {
    FileIdentity other = kFile;
    change(other);
    EXPECT_FALSE(hashes.verified(other, kHash)) << name;
  }
}

// A file that changed while it was read, or whose last change may share the clock tick of
// a later one, is read again next time.
TEST(VerifiedBundleHashesTest, UnsettledReadsAreNotRemembered) {
  FileIdentity changed_while_read = kFile;
  changed_while_read.changed_ns += 1;
  const std::vector<std::pair<const char*, std::pair<FileIdentity, int64_t>>> cases = {
      {"changed while read", {changed_while_read, kChanged + 10}},
      {"read in the tick of the last change", {kFile, kChanged}},
      {"read before the last change", {kFile, kChanged - 1}},
  };
  for (const auto& [name, read] : cases) {
    VerifiedBundleHashes hashes;
    hashes.remember(kFile, read.first, read.second, kHash);
    EXPECT_FALSE(hashes.verified(kFile, kHash)) << name;
  }
}

TEST(VerifiedBundleHashesTest, AFullCacheStartsAfresh) {
  VerifiedBundleHashes hashes(2);
  FileIdentity files[3] = {kFile, kFile, kFile};
  // The cache holds two entries, so the third remember finds it full and clears it, and only inode
  // 44 survives.
  for (uint64_t i = 0; i < 3; ++i) {
    files[i].inode += i;
    hashes.remember(files[i], files[i], kChanged + 1, kHash);
  }
  EXPECT_FALSE(hashes.verified(files[0], kHash));
  EXPECT_FALSE(hashes.verified(files[1], kHash));
  EXPECT_TRUE(hashes.verified(files[2], kHash));
}

}  // namespace
}  // namespace feruna

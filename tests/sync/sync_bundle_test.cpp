/*
 * Tests bundle_hash, which renders a digest as "sha256:" followed by lowercase hex, and
 * SyncBundle::create, which trims the declared hash, requires nonempty bytes and a one-line
 * declaration, and compares the declaration exactly with the computed digest. A bundle that passes
 * keeps its bytes, hash and review-database flag, and clone() carries all three over.
 */
#include "sync/model/sync_bundle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace feruna {
namespace {

constexpr char kAbcHash[] =
    "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(BundleHash, KnownDigests) {
  EXPECT_EQ(bundle_hash(""),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(bundle_hash("abc"), kAbcHash);
  EXPECT_EQ(bundle_hash(std::string(1000000, 'a')),
            "sha256:cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Whatever the bytes, here a NUL and 0xff, the result is the 7-character "sha256:" prefix plus
  // 64 hex digits, 71 characters in all.
  EXPECT_EQ(bundle_hash(std::string("\0\xff", 2)).size(), 71u);
}

TEST(SyncBundle, AcceptsMatchingHashAndKeepsKind) {
  // Surrounding whitespace, including the ideographic space U+3000, is trimmed from the
  // declaration before the comparison, so the stored hash equals the bare constant.
  auto bundle = SyncBundle::create("abc", std::string(" \t") + kAbcHash + "\u3000", true);
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  EXPECT_EQ(bundle->bytes(), "abc");
  EXPECT_EQ(bundle->hash(), kAbcHash);
  EXPECT_TRUE(bundle->includes_review_database());
  SyncBundle copy = bundle->clone();
  EXPECT_EQ(copy.bytes(), "abc");
  EXPECT_EQ(copy.hash(), kAbcHash);
  EXPECT_TRUE(copy.includes_review_database());
}

TEST(SyncBundle, RefusesBadInput) {
  const std::string upper =
      "sha256:BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  const std::string bare = std::string(kAbcHash).substr(7);
  struct Case {
    std::string bytes;
    std::optional<std::string> declared;
    std::string message;
  };
  // Each failing case fixes the exact message create returns. The declaration is compared
  // character for character after trimming, so uppercase hex or a missing "sha256:" prefix is a
  // mismatch, and the message quotes the trimmed declaration.
  const Case cases[] = {
      {"", kAbcHash, "bytes must not be empty"},
      {"abc", std::nullopt, "bundle_hash must not be empty"},
      {"abc", " \n ", "bundle_hash must not be empty"},
      {"abc", std::string(kAbcHash) + "\nx", "bundle_hash must fit on one line"},
      {"abc", std::string(kAbcHash) + "\rx", "bundle_hash must fit on one line"},
      {"abc", upper, "sync bundle hash mismatch: declared " + upper + ", actual " + kAbcHash},
      {"abc", " " + bare + " ",
       "sync bundle hash mismatch: declared " + bare + ", actual " + kAbcHash},
      {"abd", kAbcHash,
       std::string("sync bundle hash mismatch: declared ") + kAbcHash + ", actual " +
           bundle_hash("abd")},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> declared;
    if (c.declared) declared = *c.declared;
    auto bundle = SyncBundle::create(c.bytes, declared, false);
    ASSERT_FALSE(bundle.ok()) << c.message;
    EXPECT_EQ(bundle.error().message(), c.message);
  }
}

}  // namespace
}  // namespace feruna

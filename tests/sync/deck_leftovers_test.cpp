/*
 * Tests settle_deck_leftovers, which resolves what a deck's failed operations registered (a
 * tombstone directory, an upload temporary file or an uncommitted revision) against the revision
 * found in the deck's row. Each case builds a fresh bundle tree with a current revision, a
 * tombstone holding an older one and the stray files. It registers one leftover in a
 * LeftoverRegistry, then checks the deck directory, the tombstone and the registry. The second
 * test shows that a settlement that fails keeps its leftover registered, so a later call can retry
 * it.
 */
#include "sync/sqlite/deck_leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store_test_support.h"
#include "sync/bundle_tree/bundle_store.h"

namespace feruna {
namespace {

namespace fs = std::filesystem;
using feruna::testing::TempDir;
using feruna::testing::write_file;

constexpr const char* kDeck = "0e8c4f9a-5d1b-4c3e-9f2a-7b6d5c4e3f21";

// Sorted names of the entries directly inside directory, or none when it does not exist, so a
// missing deck directory compares equal to an empty list.
std::vector<std::string> names(const fs::path& directory) {
  std::vector<std::string> out;
  if (!fs::exists(directory)) return out;
  for (const auto& entry : fs::directory_iterator(directory)) {
    out.push_back(entry.path().filename());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What failed operations of this process registered, settled against the row as a later
// operation on the deck reads it under its write lock.
TEST(DeckLeftovers, SettledAgainstTheRowAndGoneFromTheRegistry) {
  struct Case {
    const char* what;
    Leftover::Kind kind;
    // The deck row's revision at settling time, or nullopt when the row is gone.
    std::optional<std::string> row_revision;
    std::vector<std::string> deck_files;  // the deck directory afterwards
    // Only a Tombstone leftover is settled against the tombstone, so the other kinds leave it in
    // place.
    bool tombstone_left;
  };
  // A tombstone with no row is removed along with its bundle, while with the row at 3 its
  // content-r2 moves back into the deck directory. Revision 4 is removed while the row says 3 and
  // kept once the row says 4.
  const Case cases[] = {
      {"tombstone of a committed deletion",
       Leftover::Kind::Tombstone,
       std::nullopt,
       {"content-r3.bundle"},
       false},
      {"tombstone of a rolled-back deletion",
       Leftover::Kind::Tombstone,
       "3",
       {"content-r2.bundle", "content-r3.bundle"},
       false},
      {"temporary file", Leftover::Kind::Temporary, "3", {"content-r3.bundle"}, true},
      {"uncommitted revision",
       Leftover::Kind::UncommittedRevision,
       "3",
       {"content-r3.bundle"},
       true},
      {"revision committed since",
       Leftover::Kind::UncommittedRevision,
       "4",
       {"content-r3.bundle", "content-r4.bundle"},
       true},
  };
  for (const Case& c : cases) {
    TempDir root;
    const fs::path deck = root.path() / "bundles" / kDeck;
    const fs::path tombstone = root.path() / "bundles" / (std::string(".delete-") + kDeck + "-1-2");
    fs::create_directories(deck);
    fs::create_directories(tombstone);
    write_file(deck / "content-r3.bundle", "current");
    write_file(tombstone / "content-r2.bundle", "moved aside");
    const std::string temporary = ".upload-1-2-content-0.tmp";
    write_file(deck / temporary, "abandoned");
    write_file(deck / "content-r4.bundle", "installed");
    // The registered value depends on the kind: the tombstone's full path, the temporary file's
    // bare name inside the deck directory, or the revision number.
    const std::string value = c.kind == Leftover::Kind::Tombstone   ? tombstone.string()
                              : c.kind == Leftover::Kind::Temporary ? temporary
                                                                    : "4";
    // Only the registered kind's stray file stays on disk, so any change to the deck directory
    // comes from that leftover.
    if (c.kind != Leftover::Kind::Temporary) fs::remove(deck / temporary);
    if (c.kind != Leftover::Kind::UncommittedRevision) fs::remove(deck / "content-r4.bundle");

    LeftoverRegistry registry;
    registry.add(kDeck, {c.kind, value});
    BundleStore bundles(root.path());
    auto settled = settle_deck_leftovers(bundles, registry, kDeck, c.row_revision);
    ASSERT_TRUE(settled.ok()) << c.what << ": " << settled.error().message();
    EXPECT_EQ(names(deck), c.deck_files) << c.what;
    EXPECT_EQ(fs::exists(tombstone), c.tombstone_left) << c.what;
    // Every case ends with the deck unregistered and the registry empty, whether the leftover was
    // deleted, restored or kept.
    EXPECT_FALSE(registry.has(kDeck)) << c.what;
    EXPECT_TRUE(registry.empty()) << c.what;
  }
}

// A leftover that cannot be settled yet stays registered, and the operation that tried
// fails with the reason.
TEST(DeckLeftovers, WhatCannotBeSettledStaysRegistered) {
  TempDir root;
  const fs::path bundles_path = root.path() / "bundles";
  const fs::path tombstone = bundles_path / (std::string(".delete-") + kDeck + "-1-2");
  fs::create_directories(tombstone);
  // A directory symlink inside the tombstone makes the store refuse to remove it, so settling
  // fails with the symlink's path in the message.
  fs::create_directory_symlink(root.path(), tombstone / "link");
  LeftoverRegistry registry;
  registry.add(kDeck, {Leftover::Kind::Tombstone, tombstone.string()});
  auto settled = settle_deck_leftovers(BundleStore(root.path()), registry, kDeck, std::nullopt);
  ASSERT_FALSE(settled.ok());
  EXPECT_EQ(settled.error().message(),
            "invalid sync server metadata: sync server storage path must not be a symlink: " +
                (tombstone / "link").string());
  // The failure leaves the leftover registered for the next operation on the deck.
  EXPECT_TRUE(registry.has(kDeck));
  fs::remove(tombstone / "link");
  // With the symlink gone, the same registration settles: the tombstone is removed and the deck
  // unregistered.
  EXPECT_TRUE(settle_deck_leftovers(BundleStore(root.path()), registry, kDeck, std::nullopt).ok());
  EXPECT_FALSE(fs::exists(tombstone));
  EXPECT_FALSE(registry.has(kDeck));
}

}  // namespace
}  // namespace feruna

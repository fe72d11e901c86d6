/*
 * Tests BundleStore against a temporary root from BundleStoreTest. They cover creating and
 * refusing the storage root, writing owner-only temporary upload files, installing them by rename,
 * opening stored files, removing superseded, uncommitted and temporary files, and counting stored
 * bytes. Each test reassigns root_ or plants files, links, fifos and modification times, then
 * calls store(), which builds a new store over the current root_ with the clock fixed at kNow;
 * that is why expected names carry 1800000000. Error texts are compared whole, and invalid() adds
 * the invalid-metadata prefix.
 */
#include "sync/bundle_tree/bundle_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <thread>

#include "sync/bundle_store_fixture.h"
#include "sync/bundle_tree/storage_checks.h"

namespace feruna::testing {
namespace {

// The root sits three levels below scratch and none of those levels exists yet, so
// ensure_storage_directory must create every parent and return the path that fs::canonical gives
// once it exists.
TEST_F(BundleStoreTest, CreatesAMissingRootWithItsParents) {
  root_ = scratch_ / "a" / "b" / "root";
  auto canonical = store().ensure_storage_directory();
  ASSERT_TRUE(canonical.ok()) << canonical.error().message();
  EXPECT_EQ(canonical.value(), fs::canonical(root_));
  EXPECT_TRUE(fs::is_directory(root_));
}

TEST_F(BundleStoreTest, RefusesARootThatIsALinkOrNotADirectory) {
  fs::create_directory(scratch_ / "elsewhere");
  // The root is replaced by a directory link to a real directory; the store must refuse the link
  // itself rather than follow it to the valid directory behind it.
  fs::create_directory_symlink(scratch_ / "elsewhere", root_);
  EXPECT_EQ(store().ensure_storage_directory().error().message(),
            invalid("sync server storage directory must not be a symlink: " + root_.string()));

  // A plain file at the root is refused as a non-directory instead of being replaced.
  root_ = scratch_ / "plain-file";
  write_file(root_, "x");
  EXPECT_EQ(store().ensure_storage_directory().error().message(),
            invalid("sync server storage path must be a directory: " + root_.string()));

  // Creating below a plain file fails in the OS, so the message carries the OS error text rather
  // than the invalid-metadata prefix.
  root_ = scratch_ / "plain-file" / "below";
  EXPECT_EQ(
      store().ensure_storage_directory().error().message(),
      "could not create sync server storage directory: " + root_.string() + ": Not a directory");
}

// The first write makes both the "bundles" directory and the deck directory. The name follows the
// shape .upload-<pid>-<seconds>-<kind>-<counter>.tmp.
TEST_F(BundleStoreTest, WritesOwnerOnlyTemporaryFilesUnderFreshDirectories) {
  auto name = store().write_temporary_bundle_file(kDeck, "content", "bundle bytes");
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_TRUE(name.value().starts_with(".upload-" + pid() + "-1800000000-content-")) << *name;
  EXPECT_TRUE(name.value().ends_with(".tmp")) << *name;
  EXPECT_EQ(read_file(deck() / name.value()), "bundle bytes");
  // Both new directories and the file are owner-only, 0700 and 0600, whatever the process umask
  // would have given.
  EXPECT_EQ(permissions(bundles()), 0700u);
  EXPECT_EQ(permissions(deck()), 0700u);
  EXPECT_EQ(permissions(deck() / name.value()), 0600u);
}

// A deletion may move the deck directory aside between an upload's write and its install;
// the name an upload looks for in the new directory must never be another upload's.
TEST_F(BundleStoreTest, TemporaryNamesAreNeverReusedWithinTheProcess) {
  auto first = store().write_temporary_bundle_file(kDeck, "study-history", "one");
  auto second = store().write_temporary_bundle_file(kDeck, "study-history", "two");
  ASSERT_TRUE(first.ok() && second.ok());
  // The deck directory is moved away, so the third write creates a fresh one. A counter that
  // started over per directory would hand out the first name again here.
  fs::rename(deck(), bundles() / "aside");
  auto third = store().write_temporary_bundle_file(kDeck, "study-history", "three");
  ASSERT_TRUE(third.ok());
  const std::set<std::string> names = {*first, *second, *third};
  EXPECT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    EXPECT_TRUE(name.starts_with(".upload-" + pid() + "-1800000000-study-history-")) << name;
  }
  // The first file moved with the old directory, so the new directory does not have it.
  EXPECT_FALSE(store().has_temporary_bundle_file(kDeck, *first).value());
  EXPECT_EQ(read_file(deck() / *third), "three");
}

// Uploads of a new deck racing within one second all create the directories and each gets
// a name of its own.
TEST_F(BundleStoreTest, ConcurrentFirstWritesGetDistinctTemporaryFiles) {
  constexpr int kWriters = 8;
  // Every slot starts as a "not run" error, so a slot that no thread filled fails the ok check
  // instead of passing.
  std::vector<Result<std::string, SyncStoreError>> results(
      kWriters, make_err(SyncStoreError::invalid_metadata("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // Each thread captures its own i by value and writes only results[i], so the threads share no
    // slot and need no lock.
    threads.emplace_back([&, i] {
      results[i] = store().write_temporary_bundle_file(kDeck, "content", std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> names;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error().message();
    // Each thread's own bytes sit under its own name, so no two writers opened the same file.
    EXPECT_EQ(read_file(deck() / results[i].value()), std::to_string(i));
    names.insert(results[i].value());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kWriters));
}

TEST_F(BundleStoreTest, GivesUpAfterAThousandTakenTemporaryNames) {
  // The numbers this process hands out next, learnt from one name and then all taken.
  const std::string probe = store().write_temporary_bundle_file(kDeck, "content", "x").value();
  const std::string prefix = ".upload-" + pid() + "-1800000000-content-";
  const uint64_t next = std::stoull(probe.substr(prefix.size())) + 1;
  for (uint64_t attempt = next; attempt < next + 1000; ++attempt) {
    // temporary_bundle_file_name builds the same name shape for this pid and kNow, so every name
    // the store would try next already exists.
    write_file(deck() / temporary_bundle_file_name(::getpid(), kNow, "content", attempt), "");
  }
  // With the next 1000 attempts all taken, the store stops and reports that it could not allocate
  // a name instead of searching further.
  EXPECT_EQ(store().write_temporary_bundle_file(kDeck, "content", "x").error().message(),
            invalid("could not allocate sync server temporary bundle file name"));
}

TEST_F(BundleStoreTest, RefusesBadKindsAndDeckNames) {
  EXPECT_EQ(store().write_temporary_bundle_file(kDeck, "../content", "x").error().message(),
            invalid("sync server bundle kind must be a single storage path component"));
  // The deck name ".." would leave "bundles", and "a/b" below would nest two levels down. Both are
  // refused as more than one path component.
  EXPECT_EQ(store().write_temporary_bundle_file("..", "content", "x").error().message(),
            invalid("sync server storage directory must be a single storage path component"));
  EXPECT_EQ(store().deck_bundle_directory("a/b", true).error().message(),
            invalid("sync server storage directory must be a single storage path component"));
  // The refusal happens before anything is created, so no "a" directory appears.
  EXPECT_FALSE(fs::exists(bundles() / "a"));
}

TEST_F(BundleStoreTest, ReportsCreateAndWriteFailuresAndLeavesNoFileBehind) {
  // 300 bytes is more than a single file name may hold on common Linux filesystems, so creating
  // the file fails with "File name too long".
  std::string long_kind(300, 'k');
  // The message names the temporary file, whose last field this process counts.
  const auto names_temporary = [&](const std::string& message, const std::string& context,
                                   const std::string& kind, const std::string& os_error) {
    // The counter in the name is not known here, so only the fixed start and the ending are
    // matched.
    const std::string start = context + ": " + (deck() / (".upload-" + pid() + "-")).string() +
                              std::to_string(kNow) + "-" + kind + "-";
    return message.starts_with(start) && message.ends_with(".tmp: " + os_error);
  };
  auto created = store().write_temporary_bundle_file(kDeck, long_kind, "x");
  EXPECT_TRUE(names_temporary(created.error().message(),
                              "could not create sync server temporary bundle file", long_kind,
                              "File name too long"))
      << created.error().message();

  // A file size limit makes the write fail part-way, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with "File too large" instead of the
  // signal ending the test process.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // A 4096-byte limit is below the 10000-byte payload, so the write fails part-way.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the handler are put back right after this call, so the test's own later file
  // writes are not cut short.
  auto written = store().write_temporary_bundle_file(kDeck, "content", std::string(10000, 'z'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(names_temporary(written.error().message(),
                              "could not write sync server temporary bundle file", "content",
                              "File too large"))
      << written.error().message();
  // A new deck refused for lack of space leaves no empty directory; a stored deck keeps its.
  EXPECT_FALSE(fs::exists(deck()));
  // A stored bundle is planted while no limit applies, so the deck directory exists before the
  // next failing write.
  write_file(deck() / "content-r1.bundle", "stored");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  // This second failed write removes only its own partial file and leaves the existing directory
  // and bundle alone.
  written = store().write_temporary_bundle_file(kDeck, "content", std::string(10000, 'z'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(names_in(deck()), std::vector<std::string>{"content-r1.bundle"});
}

// The second install renames onto an existing final name and replaces it without error.
TEST_F(BundleStoreTest, InstallsByRenameAndReplacesAnExistingFinalFile) {
  auto first = store().write_temporary_bundle_file(kDeck, "content", "first");
  ASSERT_TRUE(store().install_bundle_file(kDeck, first.value(), "content-r1.bundle").ok());
  auto second = store().write_temporary_bundle_file(kDeck, "content", "second");
  ASSERT_TRUE(store().install_bundle_file(kDeck, second.value(), "content-r1.bundle").ok());
  EXPECT_EQ(names_in(deck()), std::vector<std::string>{"content-r1.bundle"});
  EXPECT_EQ(opened_bytes(kDeck, "content-r1.bundle").value(), "second");
  // The installed file keeps the 0600 mode the temporary file was created with.
  EXPECT_EQ(permissions(deck() / "content-r1.bundle"), 0600u);
}

TEST_F(BundleStoreTest, InstallRefusals) {
  auto temporary = store().write_temporary_bundle_file(kDeck, "content", "x").value();
  std::string final_path = (deck() / "content-r2.bundle").string();
  EXPECT_EQ(store().install_bundle_file(kDeck, temporary, "a/b").error().message(),
            invalid("sync server bundle file must be a single storage path component"));
  EXPECT_EQ(store().install_bundle_file(kDeck, "../x", "content-r2.bundle").error().message(),
            invalid("sync server temporary bundle file must be a single storage path component"));
  // A temporary file that is not there makes the rename fail; the message names the final path
  // with the OS error.
  EXPECT_EQ(
      store().install_bundle_file(kDeck, ".upload-gone.tmp", "content-r2.bundle").error().message(),
      "could not install sync server bundle file: " + final_path + ": No such file or directory");
  // A directory in place of the final file is refused as not a file.
  fs::create_directory(final_path);
  EXPECT_EQ(store().install_bundle_file(kDeck, temporary, "content-r2.bundle").error().message(),
            invalid("sync server storage path must be a file: " + final_path));
  fs::remove(final_path);
  // A link in place of the final file is refused, so a rename cannot land on or through it.
  fs::create_symlink(scratch_ / "outside", final_path);
  EXPECT_EQ(store().install_bundle_file(kDeck, temporary, "content-r2.bundle").error().message(),
            invalid("sync server storage file must not be a symlink: " + final_path));
  // After every refusal the temporary file is still in place for the caller to retry or remove.
  EXPECT_TRUE(fs::exists(deck() / temporary));
}

TEST_F(BundleStoreTest, ReadsStoredFilesAndRefusesLinksAndForeignFiles) {
  // The length-9 constructor keeps the embedded NUL byte, so the test shows reads are not cut off
  // at NUL.
  write_file(deck() / "content-r3.bundle", std::string("zip\0bytes", 9));
  EXPECT_EQ(opened_bytes(kDeck, "content-r3.bundle").value(), std::string("zip\0bytes", 9));
  std::string missing = (deck() / "content-r4.bundle").string();
  EXPECT_EQ(opened_bytes(kDeck, "content-r4.bundle").error().message(),
            "could not read sync server bundle file: " + missing + ": No such file or directory");
  write_file(scratch_ / "secret", "secret");
  // The link points at a real file outside the root; the open is refused without reading its
  // bytes.
  fs::create_symlink(scratch_ / "secret", deck() / "content-r5.bundle");
  EXPECT_EQ(opened_bytes(kDeck, "content-r5.bundle").error().message(),
            invalid("sync server storage file must not be a symlink: " +
                    (deck() / "content-r5.bundle").string()));
  // A fifo at a bundle name is refused as not a regular file.
  ASSERT_EQ(::mkfifo((deck() / "content-r6.bundle").c_str(), 0600), 0);
  EXPECT_EQ(opened_bytes(kDeck, "content-r6.bundle").error().message(),
            invalid("sync server storage path must be a file: " +
                    (deck() / "content-r6.bundle").string()));
  EXPECT_EQ(opened_bytes(kDeck, "../secret").error().message(),
            invalid("sync server bundle file must be a single storage path component"));
}

TEST_F(BundleStoreTest, OperationsWithoutCreateNeedTheDeckDirectory) {
  // The root exists but "bundles" does not, so operations that do not create must fail on the
  // missing "bundles" directory.
  ASSERT_TRUE(store().ensure_storage_directory().ok());
  std::string expected = "could not inspect sync server storage directory: " + bundles().string() +
                         ": No such file or directory";
  EXPECT_EQ(opened_bytes(kDeck, "content-r1.bundle").error().message(), expected);
  EXPECT_EQ(store().remove_superseded_bundle_files(kDeck, "1").error().message(), expected);
  EXPECT_EQ(store().deck_bundle_directory(kDeck, false).error().message(), expected);
  // Only the create flag makes the missing directories.
  EXPECT_EQ(store().deck_bundle_directory(kDeck, true).value(), deck());
}

// Every operation that walks root, "bundles" and the deck directory refuses a link or a
// non-directory in each of the three places, and never touches what a link points to.
TEST_F(BundleStoreTest, RefusesLinksAndNonDirectoriesOnTheWayToTheDeck) {
  using Operation = std::function<Result<Unit, SyncStoreError>(const BundleStore&)>;
  // Wraps any Result into Result<Unit>, keeping the error, so operations with different value
  // types fit one table.
  auto unit = [](auto result) -> Result<Unit, SyncStoreError> {
    if (!result) return make_err(std::move(result).error());
    return Unit{};
  };
  const std::pair<const char*, Operation> operations[] = {
      {"write",
       [&](const BundleStore& s) {
         return unit(s.write_temporary_bundle_file(kDeck, "content", "x"));
       }},
      {"read",
       [&](const BundleStore& s) { return unit(s.open_bundle_file(kDeck, "content-r1.bundle")); }},
      {"install",
       [&](const BundleStore& s) {
         // The install and remove-temporary names need not exist, because the walk to the deck
         // must fail first.
         return s.install_bundle_file(kDeck, ".upload-a.tmp", "content-r1.bundle");
       }},
      {"remove temporary",
       [&](const BundleStore& s) {
         return s.remove_temporary_bundle_file(kDeck, ".upload-a.tmp");
       }},
      {"superseded",
       [&](const BundleStore& s) { return s.remove_superseded_bundle_files(kDeck, "1"); }},
      {"uncommitted",
       [&](const BundleStore& s) { return s.remove_uncommitted_bundle_files(kDeck, "1"); }},
      {"move aside",
       [&](const BundleStore& s) { return unit(s.move_bundle_directory_aside(kDeck)); }},
      {"deck bytes", [&](const BundleStore& s) { return unit(s.deck_stored_bytes(kDeck)); }},
  };
  // 8 operations, 3 places and 2 kinds of replacement make 48 runs, each on a freshly rebuilt
  // tree.
  for (const auto& [label, operation] : operations) {
    for (int place = 0; place < 3; ++place) {
      for (bool as_link : {true, false}) {
        fs::remove_all(root_);
        fs::create_directories(deck());
        fs::path target = scratch_ / "target";
        fs::remove_all(target);
        fs::create_directory(target);
        // Place 0 is the root, 1 is "bundles" and 2 is the deck directory.
        fs::path replaced = place == 0 ? root_ : place == 1 ? bundles() : deck();
        fs::remove_all(replaced);
        if (as_link) fs::create_directory_symlink(target, replaced);
        if (!as_link) write_file(replaced, "not a directory");
        auto result = operation(store());
        ASSERT_FALSE(result.ok()) << label << " place " << place;
        std::string expected = as_link ? "sync server storage directory must not be a symlink: "
                                       : "sync server storage path must be a directory: ";
        EXPECT_EQ(result.error().message(), invalid(expected + replaced.string()))
            << label << " place " << place;
        // The link target stays empty in every run, which shows no operation wrote or created
        // anything through a link.
        EXPECT_TRUE(names_in(target).empty()) << label;
      }
    }
  }
}

TEST_F(BundleStoreTest, RemovesSupersededFilesAndLeavesEverythingElse) {
  // A revision with a 32-character suffix belongs to another life of the deck, so removal by a
  // plain revision leaves it.
  const std::string other_life = "content-r2-" + std::string(32, 'b') + ".bundle";
  for (const std::string& name :
       {std::string("content-r6.bundle"), std::string("study-history-r3.bundle"),
        std::string("content-r7.bundle"), std::string("study-history-r7.bundle"),
        std::string("content-r8.bundle"), other_life, std::string("notes.txt"),
        std::string("content-r7.bundle.bak"), std::string(".upload-1-2-content-0.tmp")}) {
    write_file(deck() / name, name);
  }
  // With revision 7, only content-r6 and study-history-r3 go. Later revisions, other lives,
  // unrelated names and temporary files stay.
  ASSERT_TRUE(store().remove_superseded_bundle_files(kDeck, "7").ok());
  EXPECT_EQ(names_in(deck()),
            (std::vector<std::string>{".upload-1-2-content-0.tmp", other_life, "content-r7.bundle",
                                      "content-r7.bundle.bak", "content-r8.bundle", "notes.txt",
                                      "study-history-r7.bundle"}));

  // Within a life of the deck that has an incarnation, only its own earlier files go.
  const std::string incarnation(32, 'c');
  const std::string earlier = "content-r1-" + incarnation + ".bundle";
  write_file(deck() / earlier, "earlier");
  // The revision "2-" plus incarnation matches content-r1 of the same incarnation, which goes. The
  // "b" life and plain revision names stay.
  ASSERT_TRUE(store().remove_superseded_bundle_files(kDeck, "2-" + incarnation).ok());
  EXPECT_FALSE(fs::exists(deck() / earlier));
  EXPECT_TRUE(fs::exists(deck() / other_life));
  EXPECT_TRUE(fs::exists(deck() / "content-r7.bundle"));
  fs::remove(deck() / "content-r8.bundle");

  // A link named as an older revision 2 is refused instead of being removed or followed.
  fs::create_symlink(scratch_, deck() / "content-r2.bundle");
  EXPECT_EQ(store().remove_superseded_bundle_files(kDeck, "7").error().message(),
            invalid("sync server storage file must not be a symlink: " +
                    (deck() / "content-r2.bundle").string()));
  fs::remove(deck() / "content-r2.bundle");
  // A directory under such a name is refused as not a file.
  fs::create_directory(deck() / "content-r2.bundle");
  EXPECT_EQ(store().remove_superseded_bundle_files(kDeck, "7").error().message(),
            invalid("sync server storage path must be a file: " +
                    (deck() / "content-r2.bundle").string()));
}

// After its commit an upload cleans up unlocked: by then a later upload, or a deletion and
// a new upload, may own the directory, whose files are not the committed upload's to take;
// a later revision's file is never taken, it may belong to an upload about to commit.
TEST_F(BundleStoreTest, CleanUpAfterACommitOnlyWhileTheRowStillNamesItsRevision) {
  struct Case {
    std::optional<std::string> current;
    bool cleaned;
  };
  const Case cases[] = {{"7", true}, {"8", false}, {"1", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    fs::remove_all(deck());
    write_file(deck() / "content-r1.bundle", "older or a new deck's");
    write_file(deck() / "content-r7.bundle", "committed");
    write_file(deck() / "content-r8.bundle", "later");
    // The callback gives what the row holds at removal time. Only when it still names 7 does
    // content-r1 go, and content-r8 stays in every case.
    auto current = [&]() -> Result<std::optional<std::string>, SyncStoreError> {
      return c.current;
    };
    ASSERT_TRUE(store().remove_superseded_bundle_files(kDeck, "7", current).ok());
    const std::vector<std::string> all = {"content-r1.bundle", "content-r7.bundle",
                                          "content-r8.bundle"};
    const std::vector<std::string> cleaned = {"content-r7.bundle", "content-r8.bundle"};
    EXPECT_EQ(names_in(deck()), c.cleaned ? cleaned : all) << c.current.value_or("none");
  }
}

TEST_F(BundleStoreTest, RemovesUncommittedAndTemporaryFiles) {
  for (const char* name : {"content-r4.bundle", "study-history-r4.bundle", "content-r3.bundle"}) {
    write_file(deck() / name, name);
  }
  ASSERT_TRUE(store().remove_uncommitted_bundle_files(kDeck, "4").ok());
  // A second call with nothing left to remove still succeeds.
  ASSERT_TRUE(store().remove_uncommitted_bundle_files(kDeck, "4").ok());
  EXPECT_EQ(names_in(deck()), std::vector<std::string>{"content-r3.bundle"});

  auto temporary = store().write_temporary_bundle_file(kDeck, "content", "x").value();
  ASSERT_TRUE(store().remove_temporary_bundle_file(kDeck, temporary).ok());
  // Removing an already removed temporary file succeeds too.
  ASSERT_TRUE(store().remove_temporary_bundle_file(kDeck, temporary).ok());
  EXPECT_EQ(names_in(deck()), std::vector<std::string>{"content-r3.bundle"});
  // A link under a temporary name is refused, not unlinked.
  fs::create_symlink(scratch_, deck() / ".upload-link.tmp");
  EXPECT_EQ(store().remove_temporary_bundle_file(kDeck, ".upload-link.tmp").error().message(),
            invalid("sync server storage file must not be a symlink: " +
                    (deck() / ".upload-link.tmp").string()));
}

TEST_F(BundleStoreTest, CountsDeckBytesIncludingTemporaryFiles) {
  // A deck with no directory counts zero bytes.
  EXPECT_EQ(store().deck_stored_bytes(kDeck).value(), 0u);
  write_file(deck() / "content-r1.bundle", std::string(100, 'a'));
  write_file(deck() / ".upload-1-2-content-0.tmp", std::string(20, 'b'));
  write_file(deck() / "nested" / "ignored", std::string(1000, 'c'));
  // 100 + 20 = 120: top-level files count, temporary ones included, and nothing below the nested
  // directory counts.
  EXPECT_EQ(store().deck_stored_bytes(kDeck).value(), 120u);
  fs::create_symlink(scratch_, deck() / "link");
  EXPECT_EQ(
      store().deck_stored_bytes(kDeck).error().message(),
      invalid("sync server storage file must not be a symlink: " + (deck() / "link").string()));
}

TEST_F(BundleStoreTest, CountsTheWholeTreeWithDatabaseLockAndTombstones) {
  write_file(root_ / "feruna-sync.sqlite3", std::string(4096, 'd'));
  write_file(root_ / "feruna-sync-server.lock", "");
  write_file(deck() / "content-r1.bundle", std::string(100, 'a'));
  write_file(bundles() / ".delete-x" / "content-r9.bundle", std::string(7, 'e'));
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  // 4096 + 100 + 7 = 4203. The empty lock file adds nothing, and the fifo is skipped without an
  // error.
  EXPECT_EQ(store().storage_tree_bytes().value(), 4096u + 100u + 7u);
  // A link deep inside a tombstone fails the whole count.
  fs::create_symlink(scratch_, bundles() / ".delete-x" / "link");
  EXPECT_EQ(store().storage_tree_bytes().error().message(),
            invalid("sync server storage path must not be a symlink: " +
                    (bundles() / ".delete-x" / "link").string()));
}

TEST_F(BundleStoreTest, ContainmentRefusesPathsOutsideTheRoot) {
  fs::create_directories(root_);
  fs::create_directories(scratch_ / "outside");
  fs::path canonical = fs::canonical(root_);
  // The root itself passes the containment check against its own canonical path.
  EXPECT_TRUE(check_storage_containment(root_, canonical).ok());
  EXPECT_EQ(check_storage_containment(scratch_ / "outside", canonical).error().message(),
            invalid("sync server storage path escapes the storage directory: " +
                    (scratch_ / "outside").string()));
  // A path that does not exist fails while being resolved, before any containment comparison, and
  // carries the OS error.
  EXPECT_EQ(check_storage_containment(root_ / "missing", canonical).error().message(),
            "could not resolve sync server storage path: " + (root_ / "missing").string() +
                ": No such file or directory");
}

}  // namespace
}  // namespace feruna::testing

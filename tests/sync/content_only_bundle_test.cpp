/*
 * Tests how content-only bundles are derived from study bundles: which root-level review databases
 * are dropped, the fixed entry settings the derived archive gets, and that its bytes stay the same
 * across runs, processes and engine changes. The hash and length that content_only_bundle_digest
 * records are checked against a full derivation. stream_content_only_bundle is run against right
 * and wrong recorded digests, and with a sink that fails. Damaged sources must fail with a
 * specific error kind and message. One test starts this same test binary as a child process so
 * that a second process derives from the same input.
 */
#include "sync/bundle/content_only_bundle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sync/bundle_fixture.h"

namespace feruna {
namespace {

using testing::bundle_of;

using testing::FixtureEntry;
using testing::ScratchDir;

// bundle_hash returns "sha256:" followed by the hex digest; dropping those seven characters leaves
// only the hex digits that the listing script prints.
std::string sha256_hex(const std::string& data) { return bundle_hash(data).substr(7); }

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Output of a command, and whether it exited with status 0.
std::pair<std::string, bool> run(const std::string& command) {
  std::string output;
  // Only stdout is captured; stderr goes to the test's own stderr. Success is judged only by
  // pclose returning 0.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", false};
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  return {output, pclose(pipe) == 0};
}

const std::string kDeckText = "q\n---\na\n";
const std::string kAudio(70000, 'a');
const std::string kManifest = "a.mp3\tx\n";

// Root-level review databases are dropped, whichever deck they name, even one with an empty name
// before the suffix. The one under Deck/sub/ is ordinary content and must be kept.
std::vector<FixtureEntry> study_history_entries() {
  return {{"Deck.feruna-deck", kDeckText},
          {"Deck.reviews.sqlite3", "SQLite format 3"},
          {"Deck/", ""},
          {"Deck/a.mp3", kAudio, 1, true},
          {"Deck/sub/", ""},
          {"Deck/sub/audio-manifest.tsv", kManifest, 1, true},
          {"Deck/sub/x.reviews.sqlite3", "kept"},
          {".reviews.sqlite3", "dropped"},
          {"Other.reviews.sqlite3", "dropped"}};
}

TEST(DeriveContentOnlyBundle, ContentBundlePassesThroughWithItsHash) {
  const std::string bytes = testing::make_zip({{"Deck.feruna-deck", kDeckText}});
  // A bundle built with false here is passed through as is: its bytes and hash are unchanged, with
  // nothing re-encoded.
  const SyncBundle content = bundle_of(bytes, false);
  auto derived = derive_content_only_bundle(content);
  ASSERT_TRUE(derived.ok()) << derived.error().message();
  EXPECT_EQ(derived->bytes(), bytes);
  EXPECT_EQ(derived->hash(), content.hash());
  EXPECT_FALSE(derived->includes_review_database());
}

TEST(DeriveContentOnlyBundle, DropsReviewDatabasesAndFixesEntrySettings) {
  const SyncBundle study = bundle_of(testing::make_zip(study_history_entries()), true);
  auto derived = derive_content_only_bundle(study);
  ASSERT_TRUE(derived.ok()) << derived.error().message();
  EXPECT_FALSE(derived->includes_review_database());
  // The hash belongs to the new bytes, not the study bundle's, so it is recomputed and compared
  // here.
  EXPECT_EQ(derived->hash(), bundle_hash(derived->bytes()));

  ScratchDir dir;
  const std::string path = dir.path() + "/derived.zip";
  write_file(path, derived->bytes());
  // The listing checks several things at once: entries keep their source order once the dropped
  // ones are gone, every date is 1980-01-01, files are deflated with mode 100644, directories are
  // stored with mode 40755, and the archive comment is empty.
  const auto [listing, listed] =
      run(std::string("python3 '") + FERUNA_TESTS_DIR + "/sync/describe_zip.py' '" + path + "'");
  ASSERT_TRUE(listed);
  const std::string date = "|1980-01-01 00:00:00|";
  const auto file = [&](const std::string& name, const std::string& data) {
    return name + date + "100644|deflated|0|0|" + std::to_string(data.size()) + "|" +
           sha256_hex(data) + "\n";
  };
  const auto directory = [&](const std::string& name) {
    return name + date + "40755|stored|0|0|0|" + sha256_hex("") + "\n";
  };
  EXPECT_EQ(listing, file("Deck.feruna-deck", kDeckText) + directory("Deck/") +
                         file("Deck/a.mp3", kAudio) + directory("Deck/sub/") +
                         file("Deck/sub/audio-manifest.tsv", kManifest) +
                         file("Deck/sub/x.reviews.sqlite3", "kept") + "archive comment length 0\n");
  // unzip -tq reads every entry and checks its CRC, so this catches data that the listing alone
  // would not.
  EXPECT_TRUE(run("unzip -tq '" + path + "'").second);
}

TEST(DeriveContentOnlyBundle, SameBytesOnEveryRunAndInEveryProcess) {
  const SyncBundle study = bundle_of(testing::make_zip(study_history_entries()), true);
  const std::string first = derive_content_only_bundle(study)->bytes();
  EXPECT_EQ(derive_content_only_bundle(study)->bytes(), first);

  // A second process derives from the same input file.
  ScratchDir dir;
  write_file(dir.path() + "/in.zip", study.bytes());
  // /proc/self/exe is Linux-only. The test binary reruns itself, filtered to the child test, with
  // the directory passed in an environment variable.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "FERUNA_DERIVE_DIR='" + dir.path() + "' '" + self +
                              "' --gtest_filter=DeriveContentOnlyBundle."
                              "DerivesForAnotherProcess > /dev/null";
  // std::system returns 0 only if the child binary exits with 0, and a gtest binary exits nonzero
  // when its test fails.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::read_file(dir.path() + "/out.zip"), first);
}

// Runs only as the child of the test above.
TEST(DeriveContentOnlyBundle, DerivesForAnotherProcess) {
  const char* dir = std::getenv("FERUNA_DERIVE_DIR");
  // Without the variable, an ordinary run skips this test instead of failing it.
  if (dir == nullptr) GTEST_SKIP() << "only run by SameBytesOnEveryRunAndInEveryProcess";
  auto derived =
      derive_content_only_bundle(bundle_of(testing::read_file(std::string(dir) + "/in.zip"), true));
  ASSERT_TRUE(derived.ok()) << derived.error().message();
  write_file(std::string(dir) + "/out.zip", derived->bytes());
}

// Bytes that compress only in part, the same on every run.
std::string pseudo_random_text(size_t size) {
  std::string out;
  // A fixed seed gives the same text every run, and the uint32_t state wraps around on overflow.
  // Each character is one of the seven letters 'a' to 'g', which is why the text compresses only
  // in part.
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out.push_back(static_cast<char>('a' + (state >> 16) % 7));
  }
  return out;
}

// Stored content hashes are those of the engine's bytes; a server whose engine writes other
// bytes would announce hashes that no listing shows. If this fails after an intended change
// of the engine, bump kDerivationVersion (derivation_version.h), so that stores re-derive
// their hashes at start-up, and update the hash here.
TEST(DeriveContentOnlyBundle, EngineBytesArePinned) {
  const SyncBundle study =
      bundle_of(testing::make_zip({{"Deck.feruna-deck", kDeckText},
                                   {"Deck.reviews.sqlite3", "SQLite format 3"},
                                   {"Deck/", ""},
                                   {"Deck/a.mp3", pseudo_random_text(100000), 1, true},
                                   {"Deck/silence.mp3", std::string(70000, '\0')},
                                   {"Deck/audio-manifest.tsv", kManifest}}),
                true);
  EXPECT_EQ(derive_content_only_bundle(study)->hash(),
            "sha256:f288efd9f02cb6b16aea616c1e6ad23a1087d40c32b4685289a37a4e86ff2e6c");
}

TEST(DeriveContentOnlyBundle, DigestWithoutTheArchiveIsTheDerivedBundlesHashAndLength) {
  const std::string content_bytes = testing::make_zip({{"Deck.feruna-deck", kDeckText}});
  const SyncBundle study = bundle_of(testing::make_zip(study_history_entries()), true);
  const auto derived = derive_content_only_bundle(study);
  // For a study bundle, the digest must equal the hash and size of a full derivation. For a
  // content bundle, it is simply the source's own hash and size.
  EXPECT_EQ(content_only_bundle_digest(study).value(),
            (ContentOnlyDigest{derived->hash(), derived->bytes().size()}));
  EXPECT_EQ(content_only_bundle_digest(bundle_of(content_bytes, false)).value(),
            (ContentOnlyDigest{bundle_hash(content_bytes), content_bytes.size()}));
  // The overload taking raw bytes must produce the same archive as the one taking a SyncBundle.
  EXPECT_EQ(derive_content_only_bundle(std::string_view(study.bytes()))->bytes(), derived->bytes());
  auto refused = content_only_bundle_digest(bundle_of("not a zip archive", true));
  ASSERT_FALSE(refused.ok());
  // The digest reports the bare cause. The derive calls in the last test put "could not derive
  // content-only bundle: " in front of the same cause.
  EXPECT_EQ(refused.error(), DeriveError(DeriveError::Kind::Archive, "Not a zip archive"));
}

// Whether a reader reported being through its view.
class ThroughCheck final : public ReadProgress {
 public:
  // end_ points one past the view's last byte, so only a report at the very end sets through.
  explicit ThroughCheck(std::string_view view) : end_(view.data() + view.size()) {}
  void passed(const char* position) override {
    if (position == end_) through = true;
  }
  // The flag is atomic so that reports coming from any thread can set it while it is read at the
  // end.
  std::atomic<bool> through = false;

 private:
  const char* end_;
};

// What the sink of a streamed derivation received, in one string, and whether the
// derivation read its source through.
struct StreamedOutcome {
  std::string received;
  Result<Unit, std::string> result;
  bool read_through = false;
};

// The default UINT64_MAX means the sink never fails. Otherwise a piece that would push the total
// past the limit is refused without being appended; for example, with a limit of 100, 60 bytes
// received and a 50-byte piece, 110 > 100 fails and received stays at 60.
StreamedOutcome stream_of(const SyncBundle& study, const ContentOnlyDigest& expected,
                          uint64_t sink_fails_after = UINT64_MAX) {
  // The result starts out ok and is replaced by whatever the stream returns.
  StreamedOutcome out{"", Unit{}};
  ThroughCheck progress(study.bytes());
  out.result = stream_content_only_bundle(
      study.bytes(), expected,
      [&](std::string_view piece) -> Result<Unit, std::string> {
        if (out.received.size() + piece.size() > sink_fails_after) {
          return make_err(std::string("peer went away"));
        }
        out.received += piece;
        return Unit{};
      },
      &progress);
  out.read_through = progress.through;
  return out;
}

// A streamed derivation sends the derived bytes; what differs from the recorded hash or length
// leaves the sink short of the recorded length, so that the connection is cut.
TEST(StreamContentOnlyBundle, SendsTheDerivedBytesOnlyWhenTheyAreTheRecordedOnes) {
  const SyncBundle study = bundle_of(testing::make_zip(study_history_entries()), true);
  const auto derived = derive_content_only_bundle(study);
  const ContentOnlyDigest right{derived->hash(), derived->bytes().size()};
  const StreamedOutcome whole = stream_of(study, right);
  ASSERT_TRUE(whole.result.ok()) << whole.result.error();
  EXPECT_EQ(whole.received, derived->bytes());
  const std::string mismatch = "derived archive does not match its recorded hash and length";
  struct Case {
    const char* name;
    ContentOnlyDigest recorded;
  };
  // Every case differs from the real digest in its hash or its length. "longer" and "shorter" are
  // off by one byte, so even the smallest length difference has to be caught.
  const Case cases[] = {
      {"other hash", {"sha256:" + std::string(64, '0'), right.length}},
      {"longer", {right.hash, right.length + 1}},
      {"shorter", {right.hash, right.length - 1}},
      {"far shorter", {right.hash, 10}},
  };
  for (const Case& c : cases) {
    const StreamedOutcome cut = stream_of(study, c.recorded);
    ASSERT_FALSE(cut.result.ok()) << c.name;
    EXPECT_EQ(cut.result.error(), mismatch) << c.name;
    // Stopping short of the recorded length means the receiver can never take the cut stream for a
    // complete bundle.
    EXPECT_LT(cut.received.size(), c.recorded.length) << c.name;
    // Whatever was sent before the cut must still be an exact prefix of the real derived bytes.
    EXPECT_EQ(cut.received, derived->bytes().substr(0, cut.received.size())) << c.name;
  }
  EXPECT_TRUE(whole.read_through);
  // A sink that fails stops the derivation: the rest of the source is never read.
  const StreamedOutcome gone = stream_of(study, right, 100);
  ASSERT_FALSE(gone.result.ok());
  EXPECT_EQ(gone.result.error(), "peer went away");
  EXPECT_EQ(gone.received, derived->bytes().substr(0, gone.received.size()));
  EXPECT_FALSE(gone.read_through);
  const StreamedOutcome damaged = stream_of(bundle_of("not a zip archive", true), right);
  ASSERT_FALSE(damaged.result.ok());
  EXPECT_EQ(damaged.result.error(), "could not derive content-only bundle: Not a zip archive");
  // An unreadable source fails before the sink receives any byte.
  EXPECT_TRUE(damaged.received.empty());
}

TEST(DeriveContentOnlyBundle, DamagedSourcesFailWithTheirCause) {
  FixtureEntry corrupt_audio{"Deck/a.mp3", std::string(5000, 'z') + "tail"};
  corrupt_audio.corrupt = true;
  FixtureEntry lying_audio{"Deck/a.mp3", std::string(5000, 'z')};
  // The header claims 100 bytes but the entry holds 5000, so the size check fails rather than
  // zlib.
  lying_audio.declared_size = 100;
  const FixtureEntry deck{"Deck.feruna-deck", kDeckText};
  const auto zips = testing::make_zips({{deck, corrupt_audio}, {deck, lying_audio}});
  struct Case {
    std::string bytes;
    DeriveError::Kind kind;
    std::string message;
  };
  // A source that is not a ZIP fails as an Archive error, while damaged entry data fails as an Io
  // error. Both messages carry the derivation prefix.
  const Case cases[] = {
      {"not a zip archive", DeriveError::Kind::Archive,
       "could not derive content-only bundle: Not a zip archive"},
      {zips[0], DeriveError::Kind::Io,
       "could not derive content-only bundle: Zlib error: data error"},
      {zips[1], DeriveError::Kind::Io,
       "could not derive content-only bundle: bundle entry data does not match its declared "
       "size: Deck/a.mp3"},
  };
  for (const Case& c : cases) {
    auto derived = derive_content_only_bundle(bundle_of(c.bytes, true));
    ASSERT_FALSE(derived.ok()) << c.message;
    EXPECT_EQ(derived.error().kind(), c.kind);
    EXPECT_EQ(derived.error().message(), c.message);
  }
}

}  // namespace
}  // namespace feruna

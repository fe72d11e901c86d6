/*
 * Checks the names the bundle store gives its files and how it reads them back: stored bundles
 * keyed by a revision and an optional incarnation, upload temporaries that carry a process id and
 * seconds, and delete tombstones that carry the deck uuid, a process id and a time. Each reader
 * gives nullopt for a malformed field rather than a guessed value. The last cases cover
 * require_single_component and path_is_within for storage paths.
 */
#include "sync/bundle_tree/bundle_file_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sync/bundle_tree/storage_checks.h"

namespace feruna {
namespace {

TEST(BundleFileNames, BuildsStoredTemporaryAndTombstoneNames) {
  EXPECT_EQ(bundle_file_name(kContentBundleKind, "7"), "content-r7.bundle");
  EXPECT_EQ(bundle_file_name(kStudyHistoryBundleKind, "12"), "study-history-r12.bundle");
  EXPECT_EQ(temporary_bundle_file_name(4242, 1700000000, "study-history", 999),
            ".upload-4242-1700000000-study-history-999.tmp");
  // ".delete-" is 8 characters and a uuid 36, so byte 44 is the dash before the process id; the
  // trailing 0 is the seconds field.
  std::string tombstone = delete_tombstone_name("0f8fad5b-d9cb-469f-a165-70867728950e", 4242, 0);
  EXPECT_EQ(tombstone, ".delete-0f8fad5b-d9cb-469f-a165-70867728950e-4242-0");
  EXPECT_EQ(tombstone[44], '-');
}

TEST(BundleFileNames, RecognisesStoredBundleNames) {
  const std::string incarnation(32, 'a');
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  // A key is the revision's digits as written, leading zeros and values past UINT64_MAX included,
  // optionally followed by a dash and exactly 32 lowercase hex digits; a sign, a missing revision,
  // a misshapen incarnation or anything after .bundle gives no key.
  const Case cases[] = {
      {"content-r7.bundle", "7"},
      {"study-history-r007.bundle", "007"},
      {"content-r18446744073709551616.bundle", "18446744073709551616"},
      {"content-r7-" + incarnation + ".bundle", "7-" + incarnation},
      {"study-history-r2-0123456789abcdef0123456789abcdef.bundle",
       "2-0123456789abcdef0123456789abcdef"},
      {"content-r.bundle", std::nullopt},
      {"content-r7a.bundle", std::nullopt},
      {"content-r+7.bundle", std::nullopt},
      {"content-7.bundle", std::nullopt},
      {"xcontent-r7.bundle", std::nullopt},
      {"content-r7.bundle.tmp", std::nullopt},
      {"study-r7.bundle", std::nullopt},
      {"notes.txt", std::nullopt},
      {"content-r7-.bundle", std::nullopt},
      {"content-r-" + incarnation + ".bundle", std::nullopt},
      {"content-r7-" + std::string(31, 'a') + ".bundle", std::nullopt},
      {"content-r7-" + std::string(33, 'a') + ".bundle", std::nullopt},
      {"content-r7-" + std::string(32, 'A') + ".bundle", std::nullopt},
      {"content-r7-" + std::string(31, 'a') + "g.bundle", std::nullopt},
      {"content-r7-" + incarnation + "-" + incarnation + ".bundle", std::nullopt},
  };
  for (const Case& c : cases) {
    auto key = bundle_file_key_of(c.name);
    EXPECT_EQ(key ? std::optional<std::string>(*key) : std::nullopt, c.key) << c.name;
  }
}

// A key names the file of one life of a deck: the plain revision for the first, the
// revision and the incarnation for a deck made again after a deletion.
TEST(BundleFileNames, KeysJoinAndSplitRevisionAndIncarnation) {
  const std::string incarnation = "0123456789abcdef0123456789abcdef";
  // An empty incarnation gives the bare revision, so first-life file names carry no suffix.
  EXPECT_EQ(bundle_file_key("3", ""), "3");
  EXPECT_EQ(bundle_file_key("3", incarnation), "3-" + incarnation);
  EXPECT_EQ(bundle_file_name(kContentBundleKind, bundle_file_key("3", incarnation)),
            "content-r3-" + incarnation + ".bundle");
  auto plain = parse_bundle_file_key("3");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->revision, "3");
  EXPECT_EQ(plain->incarnation, "");
  const std::string joined = "12-" + incarnation;
  auto later = parse_bundle_file_key(joined);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->revision, "12");
  EXPECT_EQ(later->incarnation, incarnation);
  // Refused: empty text, a missing revision, a dash with nothing or non-hex after it, and a
  // non-numeric revision.
  for (const std::string& bad : {std::string(), std::string("-") + incarnation, std::string("3-"),
                                 std::string("3-x"), "a-" + incarnation}) {
    EXPECT_FALSE(parse_bundle_file_key(bad).has_value()) << bad;
  }
}

TEST(BundleFileNames, ReadsTheSecondsFieldOfTemporaryNames) {
  struct Case {
    const char* name;
    bool temporary;
    std::optional<int64_t> seconds;
  };
  // A name is temporary when it starts with ".upload-" and ends with ".tmp"; seconds are read only
  // from a decimal with an optional plus that fits in int64_t, so twenty nines give nullopt while
  // the name still counts as temporary.
  const Case cases[] = {
      {".upload-12-1700000000-content-0.tmp", true, 1700000000},
      {".upload-12-+1700000000-content-0.tmp", true, 1700000000},
      {".upload-12-1700000000.tmp", true, 1700000000},
      {".upload-12--5-content-0.tmp", true, std::nullopt},
      {".upload-12-abc-content-0.tmp", true, std::nullopt},
      {".upload-12-99999999999999999999-content-0.tmp", true, std::nullopt},
      {".upload-x.tmp", true, std::nullopt},
      {".upload-.tmp", true, std::nullopt},
      {".upload.tmp", false, std::nullopt},
      {".upload-12-5-content-0.bundle", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_temporary_bundle_file_name(c.name), c.temporary) << c.name;
    EXPECT_EQ(temporary_bundle_file_seconds(c.name), c.seconds) << c.name;
  }
}

// The process id and time in the names of temporary files and tombstones decide whether
// a repair may take them; names of earlier versions must still be read.
TEST(BundleFileNames, ReadsTheProcessFieldsOfTemporaryAndTombstoneNames) {
  struct Temporary {
    const char* name;
    std::optional<int64_t> pid;
  };
  // The process id is the first field after ".upload-" and must be all digits; "42x", an empty
  // field or a name that is not a temporary gives nullopt.
  const Temporary temporaries[] = {
      {".upload-4242-1700000000-content-0.tmp", 4242},
      {".upload-1-0-study-history-999.tmp", 1},
      {".upload-x.tmp", std::nullopt},
      {".upload-42x-1700000000-content-0.tmp", std::nullopt},
      {".upload--1700000000-content-0.tmp", std::nullopt},
      {"content-r1.bundle", std::nullopt},
  };
  for (const Temporary& c : temporaries) {
    EXPECT_EQ(temporary_bundle_file_process_id(c.name), c.pid) << c.name;
  }

  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // A fourth argument appends a counter after the seconds, which the readers below pass over.
  EXPECT_EQ(delete_tombstone_name(uuid, 4242, 17, 2), ".delete-" + uuid + "-4242-17-2");
  struct Tombstone {
    std::string name;
    std::optional<int64_t> pid;
    std::optional<int64_t> seconds;
  };
  // Process id and seconds are read separately, so a bad pid still yields seconds 9; a missing
  // field gives nullopt, and when byte 44 is not a dash neither field is read.
  const Tombstone tombstones[] = {
      {delete_tombstone_name(uuid, 4242, 1700000000), 4242, 1700000000},
      {delete_tombstone_name(uuid, 4242, 1700000000, 3), 4242, 1700000000},
      {".delete-" + uuid + "-7-9", 7, 9},
      {".delete-" + uuid + "-7", 7, std::nullopt},
      {".delete-" + uuid + "-x-9", std::nullopt, 9},
      {".delete-" + uuid + "-", std::nullopt, std::nullopt},
      {".delete-" + uuid, std::nullopt, std::nullopt},
      {".delete-" + uuid + "x-7-9", std::nullopt, std::nullopt},  // "-" not at byte 44
  };
  for (const Tombstone& c : tombstones) {
    const DeleteTombstoneFields fields = delete_tombstone_fields(c.name);
    EXPECT_EQ(fields.pid, c.pid) << c.name;
    EXPECT_EQ(fields.seconds, c.seconds) << c.name;
  }
}

TEST(BundleFileNames, ParsesUnsignedDecimals) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // A leading plus and leading zeros are accepted; an empty text, a lone sign, a minus, trailing
  // characters or a value one past UINT64_MAX are not.
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"7 ", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << c.text;
}

TEST(StorageChecks, AcceptsOnlySingleOrdinaryComponents) {
  for (std::string_view good : {"a", "...", ".upload-x.tmp", "content-r1.bundle"}) {
    EXPECT_TRUE(require_single_component(good, "sync server bundle file").ok()) << good;
  }
  using namespace std::string_view_literals;
  // The sv literals keep the NUL in "a\0b"; the message names the label the caller passed.
  for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "/a"sv, "a/"sv, "a\0b"sv}) {
    auto result = require_single_component(bad, "sync server bundle kind");
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_EQ(result.error().message(),
              "invalid sync server metadata: sync server bundle kind must be a single storage "
              "path component");
  }
}

TEST(StorageChecks, ContainmentComparesWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  };
  // Containment compares whole components, so /srv/rootx is outside /srv/root, a trailing slash on
  // the outer path changes nothing, and / contains every path.
  const Case cases[] = {
      {"/srv/root", "/srv/root", true},
      {"/srv/root/bundles/x", "/srv/root", true},
      {"/srv/root/bundles", "/srv/root/", true},
      {"/srv/rootx", "/srv/root", false},
      {"/srv", "/srv/root", false},
      {"/other/root", "/srv/root", false},
      {"/anything", "/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_is_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
  }
}

}  // namespace
}  // namespace feruna

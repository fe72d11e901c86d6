// The upload's check reads its spool through a trimmed mapping and reports how far it has
// read, so the mapping holds a few MiB however large the bundle is.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "base/trimmed_mapping.h"
#include "support/mapping_residency.h"
#include "sync/bundle/checked_upload_bundle.h"
#include "sync/bundle_fixture.h"

namespace feruna {
namespace {

using testing::FixtureEntry;

constexpr int kAudioEntries = 48;
constexpr size_t kAudioPiece = 64u << 10;
constexpr int kAudioRepeats = 16;  // 1 MiB per entry
// The trimming step, the entries the derivation's workers may hold ahead of its writer
// (4 MiB), and a 2 MiB block mapped around a fault at either end.
constexpr long kBoundKib = (TrimmedMapping::kTrimStep + (4u << 20) + (4u << 20)) / 1024;

std::string residency_noise(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A study-history bundle of about 48 MiB of stored audio, as Python's zipfile writes it.
std::string large_study_history_bundle() {
  std::vector<FixtureEntry> entries{{"Deck.feruna-deck", "q\n---\na\n"},
                                    {"Deck.reviews.sqlite3", "SQLite format 3"},
                                    {"Deck/", ""}};
  for (int i = 0; i < kAudioEntries; ++i) {
    entries.emplace_back("Deck/a" + std::to_string(i) + ".mp3",
                         residency_noise(kAudioPiece, static_cast<uint64_t>(i)), kAudioRepeats,
                         true);
  }
  return testing::make_zip(entries);
}

// Forwards the reports to the mapping and records the largest resident size seen at them.
class ResidencyProbe final : public ReadProgress {
 public:
  explicit ResidencyProbe(TrimmedMapping& mapping) : mapping_(mapping) {}

  void passed(const char* position) override {
    mapping_.passed(position);
    const long resident = testing_support::mapping_resident_kib(mapping_.bytes().data());
    const std::lock_guard lock(mutex_);
    peak_kib_ = std::max(peak_kib_, resident);
  }

  long peak_kib() {
    const std::lock_guard lock(mutex_);
    return peak_kib_;
  }

 private:
  TrimmedMapping& mapping_;
  std::mutex mutex_;
  long peak_kib_ = 0;
};

TEST(UploadCheckResidency, ValidationAndDerivationGiveBackTheSpoolsPagesAsTheyRead) {
  const std::string bundle = large_study_history_bundle();
  ASSERT_GT(bundle.size(), static_cast<size_t>(kAudioEntries) << 20);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bundle.data(), 1, bundle.size(), file), bundle.size());
  ASSERT_EQ(std::fflush(file), 0);
  const std::string hash = bundle_hash(bundle);
  const auto in_memory = check_upload_bundle(bundle, hash, true, SyncLimits{});
  ASSERT_TRUE(in_memory.ok()) << in_memory.error().message();

  for (const bool report : {true, false}) {
    SCOPED_TRACE(report ? "progress reported" : "no progress reported");
    auto mapped = TrimmedMapping::map(fileno(file), bundle.size());
    ASSERT_TRUE(mapped.ok());
    TrimmedMapping& mapping = **mapped;
    ResidencyProbe probe(mapping);
    const auto checked =
        check_upload_bundle(mapping.bytes(), hash, true, SyncLimits{}, report ? &probe : nullptr);
    ASSERT_TRUE(checked.ok()) << checked.error().message();
    EXPECT_EQ(checked->content_hash, in_memory->content_hash);
    const long after = testing_support::mapping_resident_kib(mapping.bytes().data());
    if (report) {
      EXPECT_LE(probe.peak_kib(), kBoundKib);
      EXPECT_EQ(after, 0);
    } else {
      // Unreported, the same readers keep the whole spool mapped: the bound above is real.
      EXPECT_GE(after, static_cast<long>(bundle.size() / 1024 * 9 / 10));
    }
  }
  std::fclose(file);
}

}  // namespace
}  // namespace feruna

#include "base/trimmed_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "support/mapping_residency.h"

namespace feruna {
namespace {

constexpr size_t kFileBytes = 40u << 20;
constexpr size_t kReadPiece = 64u << 10;
// What the kernel maps at once around a page a read faults in: up to a 2 MiB block where
// the page cache holds large folios.
constexpr size_t kFaultBlock = 2u << 20;
// What a reader that reports every piece may hold: the bytes since the last drop and the
// block around the page it reads.
constexpr long kBoundKib = (TrimmedMapping::kTrimStep + kFaultBlock) / 1024;

// Bytes that differ from page to page, so that a page mapped in the wrong place shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i >> 12) * 31 + i);
  return bytes;
}

class TrimmedMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(std::fwrite(content_.data(), 1, content_.size(), file_), content_.size());
    ASSERT_EQ(std::fflush(file_), 0);
    auto mapped = TrimmedMapping::map(fileno(file_), content_.size());
    ASSERT_TRUE(mapped.ok());
    mapping_ = std::move(mapped).value();
  }
  void TearDown() override {
    mapping_.reset();
    if (file_ != nullptr) std::fclose(file_);
  }

  long resident() const { return testing_support::mapping_resident_kib(mapping_->bytes().data()); }

  // Reads [from, to) a piece at a time, checking every byte, and reports the end of each
  // piece when `report`; returns the largest resident size seen at the reports.
  long walk(size_t from, size_t to, bool report) {
    const std::string_view view = mapping_->bytes();
    long peak = 0;
    for (size_t at = from; at < to; at += kReadPiece) {
      const size_t length = std::min(kReadPiece, to - at);
      EXPECT_TRUE(view.substr(at, length) == std::string_view(content_).substr(at, length)) << at;
      if (report) mapping_->passed(view.data() + at + length);
      peak = std::max(peak, resident());
    }
    return peak;
  }

  const std::string content_ = patterned(kFileBytes);
  std::FILE* file_ = nullptr;
  std::unique_ptr<TrimmedMapping> mapping_;
};

TEST_F(TrimmedMappingTest, AReaderThatReportsHoldsAFewMiBAndOneThatDoesNotHoldsAll) {
  // Stops short of the end, which drops everything.
  EXPECT_LE(walk(0, kFileBytes - kReadPiece, true), kBoundKib);
  EXPECT_GT(resident(), 0);
  mapping_->passed(mapping_->bytes().data() + kFileBytes);
  EXPECT_EQ(resident(), 0);
  // The same walk unreported keeps every page it read: the measure above sees real pages.
  walk(0, kFileBytes, false);
  EXPECT_GE(resident(), static_cast<long>(kFileBytes / 1024 * 9 / 10));
}

TEST_F(TrimmedMappingTest, AReaderThatJumpsBackReadsTheSameBytesAndStartsAPassThere) {
  walk(0, kFileBytes / 2, true);
  // Back to the start and into pages dropped on the way: mapped again, the same bytes.
  walk(0, 2 * kReadPiece, false);
  walk(kFileBytes / 4, kFileBytes / 4 + kReadPiece, false);
  // A lower position starts a new pass, which drops what the last one held and drops behind
  // itself again; until it gets there it also holds the block read at a quarter.
  EXPECT_LE(walk(0, kFileBytes, true), kBoundKib + static_cast<long>(kFaultBlock / 1024));
  EXPECT_EQ(resident(), 0);
}

TEST_F(TrimmedMappingTest, PositionsOutsideTheMappingDropNothing) {
  walk(0, kFileBytes, false);
  const long before = resident();
  const std::string elsewhere(16, 'x');
  mapping_->passed(elsewhere.data() + elsewhere.size());
  const auto past_end = reinterpret_cast<uintptr_t>(mapping_->bytes().data()) + kFileBytes + 4096;
  mapping_->passed(reinterpret_cast<const char*>(past_end));
  EXPECT_EQ(resident(), before);
}

}  // namespace
}  // namespace feruna

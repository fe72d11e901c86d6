#include "sync/bundle/content_only_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <stop_token>

#include "sync/bundle/content_only_bundle.h"
#include "sync/bundle/zip_memory_writer.h"
#include "sync/bundle_fixture.h"

namespace feruna {
namespace {

using testing::FixtureEntry;

std::string archive_noise(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

Result<std::string, DeriveError> derived_with(const std::string& source, unsigned threads) {
  std::string out;
  FERUNA_RETURN_IF_ERROR(write_content_only_archive(
      source, threads, [&out](std::string_view piece) { out += piece; }));
  return out;
}

// Whether `command` exits with status 0; its output goes to the test log.
bool command_succeeds(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::string output;
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const bool ok = pclose(pipe) == 0;
  if (!ok) ADD_FAILURE() << command << "\n" << output;
  return ok;
}

// More than the engine's in-flight budget in all, so that workers wait for the writer.
std::vector<FixtureEntry> mixed_entries() {
  std::string text;
  while (text.size() < 300000) text += "card " + std::to_string(text.size()) + "\n---\nback\n";
  return {{"Mixed.feruna-deck", "q\n---\na\n"},
          {"Mixed.reviews.sqlite3", archive_noise(70000, 1)},
          {"Mixed/", ""},
          {"Mixed/big-0.mp3", archive_noise(1 << 20, 2), 12, true},
          {"Mixed/notes.txt", text},
          {"Mixed/empty.mp3", "", 1, true},
          {"Mixed/a.mp3", archive_noise(20000, 3), 1, true},
          {"Mixed/b.mp3", archive_noise(140000, 4)},
          {"Mixed/big-1.mp3", archive_noise(1 << 20, 5), 12, true},
          {"Mixed/sub/", ""},
          {"Mixed/sub/c.mp3", archive_noise(3000, 6), 1, true},
          {"Mixed/big-2.mp3", archive_noise(1 << 20, 7), 12, true},
          {"Mixed/sub/x.reviews.sqlite3", "kept"}};
}

TEST(ContentOnlyArchive, AnyThreadCountGivesTheSameArchiveThatZipReadersAccept) {
  const std::string source = testing::make_zip(mixed_entries());
  auto one = derived_with(source, 1);
  ASSERT_TRUE(one.ok()) << one.error().message();
  // 0: the writer's own thread does everything, as when no worker can be started.
  for (unsigned threads : {0u, 2u, 3u, 8u}) {
    EXPECT_EQ(derived_with(source, threads).value(), *one) << threads << " threads";
  }
  const SyncBundle study = testing::bundle_of(source, true);
  EXPECT_EQ(derive_content_only_bundle(study)->bytes(), *one);

  testing::ScratchDir dir;
  const std::string source_path = dir.path() + "/source.zip";
  const std::string derived_path = dir.path() + "/derived.zip";
  std::ofstream(source_path, std::ios::binary) << source;
  std::ofstream(derived_path, std::ios::binary) << *one;
  EXPECT_TRUE(command_succeeds("unzip -tq '" + derived_path + "'"));
  // Python's reader checks every CRC; the derived archive holds the source's entries and
  // data, in order, without the root-level review database.
  const std::string same_entries =
      "import sys, zipfile\n"
      "derived, source = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])\n"
      "assert derived.testzip() is None\n"
      "kept = [n for n in source.namelist() if n != 'Mixed.reviews.sqlite3']\n"
      "assert derived.namelist() == kept, derived.namelist()\n"
      "assert all(derived.read(n) == source.read(n) for n in kept)\n";
  EXPECT_TRUE(command_succeeds("python3 -c \"" + same_entries + "\" '" + derived_path + "' '" +
                               source_path + "'"));
}

TEST(ContentOnlyArchive, FirstFailureInArchiveOrderWinsWhateverTheThreads) {
  FixtureEntry corrupt{"Deck/a.mp3", std::string(5000, 'z') + "tail"};
  corrupt.corrupt = true;
  FixtureEntry lying{"Deck/b.mp3", std::string(5000, 'z')};
  lying.declared_size = 100;
  const FixtureEntry deck{"Deck.feruna-deck", "q\n---\na\n"};
  const FixtureEntry large{"Deck/c.mp3", archive_noise(2 << 20, 8), 1, true};
  FixtureEntry corrupt_stored{"Deck/d.mp3", archive_noise(30000, 11), 1, true};
  corrupt_stored.corrupt = true;
  const auto zips = testing::make_zips({{deck, large, corrupt, lying, corrupt_stored},
                                        {deck, large, lying, corrupt, corrupt_stored},
                                        {deck, large, corrupt_stored, corrupt, lying}});
  const DeriveError zlib(DeriveError::Kind::Io, "Zlib error: data error");
  const DeriveError size(DeriveError::Kind::Io,
                         "bundle entry data does not match its declared size: Deck/b.mp3");
  // Stored data is read in place and its checksum tested as a reader would.
  const DeriveError crc(DeriveError::Kind::Io, "CRC error");
  for (unsigned threads : {0u, 1u, 4u}) {
    EXPECT_EQ(derived_with(zips[0], threads).error(), zlib) << threads << " threads";
    EXPECT_EQ(derived_with(zips[1], threads).error(), size) << threads << " threads";
    EXPECT_EQ(derived_with(zips[2], threads).error(), crc) << threads << " threads";
  }
}

// The source position a derivation reported last.
class LastRead final : public ReadProgress {
 public:
  void passed(const char* position) override {
    const std::lock_guard lock(mutex_);
    last_ = position;
  }
  const char* last() {
    const std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  const char* last_ = nullptr;
};

// A stop asked for by the sink (its reader went away) ends the derivation before the source is
// read through: the sink gets no piece after it, the result is Stopped, and what it got is the
// start of the whole archive. The workers still holding entries are joined (ASan, TSan).
TEST(ContentOnlyArchive, StopAskedForByTheSinkEndsTheDerivationWhateverTheThreads) {
  const std::string source = testing::make_zip(mixed_entries());
  const std::string whole = derived_with(source, 2).value();
  const DeriveError stopped(DeriveError::Kind::Stopped, "derivation stopped");
  // Bytes the sink takes before it asks to stop: 0 asks before the first piece.
  for (const size_t stop_at : {size_t{0}, size_t{1}, size_t{200000}, whole.size()}) {
    for (unsigned threads : {0u, 1u, 4u}) {
      std::stop_source stop;
      if (stop_at == 0) stop.request_stop();
      std::string got;
      size_t pieces_after_stop = 0;
      LastRead read;
      auto written = write_content_only_archive(
          source, threads,
          [&](std::string_view piece) {
            if (stop.stop_requested()) ++pieces_after_stop;
            got += piece;
            if (got.size() >= stop_at) stop.request_stop();
          },
          &read, stop.get_token());
      const std::string label = std::to_string(stop_at) + " bytes, " + std::to_string(threads);
      ASSERT_FALSE(written.ok()) << label;
      EXPECT_EQ(written.error(), stopped) << label;
      EXPECT_EQ(pieces_after_stop, 0u) << label;
      EXPECT_EQ(got, whole.substr(0, got.size())) << label;
      if (stop_at == 0) {
        EXPECT_TRUE(got.empty()) << label;
      } else if (stop_at < whole.size() / 2) {
        // The entries are written in source order; none after the stop was.
        EXPECT_LT(read.last(), source.data() + source.size() / 2) << label;
      }
    }
  }
}

// Little-endian fields of a ZIP record.
uint32_t zip_field(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
  }
  return value;
}

// Every local header, central record and the end record of an archive without comments,
// with the compressed sizes and offsets blanked out: the parts that depend on the
// compressor's output.
std::vector<std::string> records_without_sizes(const std::string& zip) {
  std::string end = zip.substr(zip.size() - 22);
  const uint32_t count = zip_field(end, 10, 2);
  size_t at = zip_field(end, 16, 4);
  end.replace(16, 4, 4, '\0');
  std::vector<std::string> records;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t length =
        46 + zip_field(zip, at + 28, 2) + zip_field(zip, at + 30, 2) + zip_field(zip, at + 32, 2);
    std::string central = zip.substr(at, length);
    const size_t local_at = zip_field(central, 42, 4);
    std::string local = zip.substr(
        local_at, 30 + zip_field(zip, local_at + 26, 2) + zip_field(zip, local_at + 28, 2));
    local.replace(18, 4, 4, '\0');
    central.replace(20, 4, 4, '\0');
    central.replace(42, 4, 4, '\0');
    records.push_back(std::move(local));
    records.push_back(std::move(central));
    at += length;
  }
  records.push_back(std::move(end));
  return records;
}

// The same entries through the libzip writer with the fixed settings.
std::string libzip_archive(const std::vector<FixtureEntry>& entries) {
  auto writer = ZipMemoryWriter::create(1 << 20).value();
  for (const FixtureEntry& entry : entries) {
    if (entry.name.back() == '/') {
      EXPECT_TRUE(writer.add_directory(entry.name).ok());
    } else {
      EXPECT_TRUE(writer.add_bytes(entry.name, entry.data).ok());
    }
  }
  return writer.finish().value();
}

TEST(ContentOnlyArchive, RecordsAreTheLibzipWritersExceptCompressedData) {
  // Directories and empty files have no compressed data of their own to differ in.
  const std::vector<FixtureEntry> bare = {{"Deck/", ""},
                                          {"Deck/empty.mp3", ""},
                                          {"Deck/\xc3\xa9t\xc3\xa9/", ""},
                                          {"Deck/\xc3\xa9t\xc3\xa9/vide.mp3", ""},
                                          {"Deck/tab\tname.mp3", ""}};
  EXPECT_EQ(derived_with(testing::make_zip(bare), 2).value(), libzip_archive(bare));

  std::string text;
  while (text.size() < 50000) text += "line " + std::to_string(text.size()) + "\n";
  const std::vector<FixtureEntry> filled = {{"Deck/", ""},
                                            {"Deck/noise.mp3", archive_noise(90000, 9), 1, true},
                                            {"Deck/text.txt", text},
                                            {"Deck/\xc3\xa9.mp3", archive_noise(100, 10)},
                                            {"Deck/empty.mp3", ""}};
  const std::string derived = derived_with(testing::make_zip(filled), 2).value();
  EXPECT_EQ(records_without_sizes(derived), records_without_sizes(libzip_archive(filled)));
}

}  // namespace
}  // namespace feruna

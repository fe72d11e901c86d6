// Benchmarks of bundle validation, derivation and hashing on a generated bundle of about
// 100 MiB with 2,000 audio entries, and of bundle_hash on 256 MiB.

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sync/bundle/bundle_validation.h"
#include "sync/bundle/content_only_bundle.h"
#include "sync/model/sync_bundle.h"

namespace feruna {
namespace {

constexpr int kAudioFiles = 2000;
constexpr size_t kAudioBytes = 52 * 1024;  // 2,000 x 52 KiB = about 101.6 MiB

std::string random_bytes(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t value = random();
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<char>(value >> (8 * j));
  }
  return bytes;
}

std::string deck_text() {
  std::string text = "deck_version=2\ntitle=Benchmark deck\n:::\n";
  for (int i = 1; i <= kAudioFiles; ++i) {
    text += "prompt " + std::to_string(i) + "\n---\nresponse\n=" + std::to_string(i) + "=\n";
  }
  return text;
}

// Adds `data` (kept alive by the caller) as an entry; audio is stored, as audio barely compresses.
void add(zip_t* archive, const std::string& name, const std::string& data, bool store) {
  zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) std::abort();
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                           store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 6);
}

// A study-history bundle: deck file, review database, manifest and 2,000 audio files.
const SyncBundle& study_history_bundle() {
  static const SyncBundle bundle = [] {
    std::mt19937_64 random(42);
    std::vector<std::string> data;
    data.reserve(kAudioFiles + 3);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    add(archive, "Bench.feruna-deck", data.emplace_back(deck_text()), false);
    add(archive, "Bench.reviews.sqlite3", data.emplace_back(random_bytes(random, 1 << 20)), false);
    zip_dir_add(archive, "Bench/", ZIP_FL_ENC_UTF_8);
    std::string manifest = "version\t1\n";
    for (int i = 0; i < kAudioFiles; ++i) {
      const std::string path = "audio/" + std::to_string(i) + ".mp3";
      manifest += path + "\tword\n";
      add(archive, "Bench/" + path, data.emplace_back(random_bytes(random, kAudioBytes)), true);
    }
    add(archive, "Bench/audio-manifest.tsv", data.emplace_back(manifest), false);
    if (zip_close(archive) != 0) std::abort();
    zip_stat_t stat;
    zip_source_stat(buffer, &stat);
    std::string bytes(stat.size, '\0');
    zip_source_open(buffer);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    const std::string hash = bundle_hash(bytes);
    return std::move(SyncBundle::create(std::move(bytes), hash, true)).value();
  }();
  return bundle;
}

void BM_ValidateBundle(benchmark::State& state) {
  const SyncBundle& bundle = study_history_bundle();
  for (auto _ : state) {
    auto metadata = validate_bundle(bundle, SyncLimits{});
    if (!metadata.ok() || metadata->audio_file_count() != uint64_t{kAudioFiles}) {
      state.SkipWithError("validation failed");
    }
    benchmark::DoNotOptimize(metadata);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bundle.bytes().size()));
}
BENCHMARK(BM_ValidateBundle)->Unit(benchmark::kMillisecond);

void BM_DeriveContentOnlyBundle(benchmark::State& state) {
  const SyncBundle& bundle = study_history_bundle();
  for (auto _ : state) {
    auto derived = derive_content_only_bundle(bundle);
    if (!derived.ok()) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(derived);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bundle.bytes().size()));
}
BENCHMARK(BM_DeriveContentOnlyBundle)->Unit(benchmark::kMillisecond);

void BM_BundleHash(benchmark::State& state) {
  std::mt19937_64 random(7);
  const std::string bytes = random_bytes(random, 256u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(bundle_hash(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BundleHash)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace feruna

BENCHMARK_MAIN();

// Benchmarks of bundle validation, derivation and hashing on a generated bundle of about
// 100 MiB with 2,000 audio entries, and of bundle_hash on 256 MiB. Derivation and the
// upload's bundle work are also set against floors measured in the same run (SHA-256 of the
// body, single-thread zlib level 1 over the same entries), printed as ratios at the end.

#include <benchmark/benchmark.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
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

// The data of every file entry the derived archive keeps (all but the review database).
std::vector<std::string>& kept_entry_data() {
  static std::vector<std::string> data;
  return data;
}

// A study-history bundle: deck file, review database, manifest and 2,000 audio files.
const SyncBundle& study_history_bundle() {
  static const SyncBundle bundle = [] {
    std::mt19937_64 random(42);
    std::vector<std::string>& data = kept_entry_data();
    data.reserve(kAudioFiles + 3);
    std::string reviews = random_bytes(random, 1 << 20);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    add(archive, "Bench.feruna-deck", data.emplace_back(deck_text()), false);
    add(archive, "Bench.reviews.sqlite3", reviews, false);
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
BENCHMARK(BM_DeriveContentOnlyBundle)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Floor: what one thread spends compressing the kept entries with zlib at level 1.
void BM_FloorZlibLevelOne(benchmark::State& state) {
  study_history_bundle();
  std::string out;
  for (auto _ : state) {
    for (const std::string& data : kept_entry_data()) {
      z_stream stream{};
      if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
      out.resize(deflateBound(&stream, data.size()));
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      stream.avail_in = static_cast<uInt>(data.size());
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
      deflateEnd(&stream);
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_FloorZlibLevelOne)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Floor: SHA-256 of the upload body.
void BM_FloorBodySha256(benchmark::State& state) {
  const SyncBundle& bundle = study_history_bundle();
  for (auto _ : state) benchmark::DoNotOptimize(bundle_hash(bundle.bytes()));
}
BENCHMARK(BM_FloorBodySha256)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The hash of the derived archive the upload records, without holding the archive.
void BM_ContentOnlyBundleHash(benchmark::State& state) {
  const SyncBundle& bundle = study_history_bundle();
  for (auto _ : state) {
    auto hash = content_only_bundle_digest(bundle);
    if (!hash.ok()) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_ContentOnlyBundleHash)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The bundle work of an upload: the body's hash, validation and the derived archive's hash.
void BM_UploadBundleWork(benchmark::State& state) {
  const SyncBundle& bundle = study_history_bundle();
  for (auto _ : state) {
    benchmark::DoNotOptimize(bundle_hash(bundle.bytes()));
    auto metadata = validate_bundle(bundle, SyncLimits{});
    auto hash = content_only_bundle_digest(bundle);
    if (!metadata.ok() || !hash.ok()) state.SkipWithError("upload work failed");
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_UploadBundleWork)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_BundleHash(benchmark::State& state) {
  std::mt19937_64 random(7);
  const std::string bytes = random_bytes(random, 256u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(bundle_hash(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BundleHash)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's times per iteration, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double wall_ms = 0;
    double cpu_ms = 0;  // of the whole process where the benchmark measures it so
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, Times> times;
};

// One figure against the sum of its floors: wall time, and CPU time of all threads, which
// other load on the machine disturbs less.
void print_ratio(const std::map<std::string, RatioReporter::Times>& times, const char* figure,
                 const std::string& measured, const std::vector<std::string>& floors,
                 const char* goal) {
  RatioReporter::Times floor;
  for (const std::string& name : floors) {
    if (!times.count(name)) return;
    floor.wall_ms += times.at(name).wall_ms;
    floor.cpu_ms += times.at(name).cpu_ms;
  }
  if (!times.count(measured)) return;
  const RatioReporter::Times& time = times.at(measured);
  std::printf("%-44s %8.0f %8.0f %7.2fx | %8.0f %8.0f %7.2fx | %s\n", figure, time.wall_ms,
              floor.wall_ms, time.wall_ms / floor.wall_ms, time.cpu_ms, floor.cpu_ms,
              time.cpu_ms / floor.cpu_ms, goal);
}

}  // namespace
}  // namespace feruna

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  feruna::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nFigures against floors measured above, ms per iteration (%u hardware threads)\n",
              std::thread::hardware_concurrency());
  std::printf("%-44s %8s %8s %8s | %8s %8s %8s | %s\n", "figure", "wall", "floor", "ratio", "cpu",
              "floor", "ratio", "goal (time ratio)");
  const auto& times = reporter.times;
  feruna::print_ratio(times, "derivation vs zlib level 1, one thread", "BM_DeriveContentOnlyBundle",
                      {"BM_FloorZlibLevelOne"}, "at most 0.125 (8x as fast)");
  feruna::print_ratio(times, "derived hash vs zlib level 1, one thread", "BM_ContentOnlyBundleHash",
                      {"BM_FloorZlibLevelOne"}, "at most 0.125 (8x as fast)");
  feruna::print_ratio(times, "upload bundle work vs SHA-256 + zlib level 1", "BM_UploadBundleWork",
                      {"BM_FloorBodySha256", "BM_FloorZlibLevelOne"}, "at most 0.5");
  benchmark::Shutdown();
  return 0;
}

#include "sync/bundle/content_only_archive.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/result.h"
#include "sync/bundle/derived_zip_records.h"
#include "sync/bundle/zip_raw_directory.h"
#include "sync/bundle/zip_reader.h"

namespace feruna {
namespace {

constexpr std::string_view kReviewDatabaseSuffix = ".reviews.sqlite3";
constexpr unsigned kMaxThreads = 8;
// Entry data the workers may hold ahead of the writer; an entry larger than this is taken
// alone. Stored data is read in place, so this is also how far the workers read ahead of the
// source position the writer reports: the pages they touch stay mapped until it passes.
constexpr uint64_t kInFlightBudget = 4u << 20;

// A root-level file named like a review database, whatever its stem.
bool is_review_database_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.size() >= kReviewDatabaseSuffix.size() &&
         name.substr(name.size() - kReviewDatabaseSuffix.size()) == kReviewDatabaseSuffix;
}

DeriveError archive_error(std::string text) {
  return DeriveError(DeriveError::Kind::Archive, std::move(text));
}

DeriveError io_error(std::string text) {
  return DeriveError(DeriveError::Kind::Io, std::move(text));
}

DeriveError needs_zip64() { return archive_error("derived archive would need ZIP64"); }

DeriveError stopped() { return DeriveError(DeriveError::Kind::Stopped, "derivation stopped"); }

// A source entry that goes into the derived archive.
struct KeptEntry {
  uint64_t index;
  std::string name;
  uint64_t size;  // declared
  bool directory;
  // The data as stored in the source, where it is stored uncompressed: read without a copy,
  // checked against `crc32` as a reader would.
  std::optional<std::string_view> stored_data;
  uint32_t crc32;
  // Just past the entry's data in the source, where the raw directory agrees with the reader:
  // once the entry is written, readers need nothing before it.
  const char* source_end;
};

// Where the entry's data ends in `source`, if its local record can be walked there.
const char* data_end(std::string_view source, const ZipCentralEntry& raw) {
  const auto data = zip_local_data(source, raw.local_header_offset, raw.compressed_size);
  return data ? data->data() + data->size() : nullptr;
}

Result<std::vector<KeptEntry>, DeriveError> kept_entries(std::string_view source,
                                                         ReadProgress* progress) {
  FERUNA_TRY_MAP(auto reader, ZipReader::open(source), archive_error);
  const auto directory = zip_central_directory(source);
  const bool same_directory = directory && directory->entries.size() == reader.entry_count();
  std::vector<KeptEntry> kept;
  for (uint64_t index = 0; index < reader.entry_count(); ++index) {
    FERUNA_TRY_MAP(auto entry, reader.entry(index), archive_error);
    const ZipCentralEntry* raw = same_directory ? &directory->entries[index] : nullptr;
    if (raw != nullptr) {
      report_passed(progress,
                    source.data() + std::min<uint64_t>(raw->local_header_offset, source.size()));
    }
    if (is_review_database_name(entry.name)) continue;
    const bool is_directory = !entry.name.empty() && entry.name.back() == '/';
    std::optional<std::string_view> stored_data;
    const char* source_end = nullptr;
    // Only where the raw directory agrees with the reader on this record and its local name.
    if (raw != nullptr && raw->name == entry.name &&
        zip_local_name(source, raw->local_header_offset) == entry.name) {
      if (entry.stored) stored_data = zip_local_data(source, raw->local_header_offset, entry.size);
      source_end = stored_data ? stored_data->data() + stored_data->size() : data_end(source, *raw);
    }
    kept.push_back(KeptEntry{index, std::move(entry.name), entry.size, is_directory, stored_data,
                             entry.crc32, source_end});
  }
  return kept;
}

// One entry ready to be written.
struct EntryOutput {
  uint32_t crc32 = 0;
  uint64_t size = 0;
  std::unique_ptr<const std::string>
      read;  // data read through the reader, when kept for the stream
  DeflatedData deflated;
};

using EntryResult = Result<EntryOutput, DeriveError>;

// Reads one entry and compresses it. Data read through `reader` must match the declared
// size, so an entry lying about its size cannot inflate the result.
EntryResult deflate_entry(const ZipReader& reader, const KeptEntry& entry,
                          LevelOneDeflate& deflate) {
  EntryOutput out;
  if (entry.directory) return out;
  if (entry.stored_data) {
    out.crc32 = zip_crc32(*entry.stored_data);
    if (out.crc32 != entry.crc32) return make_err(io_error("CRC error"));
    out.size = entry.size;
    out.deflated = deflate.deflate(*entry.stored_data);
    return out;
  }
  const uint64_t limit = entry.size == UINT64_MAX ? entry.size : entry.size + 1;
  FERUNA_TRY_MAP(auto data, reader.read(entry.index, limit), io_error);
  if (data.size() != entry.size) {
    return make_err(io_error("bundle entry data does not match its declared size: " + entry.name));
  }
  out.read = std::make_unique<const std::string>(std::move(data));
  out.crc32 = zip_crc32(*out.read);
  out.size = entry.size;
  out.deflated = deflate.deflate(*out.read);
  if (!out.deflated.stored_blocks) out.read.reset();
  return out;
}

// Workers that compress the entries ahead of the writer, claiming them in order while the
// data held stays within the budget. Each worker has a reader of its own, as a libzip
// archive serves one thread at a time.
class EntryWorkers {
 public:
  EntryWorkers(std::string_view source, const std::vector<KeptEntry>& entries, unsigned threads)
      : source_(source), entries_(entries), results_(entries.size()) {
    try {
      for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // At the process's thread limit: the workers that started do the work, or with none
      // take() compresses each entry itself.
    }
  }

  ~EntryWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  EntryWorkers(const EntryWorkers&) = delete;
  EntryWorkers& operator=(const EntryWorkers&) = delete;

  // Waits for the result of entry `i` and takes it; entries are taken in order.
  EntryResult take(size_t i) {
    if (threads_.empty()) return deflate_here(i);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return results_[i].has_value(); });
    EntryResult result = std::move(*results_[i]);
    results_[i].reset();
    return result;
  }

  // Entry `i` has been written: its data no longer counts against the budget.
  void release(size_t i) {
    {
      std::lock_guard lock(mutex_);
      in_flight_ -= weight(i);
      released_ = i + 1;
    }
    changed_.notify_all();
  }

 private:
  uint64_t weight(size_t i) const { return std::min(entries_[i].size, kInFlightBudget); }

  bool may_claim() const {
    return next_ < entries_.size() &&
           (next_ == released_ || in_flight_ + weight(next_) <= kInFlightBudget);
  }

  // Entry `i` on the writer's own thread, when no worker could be started.
  EntryResult deflate_here(size_t i) {
    if (!here_) here_.emplace(ZipReader::open(source_));
    auto& reader = here_->reader;
    return reader ? deflate_entry(*reader, entries_[i], here_->deflate)
                  : EntryResult(make_err(archive_error(reader.error())));
  }

  void work() {
    auto reader = ZipReader::open(source_);
    LevelOneDeflate deflate;
    while (true) {
      size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || next_ == entries_.size() || may_claim(); });
        if (stopping_ || next_ == entries_.size()) return;
        i = next_++;
        in_flight_ += weight(i);
      }
      EntryResult result = reader ? deflate_entry(*reader, entries_[i], deflate)
                                  : EntryResult(make_err(archive_error(reader.error())));
      {
        std::lock_guard lock(mutex_);
        results_[i].emplace(std::move(result));
      }
      changed_.notify_all();
    }
  }

  std::string_view source_;
  const std::vector<KeptEntry>& entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<EntryResult>> results_;
  size_t next_ = 0;      // the next entry to claim
  size_t released_ = 0;  // entries written so far
  uint64_t in_flight_ = 0;
  bool stopping_ = false;
  struct HereWork {
    explicit HereWork(decltype(ZipReader::open(std::string_view())) opened)
        : reader(std::move(opened)) {}
    decltype(ZipReader::open(std::string_view())) reader;
    LevelOneDeflate deflate;
  };
  std::optional<HereWork> here_;      // only without workers
  std::vector<std::thread> threads_;  // last: started once everything above exists
};

bool fits(uint64_t value) { return value <= kDerivedZipMaxField; }

// Writes one entry at `offset`, which moves past it, and adds its central record to
// `directory`.
Result<Unit, DeriveError> write_entry(const KeptEntry& kept, const EntryOutput& entry,
                                      const ArchiveSink& sink, uint64_t& offset,
                                      std::string& directory) {
  const DeflatedData& data = entry.deflated;
  if (!fits(entry.size) || !fits(data.compressed_size) || !fits(offset)) {
    return make_err(needs_zip64());
  }
  const DerivedZipEntry record{kept.name,
                               kept.directory,
                               entry.crc32,
                               static_cast<uint32_t>(entry.size),
                               static_cast<uint32_t>(data.compressed_size),
                               static_cast<uint32_t>(offset)};
  const std::string header = derived_local_header(record);
  sink(header);
  if (!record.directory) data.write_stream(sink);
  offset += header.size() + data.compressed_size;
  directory += derived_central_record(record);
  return Unit{};
}

}  // namespace

unsigned derivation_thread_count() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

Result<Unit, DeriveError> write_content_only_archive(std::string_view source, unsigned threads,
                                                     const ArchiveSink& sink,
                                                     ReadProgress* progress, std::stop_token stop) {
  FERUNA_TRY(auto entries, kept_entries(source, progress));
  if (entries.size() > kDerivedZipMaxEntries) return make_err(needs_zip64());
  // Once the sink's reader is gone, what an entry still has to send is dropped, not sent.
  const ArchiveSink out = [&sink, &stop](std::string_view piece) {
    if (!stop.stop_requested()) sink(piece);
  };
  // No more workers than entries: a small deck should not start threads that find nothing.
  const auto workers_wanted =
      static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(entries.size(), 1)));
  EntryWorkers workers(source, entries, workers_wanted);
  std::string directory;
  uint64_t offset = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (stop.stop_requested()) return make_err(stopped());
    FERUNA_TRY(auto entry, workers.take(i));
    FERUNA_RETURN_IF_ERROR(write_entry(entries[i], entry, out, offset, directory));
    workers.release(i);
    // The workers read only later entries.
    if (entries[i].source_end != nullptr) report_passed(progress, entries[i].source_end);
  }
  report_passed(progress, source.data() + source.size());
  if (!fits(offset) || !fits(directory.size())) return make_err(needs_zip64());
  out(directory);
  out(derived_end_record(static_cast<uint16_t>(entries.size()),
                         static_cast<uint32_t>(directory.size()), static_cast<uint32_t>(offset)));
  if (stop.stop_requested()) return make_err(stopped());
  return Unit{};
}

}  // namespace feruna

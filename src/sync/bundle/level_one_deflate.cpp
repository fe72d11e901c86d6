#include "sync/bundle/level_one_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <new>

namespace feruna {
namespace {

// Entries above this size are judged by a sample from their middle, away from any header.
constexpr size_t kTrialThreshold = 16 * 1024;
constexpr size_t kTrialSample = 4 * 1024;
constexpr size_t kStoredBlockMax = 65535;

// An empty stream as one empty fixed-Huffman block, as zlib writes it.
constexpr std::string_view kEmptyStream("\x03\x00", 2);

uint64_t stored_stream_size(uint64_t size) {
  const uint64_t blocks = std::max<uint64_t>(1, (size + kStoredBlockMax - 1) / kStoredBlockMax);
  return size + 5 * blocks;
}

}  // namespace

uint32_t zip_crc32(std::string_view data) { return libdeflate_crc32(0, data.data(), data.size()); }

void DeflatedData::write_stream(const ArchiveSink& sink) const {
  if (!stored_blocks) {
    sink(compressed);
    return;
  }
  size_t offset = 0;
  do {
    const size_t length = std::min(kStoredBlockMax, data.size() - offset);
    const bool last = offset + length == data.size();
    // BFINAL and BTYPE 00 in the first byte, then LEN and its complement, little-endian.
    const char header[5] = {static_cast<char>(last ? 1 : 0), static_cast<char>(length & 0xFF),
                            static_cast<char>(length >> 8), static_cast<char>(~length & 0xFF),
                            static_cast<char>((~length >> 8) & 0xFF)};
    sink(std::string_view(header, sizeof header));
    sink(data.substr(offset, length));
    offset += length;
  } while (offset < data.size());
}

LevelOneDeflate::LevelOneDeflate() : compressor_(libdeflate_alloc_compressor(1)) {
  if (compressor_ == nullptr) throw std::bad_alloc();
}

LevelOneDeflate::~LevelOneDeflate() { libdeflate_free_compressor(compressor_); }

bool LevelOneDeflate::sample_compresses(std::string_view data) {
  const std::string_view sample = data.substr((data.size() - kTrialSample) / 2, kTrialSample);
  scratch_.resize(kTrialSample);
  // Output that does not fit in the sample's own size is no gain.
  const size_t written = libdeflate_deflate_compress(compressor_, sample.data(), sample.size(),
                                                     scratch_.data(), scratch_.size());
  return written != 0 && written < kTrialSample - kTrialSample / 32;
}

DeflatedData LevelOneDeflate::deflate(std::string_view data) {
  DeflatedData out;
  if (data.empty()) {
    out.compressed = kEmptyStream;
    out.compressed_size = kEmptyStream.size();
    return out;
  }
  if (data.size() > kTrialThreshold && !sample_compresses(data)) {
    out.stored_blocks = true;
    out.compressed_size = stored_stream_size(data.size());
    out.data = data;
    return out;
  }
  out.compressed.resize(libdeflate_deflate_compress_bound(compressor_, data.size()));
  const size_t written = libdeflate_deflate_compress(compressor_, data.data(), data.size(),
                                                     out.compressed.data(), out.compressed.size());
  out.compressed.resize(written);
  out.compressed.shrink_to_fit();
  out.compressed_size = written;
  return out;
}

}  // namespace feruna

#pragma once
// LevelOneDeflate: the DEFLATE stream of one derived archive entry (libdeflate, level 1).
// Data that a trial compression of a fixed sample shows to be incompressible is sent as
// stored blocks, which is valid level-1 output and costs no compression at all. The choice
// depends only on the data, so the same data always gives the same stream.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct libdeflate_compressor;

namespace feruna {

// Receives the bytes of a derived archive in order.
using ArchiveSink = std::function<void(std::string_view)>;

// CRC-32 of `data`, as ZIP records it (libdeflate).
uint32_t zip_crc32(std::string_view data);

struct DeflatedData {
  uint64_t compressed_size = 0;  // of the DEFLATE stream
  bool stored_blocks = false;    // the stream is `data` in stored blocks
  std::string_view data;         // the data itself, when stored_blocks
  std::string compressed;        // the stream, otherwise

  // Sends the DEFLATE stream (compressed_size bytes) to `sink`.
  void write_stream(const ArchiveSink& sink) const;
};

// One compressor; not shared between threads.
class LevelOneDeflate {
 public:
  LevelOneDeflate();
  ~LevelOneDeflate();
  LevelOneDeflate(const LevelOneDeflate&) = delete;
  LevelOneDeflate& operator=(const LevelOneDeflate&) = delete;

  // The stream of `data`, which must outlive the result when it comes back as stored blocks.
  DeflatedData deflate(std::string_view data);

 private:
  bool sample_compresses(std::string_view data);

  libdeflate_compressor* compressor_;
  std::string scratch_;  // output of the trial compression
};

}  // namespace feruna

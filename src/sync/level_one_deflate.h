#pragma once
// LevelOneDeflate: the DEFLATE stream and CRC-32 of one derived archive entry (libdeflate,
// level 1). Data that a trial compression of a fixed sample shows to be incompressible is
// sent as stored blocks, which is valid level-1 output and costs no compression at all. The
// choice depends only on the data, so the same data always gives the same stream.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct libdeflate_compressor;

namespace feruna {

// Receives the bytes of a derived archive in order.
using ArchiveSink = std::function<void(std::string_view)>;

struct DeflatedData {
  uint32_t crc32 = 0;
  uint64_t size = 0;             // of the data
  uint64_t compressed_size = 0;  // of the DEFLATE stream
  bool stored_blocks = false;    // `bytes` is the data itself, sent as stored blocks
  std::string bytes;             // the DEFLATE stream, or the data when stored_blocks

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

  // Takes the entry's data and returns its stream.
  DeflatedData deflate(std::string data);

 private:
  bool sample_compresses(std::string_view data);

  libdeflate_compressor* compressor_;
  std::string scratch_;  // output of the trial compression
};

}  // namespace feruna

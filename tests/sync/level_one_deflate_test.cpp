/*
 * Tests LevelOneDeflate, which turns a byte string into a raw DEFLATE stream held in DeflatedData,
 * and zip_crc32. Each result is written out through write_stream and checked against its recorded
 * compressed_size. libdeflate then inflates it back to the original bytes, so a stream that is
 * short, long or wrong fails.
 */
#include "sync/bundle/level_one_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <random>

namespace feruna {
namespace {

// Repeatable incompressible bytes from a Mersenne Twister seeded with seed, keeping the low byte
// of each draw.
std::string deflate_noise(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string written_stream(const DeflatedData& deflated) {
  std::string stream;
  deflated.write_stream([&stream](std::string_view piece) { stream += piece; });
  return stream;
}

// Inflated by libdeflate's decompressor, which accepts only a complete, exact stream.
std::optional<std::string> inflated(const std::string& stream, size_t size) {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::string out(size, '\0');
  // Decompressing into exactly size bytes fails unless the stream inflates to that very length.
  const libdeflate_result result = libdeflate_deflate_decompress(
      decompressor, stream.data(), stream.size(), out.data(), out.size(), nullptr);
  libdeflate_free_decompressor(decompressor);
  if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
  return out;
}

TEST(LevelOneDeflate, StoresWhatDoesNotCompressAndCompressesTheRest) {
  std::string noise_with_quiet_middle = deflate_noise(100000, 3);
  // 8000 zero bytes at offset 46000 give the noise a compressible stretch, enough to keep it out
  // of stored blocks.
  noise_with_quiet_middle.replace(46000, 8000, 8000, '\0');
  std::string text;
  while (text.size() < 100000) text += "prompt " + std::to_string(text.size() % 977) + "\n---\n";
  struct Case {
    std::string what;
    std::string data;
    bool stored_blocks;
    uint64_t stored_size;  // stream size expected from stored blocks; 0 when compressed
  };
  // Stored sizes follow from 5 header bytes per stored block of at most 65535 bytes: 65535 bytes
  // take one block (+5), 65536 take two (+10), 200000 take four (+20). Noise up to 16 KiB is
  // compressed whole; one byte more is stored.
  const Case cases[] = {
      {"noise small enough to be compressed whole", deflate_noise(16 * 1024, 1), false, 0},
      {"noise just above the trial size", deflate_noise(16 * 1024 + 1, 2), true, 16 * 1024 + 6},
      {"noise of exactly one block", deflate_noise(65535, 4), true, 65535 + 5},
      {"noise of one block and a byte", deflate_noise(65536, 5), true, 65536 + 10},
      {"noise over four blocks", deflate_noise(200000, 6), true, 200000 + 20},
      {"noise whose middle compresses", noise_with_quiet_middle, false, 0},
      {"text", text, false, 0},
  };
  LevelOneDeflate deflate;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DeflatedData deflated = deflate.deflate(c.data);
    EXPECT_EQ(deflated.stored_blocks, c.stored_blocks);
    const std::string stream = written_stream(deflated);
    EXPECT_EQ(stream.size(), deflated.compressed_size);
    if (c.stored_blocks) {
      EXPECT_EQ(deflated.compressed_size, c.stored_size);
    }
    EXPECT_EQ(inflated(stream, c.data.size()), c.data);
  }
  // Repetitive text must shrink below a tenth of its size.
  EXPECT_LT(deflate.deflate(text).compressed_size, text.size() / 10);
}

TEST(LevelOneDeflate, KnownChecksumsAndTheEmptyStreamZlibWrites) {
  // The well-known CRC-32 check value for the digits 1 to 9; an empty input gives 0.
  EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zip_crc32(""), 0u);
  LevelOneDeflate deflate;
  const DeflatedData empty = deflate.deflate("");
  // Empty input still yields a two-byte stream, the one zlib writes for empty data, with a
  // recorded size to match.
  EXPECT_EQ(written_stream(empty), std::string("\x03\x00", 2));
  EXPECT_EQ(empty.compressed_size, 2u);
}

}  // namespace
}  // namespace feruna

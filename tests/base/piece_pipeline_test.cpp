#include "base/piece_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace feruna {
namespace {

// Bytes that differ from one offset to the next, so that a piece out of order shows.
std::string numbered_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; ++at) bytes[at] = static_cast<char>((at * 131 + at / 251) % 256);
  return bytes;
}

TEST(PiecePipeline, WorksOnEveryPieceInOrderWithinTheBufferSize) {
  const std::string body = numbered_bytes(3 * PiecePipeline::kPieceBytes + 4099);
  const size_t piece_sizes[] = {
      1, 4093, 65536, PiecePipeline::kPieceBytes, PiecePipeline::kPieceBytes + 1, body.size()};
  for (size_t buffers = 1; buffers <= 3; ++buffers) {
    for (size_t piece : piece_sizes) {
      std::string worked;
      size_t largest = 0;
      {
        PiecePipeline pipeline(
            [&](std::string_view bytes) {
              worked.append(bytes);
              largest = std::max(largest, bytes.size());
            },
            buffers);
        // A piece of one byte would take long here; the first 64 KiB show the order.
        const size_t end = piece == 1 ? 65536 : body.size();
        for (size_t at = 0; at < end; at += piece)
          pipeline.push(std::string_view(body).substr(at, std::min(piece, end - at)));
        pipeline.finish();
        pipeline.finish();
        EXPECT_EQ(worked, body.substr(0, end)) << buffers << " buffers, pieces of " << piece;
      }
      EXPECT_LE(largest, PiecePipeline::kPieceBytes);
    }
  }
}

TEST(PiecePipeline, DestroyedBeforeFinishWorksOnAPrefixAndJoins) {
  const std::string body = numbered_bytes(8 * PiecePipeline::kPieceBytes);
  std::string worked;
  {
    PiecePipeline pipeline([&](std::string_view bytes) { worked.append(bytes); });
    pipeline.push(body);
  }
  // What was worked on is read only after the join, and is the body's start.
  EXPECT_EQ(worked, body.substr(0, worked.size()));
  EXPECT_EQ(worked.size() % PiecePipeline::kPieceBytes, 0u);
}

}  // namespace
}  // namespace feruna

/*
 * Tests MappedFile::map on an unnamed temporary file: mappings of all of it, five bytes and zero
 * bytes must read back its leading bytes once the stream is closed and keep them through a move
 * construction and a move assignment, and descriptor -1 must fail with EBADF.
 */
#include "base/mapped_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace feruna {
namespace {

// An unnamed temporary file holding `bytes`; closed with the stream.
std::FILE* temporary_with(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
  }
  return file;
}

TEST(MappedFile, ShowsTheFilesLeadingBytesAndOutlivesItsDescriptorAndMoves) {
  // Three 4096-byte blocks plus 17, so the mapped length ends partway into a block.
  std::string content(3 * 4096 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::FILE* file = temporary_with(content);
  ASSERT_NE(file, nullptr);
  auto whole = MappedFile::map(fileno(file), content.size());
  auto prefix = MappedFile::map(fileno(file), 5);
  auto empty = MappedFile::map(fileno(file), 0);
  // Closed before any check, so the mappings must outlive the descriptor.
  std::fclose(file);
  ASSERT_TRUE(whole.ok());
  ASSERT_TRUE(prefix.ok());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(whole->bytes() == content);
  EXPECT_EQ(prefix->bytes(), content.substr(0, 5));
  EXPECT_TRUE(empty->bytes().empty());

  MappedFile moved = std::move(whole).value();
  EXPECT_TRUE(moved.bytes() == content);
  moved = std::move(prefix).value();
  EXPECT_EQ(moved.bytes(), content.substr(0, 5));
}

TEST(MappedFile, ABadDescriptorIsTheErrorOfMmap) {
  auto mapped = MappedFile::map(-1, 10);
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().number, EBADF);
}

}  // namespace
}  // namespace feruna

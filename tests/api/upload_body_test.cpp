#include "api/upload_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sync/model/sync_bundle.h"

namespace feruna {
namespace {

const std::string kSinkContent = "content bundle bytes";
const std::string kSinkStudy = "study-history bundle bytes";

// The spool's file from its start.
std::string spool_contents(const UploadSpool& spool) {
  std::string bytes(spool.size(), '\0');
  EXPECT_EQ(::pread(spool.fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

Result<UploadSpool, SyncServiceError> open_test_spool(bool whole_body) {
  Result<UploadSpool, SyncStoreError> spool = UploadSpool::unnamed(whole_body);
  if (!spool) return make_err(SyncServiceError::internal(spool.error().message()));
  return std::move(spool).value();
}

// The body in pieces of every size from 1 to 7 bytes, so that pieces cross the boundary
// between the bundles at every offset.
void take_in_pieces(UploadBody& body, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece)
    body.take(std::string_view(bytes).substr(at, piece));
}

TEST(UploadBody, HashesEachBundleAndSpoolsWhatTheStoreKeeps) {
  const struct {
    bool study_history;
    bool whole_body;
    std::string body;
    std::string kept;
  } cases[] = {
      {true, false, kSinkContent + kSinkStudy, kSinkStudy},
      {false, false, kSinkContent, kSinkContent},
      {true, true, kSinkContent + kSinkStudy, kSinkContent + kSinkStudy},
  };
  for (const auto& c : cases) {
    for (size_t piece = 1; piece <= 7; ++piece) {
      UploadBody body(kSinkContent.size(), c.study_history, open_test_spool(c.whole_body));
      take_in_pieces(body, c.body, piece);
      EXPECT_EQ(body.received(), c.body.size());
      EXPECT_EQ(body.finish_content_hash(), bundle_hash(kSinkContent));
      EXPECT_EQ(body.finish_study_history_hash(),
                bundle_hash(c.study_history ? kSinkStudy : std::string()));
      Result<UploadSpool, SyncServiceError> spool = body.take_spool();
      ASSERT_TRUE(spool);
      EXPECT_EQ(spool_contents(*spool), c.kept) << c.kept << " in pieces of " << piece;
    }
  }
}

TEST(UploadBody, WithoutASpoolTheBodyIsStillHashedAndTheFailureKept) {
  UploadBody body(kSinkContent.size(), true, make_err(SyncServiceError::internal("no spool")));
  body.take(kSinkContent + kSinkStudy);
  EXPECT_EQ(body.finish_content_hash(), bundle_hash(kSinkContent));
  EXPECT_EQ(body.finish_study_history_hash(), bundle_hash(kSinkStudy));
  Result<UploadSpool, SyncServiceError> spool = body.take_spool();
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error().kind(), SyncServiceError::Kind::Internal);
}

// A body of a few MiB whose bundles meet in the middle of a piece of every size the
// connection could hand over, worked on beside the reading.
TEST(UploadBody, LargeBodiesInPiecesOfManySizesGiveTheWholeBodysHashesAndFile) {
  std::string content(2 * PiecePipeline::kPieceBytes + 777, '\0');
  std::string study(PiecePipeline::kPieceBytes + 4099, '\0');
  for (size_t at = 0; at < content.size(); ++at) content[at] = static_cast<char>(at * 7 % 251);
  for (size_t at = 0; at < study.size(); ++at) study[at] = static_cast<char>(at * 13 % 241);
  const std::string whole = content + study;
  const size_t pieces[] = {4093, 65536, PiecePipeline::kPieceBytes - 1, PiecePipeline::kPieceBytes,
                           whole.size()};
  for (bool whole_body : {false, true}) {
    for (size_t piece : pieces) {
      UploadBody body(content.size(), true, open_test_spool(whole_body));
      take_in_pieces(body, whole, piece);
      EXPECT_EQ(body.received(), whole.size());
      EXPECT_EQ(body.finish_content_hash(), bundle_hash(content)) << piece;
      EXPECT_EQ(body.finish_study_history_hash(), bundle_hash(study)) << piece;
      Result<UploadSpool, SyncServiceError> spool = body.take_spool();
      ASSERT_TRUE(spool);
      EXPECT_TRUE(spool->written());
      EXPECT_TRUE(spool_contents(*spool) == (whole_body ? whole : study)) << piece;
    }
  }
}

TEST(UploadBody, AFailedWriteIsKeptForTheHandlerAndTheBodyStillHashed) {
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.get(), 0);
  const std::string body(3 * PiecePipeline::kPieceBytes, 'x');
  UploadBody sink(body.size(), false,
                  UploadSpool(std::move(full), {}, "/dev/full", false, nullptr));
  take_in_pieces(sink, body, 65536);
  EXPECT_EQ(sink.finish_content_hash(), bundle_hash(body));
  Result<UploadSpool, SyncServiceError> spool = sink.take_spool();
  ASSERT_TRUE(spool);
  Result<Unit, SyncStoreError> written = spool->written();
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("could not write sync server temporary bundle file"),
            std::string::npos);
}

// A client gone in the middle of the body: the sink is destroyed without being asked for
// anything, the work beside it stops, and the spool's file is removed.
TEST(UploadBody, DestroyedMidBodyLeavesNoFile) {
  char directory_template[] = "/tmp/feruna-upload-body-XXXXXX";
  ASSERT_NE(::mkdtemp(directory_template), nullptr);
  const std::filesystem::path directory = directory_template;
  const std::filesystem::path path = directory / "spool";
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  {
    UploadBody body(64 * PiecePipeline::kPieceBytes, false,
                    UploadSpool(std::move(file), "spool", path.string(), false,
                                [path] { std::filesystem::remove(path); }));
    take_in_pieces(body, std::string(5 * PiecePipeline::kPieceBytes, 'y'), 65536);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace feruna

/*
 * Checks UploadBody, which takes the request body in pieces and splits it at the declared content
 * length. It hashes the content and study-history parts separately and writes to a spool either
 * the whole body or only the bundle the store keeps. A spool that failed to open is carried as an
 * error, while hashing still goes on. take_spool then hands back either the spool or that error.
 */
#include "api/upload_body.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sync/model/sync_bundle.h"

namespace feruna {
namespace {

// The two texts are 20 and 26 bytes. They differ, so a split at the wrong offset changes both
// hashes.
const std::string kSinkContent = "content bundle bytes";
const std::string kSinkStudy = "study-history bundle bytes";

// The spool's file from its start.
std::string spool_contents(const UploadSpool& spool) {
  std::string bytes(spool.size(), '\0');
  EXPECT_EQ(::pread(spool.fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

// A store error becomes an Internal service error with the same message.
Result<UploadSpool, SyncServiceError> open_test_spool(bool whole_body) {
  Result<UploadSpool, SyncStoreError> spool = UploadSpool::unnamed(whole_body);
  if (!spool) return make_err(SyncServiceError::internal(spool.error().message()));
  return std::move(spool).value();
}

// The body in pieces of every size from 1 to 7 bytes, so that pieces cross the boundary
// between the bundles at every offset.
void take_in_pieces(UploadBody& body, const std::string& bytes, size_t piece) {
  // substr clips the last piece. With 46 bytes and pieces of 7, that gives six pieces of 7 and one
  // of 4.
  for (size_t at = 0; at < bytes.size(); at += piece)
    body.take(std::string_view(bytes).substr(at, piece));
}

// Without whole_body the spool keeps only the study history when there is one, else the content.
// With whole_body it keeps both. With no study history, the study-history hash is that of an empty
// string.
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
      // The arguments are the content length where the split happens, whether a study history
      // follows, and the spool result.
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

// The body arrives in one piece. Both hashes are still computed, and take_spool returns the stored
// error with kind Internal.
TEST(UploadBody, WithoutASpoolTheBodyIsStillHashedAndTheFailureKept) {
  UploadBody body(kSinkContent.size(), true, make_err(SyncServiceError::internal("no spool")));
  body.take(kSinkContent + kSinkStudy);
  EXPECT_EQ(body.finish_content_hash(), bundle_hash(kSinkContent));
  EXPECT_EQ(body.finish_study_history_hash(), bundle_hash(kSinkStudy));
  Result<UploadSpool, SyncServiceError> spool = body.take_spool();
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error().kind(), SyncServiceError::Kind::Internal);
}

}  // namespace
}  // namespace feruna

#pragma once
// Shared pieces of the store tests: owners, deck UUIDs, bundles made once per test program
// by Python's zipfile, and upload requests built from a few fields.

#include <optional>
#include <string>

#include "store_test_support.h"
#include "sync/deck_repository.h"
#include "sync/model/deck_upload.h"

namespace feruna::testing {

inline constexpr const char* kAlice = "acct:alice@example.org";
inline constexpr const char* kBob = "acct:bob@example.org";
inline constexpr const char* kDeckA = "0e8c4f9a-5d1b-4c3e-9f2a-7b6d5c4e3f21";
inline constexpr const char* kDeckB = "1f9d5a0b-6e2c-4d4f-8a3b-8c7e6d5f4a32";

// Bundles are slow to make through Python, so the suite makes each kind once.
struct TestBundles {
  std::string content = make_deck_bundle("Spanish", 2, false);
  std::string study_history = make_deck_bundle("Spanish", 2, true);
  std::string other_content = make_deck_bundle("Spanish", 3, false, "Verbs again");
};
inline const TestBundles& test_bundles() {
  static const TestBundles bundles;
  return bundles;
}

inline SyncBundle bundle_of(const std::string& bytes, bool study_history) {
  return SyncBundle::create(bytes, bundle_hash(bytes), study_history).value();
}

struct Upload {
  std::string uuid = kDeckA;
  std::string owner = kAlice;
  std::optional<std::string> expected = std::nullopt;
  DeckVisibility visibility = DeckVisibility::Public;
  const std::string* content = &test_bundles().content;
  const std::string* study_history = nullptr;
  std::optional<std::string> device = "phone";

  UploadRequest request() const {
    UploadRequest r;
    r.deck_uuid = uuid;
    r.owner_identity = owner;
    r.expected_revision = expected;
    r.last_upload_device_name = device;
    if (content) r.content_bundle = bundle_of(*content, false);
    if (study_history) r.study_history_bundle = bundle_of(*study_history, true);
    r.visibility = visibility;
    return r;
  }
};

// The request of `upload` with its body spooled into the store's own spool, as the upload
// handler hands it over: the kept bundle's bytes, or the whole body when the spool asks.
inline Result<UploadRequest, SyncStoreError> spooled_request(DeckRepository& decks,
                                                             const Upload& upload) {
  UploadRequest request = upload.request();
  const bool study_history = upload.study_history != nullptr;
  FERUNA_TRY(UploadSpool file, decks.open_upload_spool(request.deck_uuid, study_history));
  SpooledBody body{std::nullopt, std::nullopt, std::move(file)};
  if (request.content_bundle) {
    body.content = SpooledBundle{request.content_bundle->hash(), upload.content->size()};
    if (!study_history || body.file.whole_body()) body.file.append(*upload.content);
  }
  if (study_history) {
    body.study_history =
        SpooledBundle{request.study_history_bundle->hash(), upload.study_history->size()};
    body.file.append(*upload.study_history);
  }
  request.content_bundle.reset();
  request.study_history_bundle.reset();
  request.spooled.emplace(std::move(body));
  return request;
}

}  // namespace feruna::testing

#pragma once
// derive_content_only_bundle: the copy of a study-history bundle that others may download,
// without the learner's review database.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

class DeriveError {
 public:
  enum class Kind {
    Archive,  // the source could not be read, or the writer refused an entry
    Io,       // copying an entry's data failed
    Input,    // SyncBundle::create refused the result
  };

  DeriveError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind() const { return kind_; }
  const std::string& cause() const { return cause_; }
  // "could not derive content-only bundle: {cause}"
  std::string message() const { return "could not derive content-only bundle: " + cause_; }
  bool operator==(const DeriveError&) const = default;

 private:
  Kind kind_;
  std::string cause_;
};

// A content bundle is returned as an unchanged copy. From a study-history bundle a new
// archive is written in memory: root-level files whose name ends in ".reviews.sqlite3" are
// left out; every other entry keeps its name and order, directories stored with mode 0755,
// files DEFLATE level 1 with mode 0644, all dated 1980-01-01 00:00:00, no comments. The same
// input always gives the same bytes. The result is a content bundle hashed with bundle_hash.
// Thread-safe; the input is never changed.
Result<SyncBundle, DeriveError> derive_content_only_bundle(const SyncBundle& bundle);

// The same derivation from a study-history archive held elsewhere (a mapped stored file),
// without a copy of it.
Result<SyncBundle, DeriveError> derive_content_only_archive(std::string_view study_history);

}  // namespace feruna

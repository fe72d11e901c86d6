#pragma once
// UploadRejection: why the store refused an upload. Shared by bundle validation and both stores.

#include <optional>
#include <string>

namespace feruna {

class UploadRejection {
 public:
  enum class Kind {
    RevisionConflict,
    OwnerMismatch,
    ReservedForAnotherOwner,
    Retired,
    QuotaExceeded,
    InvalidBundle,
  };

  static UploadRejection revision_conflict(std::optional<std::string> expected,
                                           std::optional<std::string> found);
  static UploadRejection owner_mismatch();
  static UploadRejection reserved_for_another_owner();
  static UploadRejection retired();
  static UploadRejection quota_exceeded(std::string message);
  static UploadRejection invalid_bundle(std::string message);

  Kind kind() const { return kind_; }
  // Payload of QuotaExceeded and InvalidBundle; empty otherwise.
  const std::string& detail() const { return detail_; }
  // Revisions of a RevisionConflict.
  const std::optional<std::string>& expected_revision() const { return expected_; }
  const std::optional<std::string>& found_revision() const { return found_; }

  // "remote revision conflict: expected {expected}, found {found}" (absent prints "none"),
  // "sync upload is not allowed for this owner",
  // "sync upload is not allowed because this deck UUID is reserved for another owner",
  // "sync upload is not allowed because this deck UUID has been retired",
  // "sync upload quota exceeded: {message}", "invalid sync bundle: {message}".
  std::string message() const;

  bool operator==(const UploadRejection&) const = default;

 private:
  UploadRejection(Kind kind, std::string detail, std::optional<std::string> expected,
                  std::optional<std::string> found)
      : kind_(kind),
        detail_(std::move(detail)),
        expected_(std::move(expected)),
        found_(std::move(found)) {}

  Kind kind_;
  std::string detail_;
  std::optional<std::string> expected_;
  std::optional<std::string> found_;
};

}  // namespace feruna

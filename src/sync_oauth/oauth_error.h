#pragma once
// OAuthError: the error of every step of the Fediverse login, from reading the instance
// address to revoking the instance token. Its display text is what users and logs see.

#include <cstdint>
#include <optional>
#include <string>

#include "sync/model/sync_input_error.h"

namespace feruna {

class OAuthError {
 public:
  enum class Kind {
    InvalidInstanceUrl,  // "invalid federated instance URL: {message}"
    RequestFailed,       // "federated OAuth request failed: {message}"
    HttpStatus,          // "federated OAuth {operation} failed with HTTP {status}: {body}"
    InvalidJson,         // "federated OAuth {operation} returned a response that was not valid
                         //  JSON: {error}. Response summary: {summary}"
    MissingField,        // "federated OAuth response is missing {field}"
    InvalidField,        // the SyncInputError's own text
    ForeignAccount,      // "federated OAuth credential verification returned an account of
                         //  another instance: {acct}"
  };

  static OAuthError invalid_instance_url(std::string message);
  static OAuthError request_failed(std::string message);
  // The body is shown with surrounding white space removed.
  static OAuthError http_status(std::string operation, uint16_t status, std::string body);
  static OAuthError invalid_json(std::string operation, std::string error, std::string summary);
  static OAuthError missing_field(std::string field);
  static OAuthError invalid_field(SyncInputError error);
  // The instance answered with an account name that names another host.
  static OAuthError foreign_account(std::string account);

  Kind kind() const { return kind_; }
  // The HTTP status of an HttpStatus error, 0 otherwise.
  uint16_t status() const { return status_; }
  // The operation label of HttpStatus and InvalidJson errors, empty otherwise.
  const std::string& operation() const { return operation_; }
  // The fixed display text with its values filled in.
  std::string message() const;

  bool operator==(const OAuthError&) const = default;

 private:
  explicit OAuthError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string detail_;  // message, field name or JSON parser error
  std::string operation_;
  uint16_t status_ = 0;
  std::string body_;  // response body or response summary
  std::optional<SyncInputError> input_error_;
};

}  // namespace feruna

/*
 * Builds OAuthError values through one named factory per kind and turns them into display text.
 * Each factory starts from the private Kind constructor and fills only the fields its kind's
 * message reads. The other fields keep their defaults: empty strings, status 0 and no input error.
 * So the defaulted operator== treats two errors of one kind as equal only when the filled values
 * match. message() switches on the kind and reads back exactly those fields.
 */
#include "sync_oauth/oauth_error.h"

#include "base/unicode_text.h"

namespace feruna {

OAuthError OAuthError::invalid_instance_url(std::string message) {
  OAuthError error(Kind::InvalidInstanceUrl);
  error.detail_ = std::move(message);
  return error;
}

OAuthError OAuthError::request_failed(std::string message) {
  OAuthError error(Kind::RequestFailed);
  error.detail_ = std::move(message);
  return error;
}

OAuthError OAuthError::http_status(std::string operation, uint16_t status, std::string body) {
  OAuthError error(Kind::HttpStatus);
  error.operation_ = std::move(operation);
  error.status_ = status;
  // The body is trimmed of Unicode white space at both ends when stored, so message() and equality
  // both see the trimmed text; invalid_json keeps its summary exactly as given.
  error.body_ = std::string(trim_unicode(body));
  return error;
}

OAuthError OAuthError::invalid_json(std::string operation, std::string parser_error,
                                    std::string summary) {
  OAuthError error(Kind::InvalidJson);
  error.operation_ = std::move(operation);
  error.detail_ = std::move(parser_error);
  error.body_ = std::move(summary);
  return error;
}

OAuthError OAuthError::missing_field(std::string field) {
  OAuthError error(Kind::MissingField);
  error.detail_ = std::move(field);
  return error;
}

OAuthError OAuthError::invalid_field(SyncInputError input_error) {
  OAuthError error(Kind::InvalidField);
  error.input_error_ = std::move(input_error);
  return error;
}

OAuthError OAuthError::foreign_account(std::string account) {
  OAuthError error(Kind::ForeignAccount);
  error.detail_ = std::move(account);
  return error;
}

std::string OAuthError::message() const {
  switch (kind_) {
    case Kind::InvalidInstanceUrl:
      return "invalid federated instance URL: " + detail_;
    case Kind::RequestFailed:
      return "federated OAuth request failed: " + detail_;
    case Kind::HttpStatus:
      return "federated OAuth " + operation_ + " failed with HTTP " + std::to_string(status_) +
             ": " + body_;
    case Kind::InvalidJson:
      return "federated OAuth " + operation_ +
             " returned a response that was not valid JSON: " + detail_ +
             ". Response summary: " + body_;
    case Kind::MissingField:
      return "federated OAuth response is missing " + detail_;
    case Kind::InvalidField:
      // InvalidField shows the input error's own text; the empty-string branch is for an error
      // with no input_error_, which invalid_field itself never builds.
      return input_error_ ? input_error_->message() : std::string();
    case Kind::ForeignAccount:
      return "federated OAuth credential verification returned an account of another "
             "instance: " +
             detail_;
  }
  // Reached only when kind_ holds a value outside the enumerators, since every listed kind returns
  // inside the switch.
  return {};
}

}  // namespace feruna

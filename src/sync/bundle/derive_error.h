#pragma once
// DeriveError: why a content-only bundle could not be derived from a study-history bundle.

#include <string>

namespace feruna {

class DeriveError {
 public:
  enum class Kind {
    Archive,  // the source could not be read, or the result cannot be written as a ZIP
    Io,       // reading an entry's data failed
    Stopped,  // the caller asked for no more of it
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

}  // namespace feruna

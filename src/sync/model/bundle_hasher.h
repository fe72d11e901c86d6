#pragma once
// BundleHasher: bundle_hash of bytes that arrive in pieces, so that a bundle written as a
// stream can be hashed without being held.

#include <memory>
#include <string>
#include <string_view>

namespace feruna {

class BundleHasher {
 public:
  BundleHasher();
  ~BundleHasher();
  BundleHasher(const BundleHasher&) = delete;
  BundleHasher& operator=(const BundleHasher&) = delete;

  void update(std::string_view bytes);

  // bundle_hash of everything passed to update, in order. The hasher is spent afterwards.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace feruna

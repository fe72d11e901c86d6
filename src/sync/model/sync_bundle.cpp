#include "sync/model/sync_bundle.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "base/result.h"

namespace feruna {

std::string bundle_hash(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // EVP_Digest only fails on allocation failure inside libcrypto; there is no sensible
  // value to return then, and a wrong hash must never be handed out.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != 32) {
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "sha256:";
  text.reserve(7 + 64);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

Result<std::string, SyncInputError> checked_bundle_hash(
    std::string_view bytes, std::optional<std::string_view> declared_hash) {
  if (bytes.empty()) return make_err(SyncInputError::empty_field("bytes"));
  FERUNA_TRY(auto declared,
             require_line("bundle_hash", declared_hash.value_or(std::string_view())));
  std::string actual = bundle_hash(bytes);
  if (declared != actual) {
    return make_err(SyncInputError::hash_mismatch(std::move(declared), std::move(actual)));
  }
  return actual;
}

Result<SyncBundle, SyncInputError> SyncBundle::create(std::string bytes,
                                                      std::optional<std::string_view> declared_hash,
                                                      bool includes_review_database) {
  FERUNA_TRY(auto hash, checked_bundle_hash(bytes, declared_hash));
  return SyncBundle(std::move(bytes), std::move(hash), includes_review_database);
}

}  // namespace feruna

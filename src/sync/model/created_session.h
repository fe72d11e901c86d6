#pragma once
// CreatedSession: what create_session hands back, the only time the clear token exists.

#include <string>

namespace feruna {

struct CreatedSession {
  std::string bearer_token;  // clear text; only its digest is kept by the store
  std::string owner_identity;
};

}  // namespace feruna

#pragma once
// AccessRefusal: why a download, public-details or delete request was refused.

namespace feruna {

enum class AccessRefusal { NotFound, NotAllowed };

}  // namespace feruna

#pragma once
// A libzip source over bytes the caller keeps alive.

#include <zip.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

// A source reading `bytes` without copying them; they must outlive it. The caller owns the
// source until libzip takes it over. Fails with libzip's text.
Result<zip_source_t*, std::string> zip_buffer_source(std::string_view bytes);

}  // namespace feruna

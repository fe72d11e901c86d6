/*
 * Wraps caller-held bytes in a libzip buffer source without copying them, and turns a creation
 * failure into libzip's error text; the error struct is released on both paths.
 */
#include "sync/bundle/zip_buffer_source.h"

namespace feruna {

Result<zip_source_t*, std::string> zip_buffer_source(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_err(std::move(text));
  }
  zip_error_fini(&error);
  return source;
}

}  // namespace feruna

/*
 * Implements a libzip source whose data lives in one string inside a heap-held State. The callback
 * turns each libzip command into a read, write, seek or stat on that string, using separate read
 * and write offsets. `create` allocates the State before the source so that the pointer given to
 * the callback stays valid when the target is moved. Begin, rollback and remove clear the string,
 * and commit does nothing because writes already land in place. `take_bytes` moves the finished
 * string out, and the destructor frees the source unless the target was moved from.
 */
#include "sync/bundle/zip_string_target.h"

#include <algorithm>
#include <cstring>

namespace feruna {

// Held through unique_ptr so its address, which the callback keeps, survives moves of the target.
struct ZipStringTarget::State {
  std::string bytes;
  zip_uint64_t write_offset = 0;
  zip_uint64_t read_offset = 0;
  // Reported to libzip through ZIP_SOURCE_ERROR.
  zip_error_t error;
};

namespace {

using State = ZipStringTarget::State;

// Serves both offsets; the target is checked against the current size, and on failure the offset
// is left unchanged.
zip_int64_t seek(State& state, zip_uint64_t& offset, void* data, zip_uint64_t length) {
  const zip_int64_t target =
      zip_source_seek_compute_offset(offset, state.bytes.size(), data, length, &state.error);
  if (target < 0) return -1;
  offset = static_cast<zip_uint64_t>(target);
  return 0;
}

// Overwrites what lies under the write position (libzip goes back to complete local
// headers) and appends the rest, so new space is never zero-filled first.
zip_int64_t write(State& state, const void* data, zip_uint64_t length) {
  const char* bytes = static_cast<const char*>(data);
  // With 100 bytes held, write_offset 90 and length 30: 10 bytes overwrite, 20 are appended, and
  // write_offset becomes 120.
  const size_t overlap = std::min<size_t>(length, state.bytes.size() - state.write_offset);
  std::memcpy(state.bytes.data() + state.write_offset, bytes, overlap);
  state.bytes.append(bytes + overlap, length - overlap);
  state.write_offset += length;
  return static_cast<zip_int64_t>(length);
}

zip_int64_t read(State& state, void* data, zip_uint64_t length) {
  // Zero when a seek left the offset past the end, so the read returns 0 as end of data.
  const zip_uint64_t available =
      state.read_offset < state.bytes.size() ? state.bytes.size() - state.read_offset : 0;
  const zip_uint64_t count = std::min(length, available);
  std::memcpy(data, state.bytes.data() + state.read_offset, count);
  state.read_offset += count;
  return static_cast<zip_int64_t>(count);
}

zip_int64_t stat(State& state, void* data, zip_uint64_t length) {
  // Fails with an error set when `length` is too small for a zip_stat_t.
  auto* out = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &state.error);
  if (out == nullptr) return -1;
  zip_stat_init(out);
  out->size = state.bytes.size();
  out->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

zip_int64_t callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  State& state = *static_cast<State*>(user);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      // Advertises the full read-and-write command set.
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      // The read offset is left as it is; ZIP_SOURCE_OPEN resets it.
      state.bytes.clear();
      state.write_offset = 0;
      return 0;
    case ZIP_SOURCE_WRITE:
      return write(state, data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      return seek(state, state.write_offset, data, length);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(state.write_offset);
    case ZIP_SOURCE_OPEN:
      state.read_offset = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return read(state, data, length);
    case ZIP_SOURCE_SEEK:
      return seek(state, state.read_offset, data, length);
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(state.read_offset);
    case ZIP_SOURCE_STAT:
      return stat(state, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&state.error, data, length);
    // FREE does nothing because the target, not libzip, owns the State.
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&state.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

Result<ZipStringTarget, std::string> ZipStringTarget::create(size_t size_hint) {
  auto state = std::make_unique<State>();
  zip_error_init(&state->error);
  state->bytes.reserve(size_hint);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(callback, state.get(), &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // The State itself is released by its unique_ptr on return.
    zip_error_fini(&state->error);
    return make_err(std::move(text));
  }
  zip_error_fini(&error);
  return ZipStringTarget(std::move(state), source);
}

ZipStringTarget::ZipStringTarget(std::unique_ptr<State> state, zip_source_t* source)
    : state_(std::move(state)), source_(source) {}

ZipStringTarget::ZipStringTarget(ZipStringTarget&& other) noexcept
    : state_(std::move(other.state_)), source_(other.source_) {
  // Only one of the two targets frees the source, and the moved-from one has no State left to
  // finalize.
  other.source_ = nullptr;
}

ZipStringTarget::~ZipStringTarget() {
  if (source_ != nullptr) zip_source_free(source_);
  if (state_) zip_error_fini(&state_->error);
}

// Callable only on an rvalue, which leaves the State's string moved-from.
std::string ZipStringTarget::take_bytes() && { return std::move(state_->bytes); }

}  // namespace feruna

#include "sync/postgres/pg_bytea_array.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace feruna {
namespace {

constexpr uint32_t kByteaOid = 17;

// Reads big-endian 32-bit words from the front of a view.
class WordReader {
 public:
  explicit WordReader(std::string_view bytes) : rest_(bytes) {}

  std::optional<int32_t> word() {
    if (rest_.size() < 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(rest_[i]);
    rest_.remove_prefix(4);
    return static_cast<int32_t>(value);
  }
  std::optional<std::string_view> bytes(int32_t length) {
    if (length < 0 || static_cast<size_t>(length) > rest_.size()) return std::nullopt;
    const std::string_view taken = rest_.substr(0, static_cast<size_t>(length));
    rest_.remove_prefix(static_cast<size_t>(length));
    return taken;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The elements in order (NULLs left out), or none when the layout is not a bytea array's:
// dimensions, a null flag, the element type, per dimension its length and lower bound, then
// each element as its length (-1 for NULL) and bytes.
std::optional<std::vector<std::string_view>> array_elements(std::string_view value) {
  WordReader reader(value);
  const auto dimensions = reader.word();
  const auto has_nulls = reader.word();
  const auto element_type = reader.word();
  if (!dimensions || !has_nulls || !element_type || *dimensions < 0 || *dimensions > 1 ||
      static_cast<uint32_t>(*element_type) != kByteaOid) {
    return std::nullopt;
  }
  int32_t count = 0;
  if (*dimensions == 1) {
    const auto length = reader.word();
    if (!length || *length < 0 || !reader.word()) return std::nullopt;
    count = *length;
  }
  std::vector<std::string_view> elements;
  for (int32_t i = 0; i < count; ++i) {
    const auto length = reader.word();
    if (!length) return std::nullopt;
    if (*length == -1) continue;
    const auto bytes = reader.bytes(*length);
    if (!bytes) return std::nullopt;
    elements.push_back(*bytes);
  }
  if (!reader.done()) return std::nullopt;
  return elements;
}

}  // namespace

Result<Unit, SyncStoreError> for_each_pg_bytea_element(
    std::string_view value,
    const std::function<Result<Unit, SyncStoreError>(std::string_view)>& consume) {
  const auto elements = array_elements(value);
  if (!elements) {
    return make_err(SyncStoreError::database("PostgreSQL sent an unreadable bytea array"));
  }
  for (const std::string_view element : *elements) FERUNA_RETURN_IF_ERROR(consume(element));
  return Unit{};
}

}  // namespace feruna

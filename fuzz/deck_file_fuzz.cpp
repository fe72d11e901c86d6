// Any text given to the deck file parser gives a document or an error, never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "deck_format/deck_file_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)feruna::parse_deck_file(text);
  return 0;
}

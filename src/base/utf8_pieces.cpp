/*
 * Each step advances the offset by the last piece's byte count and decodes again. A read at or
 * past the end yields an empty piece at the text's size, which is what end() holds, so iterators
 * compare by offset alone.
 */
#include "base/utf8_pieces.h"

#include "base/unicode_text.h"

namespace feruna {

Utf8Pieces::Iterator::Iterator(std::string_view text, size_t offset)
    : text_(text), piece_{{}, offset, 0, false} {
  read();
}

Utf8Pieces::Iterator& Utf8Pieces::Iterator::operator++() {
  piece_.offset += piece_.bytes.size();
  read();
  return *this;
}

void Utf8Pieces::Iterator::read() {
  if (piece_.offset >= text_.size()) {
    piece_ = {{}, text_.size(), 0, false};
    return;
  }
  size_t length = 1;
  piece_.valid = decode_utf8(text_, piece_.offset, piece_.code_point, length);
  if (!piece_.valid) piece_.code_point = static_cast<unsigned char>(text_[piece_.offset]);
  piece_.bytes = text_.substr(piece_.offset, piece_.valid ? length : 1);
}

}  // namespace feruna

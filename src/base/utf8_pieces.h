#pragma once
// A walk through text that may hold invalid UTF-8, one piece at a time: each valid sequence
// is one piece, and each byte that starts no valid sequence is a piece of its own.

#include <cstddef>
#include <string_view>

namespace feruna {

struct Utf8Piece {
  std::string_view bytes;  // the sequence, or the one stray byte
  size_t offset;           // where `bytes` starts in the text
  char32_t code_point;     // for a stray byte, the byte's value
  bool valid;              // false for a stray byte
};

// Used as `for (const Utf8Piece& piece : Utf8Pieces(text))`; the text must outlive the walk.
class Utf8Pieces {
 public:
  explicit Utf8Pieces(std::string_view text) : text_(text) {}

  class Iterator {
   public:
    Iterator(std::string_view text, size_t offset);
    const Utf8Piece& operator*() const { return piece_; }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return piece_.offset == other.piece_.offset; }

   private:
    void read();

    std::string_view text_;
    Utf8Piece piece_;
  };

  Iterator begin() const { return Iterator(text_, 0); }
  Iterator end() const { return Iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

}  // namespace feruna

/*
 * Parses deck text by splitting it into lines once and walking them with a single cursor, next_,
 * that every step moves forward. parse reads the optional metadata header first, then repeatedly
 * skips blank lines and reads one datum; each datum ends at a separator-shaped line or at the end
 * of the text. The first error stops the parse, and every error carries a 1-based line number,
 * index + 1. card_ids_ gathers ids across all datums, so a repeated id is caught at its separator.
 */
#include "deck_format/deck_file_parser.h"

#include <unordered_set>
#include <utility>

#include "base/result.h"
#include "base/unicode_text.h"

namespace feruna {
namespace {

using Lines = std::vector<std::string_view>;

// Each "\n" ends a line, so text ending in "\n" gives no empty last line. A "\r" is dropped only
// before a "\n", so a final unterminated line keeps it.
Lines split_lines(std::string_view text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Blank means only Unicode white space. A line with invalid UTF-8 never trims to empty, so it
// counts as text.
bool is_blank(std::string_view line) { return trim_unicode(line).empty(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct MetadataLine {
  std::string_view key;
  std::string_view value;
};

// A line holding "=" whose trimmed key is non-empty and made only of a-z, 0-9 and "_".
std::optional<MetadataLine> parse_metadata_line(std::string_view line) {
  // The first "=" splits key from value, so a value may itself contain "=". A key with upper-case
  // letters, such as "Deck_Version", is not a metadata line.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim_unicode(line.substr(0, equals));
  if (key.empty()) return std::nullopt;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '_')) return std::nullopt;
  }
  return MetadataLine{key, trim_unicode(line.substr(equals + 1))};
}

// "===", "=i=", or "=" followed by a digit, anything, and a final "=".
bool is_separator_shaped(std::string_view line) {
  // Checks shape only. A line like "=5x=" passes here and is then rejected by parse_separator, so
  // a mistyped separator becomes an error rather than prompt or response text.
  if (line == "===" || line == "=i=") return true;
  return line.size() >= 3 && line.front() == '=' && is_digit(line[1]) && line.back() == '=';
}

struct Separator {
  std::optional<uint64_t> card_id;
  bool i_flag = false;
};

Result<Separator, DeckParseError> parse_separator(std::string_view line, size_t number) {
  if (line == "===") return Separator{};
  if (line == "=i=") return Separator{std::nullopt, true};
  // The shape guarantees at least three bytes and a digit after the first "=", so digits is never
  // empty, even after a trailing "i" is removed. For example, "=12i=" gives i_flag and id 12, and
  // "=007=" gives 7.
  std::string_view digits = line.substr(1, line.size() - 2);
  Separator separator;
  if (digits.back() == 'i') {
    separator.i_flag = true;
    digits.remove_suffix(1);
  }
  const auto invalid = [&] {
    return make_err(DeckParseError::invalid_datum_separator(number, std::string(line)));
  };
  uint64_t id = 0;
  for (char c : digits) {
    if (!is_digit(c)) return invalid();
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // An id past 2^64 - 1 makes the separator invalid instead of wrapping around.
    if (id > (UINT64_MAX - digit) / 10) return invalid();
    id = id * 10 + digit;
  }
  // Zero is not a card id, so "=0=" and "=0i=" fail.
  if (id == 0) return invalid();
  separator.card_id = id;
  return separator;
}

// Drops leading and trailing blank lines and joins the rest verbatim with "\n".
std::string join_text(const Lines& lines, size_t begin, size_t end) {
  while (begin < end && is_blank(lines[begin])) ++begin;
  while (end > begin && is_blank(lines[end - 1])) --end;
  std::string text;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) text.push_back('\n');
    text.append(lines[i]);
  }
  return text;
}

class DeckFileParser {
 public:
  explicit DeckFileParser(std::string_view text) : lines_(split_lines(text)) {}

  Result<DeckDocument, DeckParseError> parse() {
    FERUNA_RETURN_IF_ERROR(parse_header());
    while (true) {
      skip_blank_lines();
      if (next_ == lines_.size()) break;
      FERUNA_RETURN_IF_ERROR(parse_datum());
    }
    return std::move(document_);
  }

 private:
  void skip_blank_lines() {
    while (next_ < lines_.size() && is_blank(lines_[next_])) ++next_;
  }

  // Reads the metadata block when the first non-blank line is a "deck_version" line;
  // otherwise leaves the body to start at the first line.
  Result<Unit, DeckParseError> parse_header() {
    skip_blank_lines();
    if (next_ == lines_.size()) return Unit{};
    const auto version = parse_metadata_line(lines_[next_]);
    if (!version || version->key != "deck_version") {
      // Resetting to 0 lets the datum loop skip the same leading blank lines again and read the
      // first non-blank line as a prompt.
      next_ = 0;
      return Unit{};
    }
    const size_t version_line = next_ + 1;
    // The value is trimmed, so "deck_version = 2" passes; any other value fails and names the
    // version's line.
    if (version->value != "2") {
      return make_err(
          DeckParseError::unsupported_version(version_line, std::string(version->value)));
    }
    ++next_;
    return parse_metadata_block(version_line);
  }

  Result<Unit, DeckParseError> parse_metadata_block(size_t version_line) {
    // The block exists from here on even if it holds no keys, so an empty block stays distinct
    // from no block.
    auto& metadata = document_.metadata.emplace();
    for (; next_ < lines_.size(); ++next_) {
      const std::string_view line = lines_[next_];
      if (is_blank(line)) continue;
      if (trim_unicode(line) == ":::") {
        ++next_;
        return Unit{};
      }
      const auto entry = parse_metadata_line(line);
      if (!entry) return make_err(DeckParseError::invalid_metadata_line(next_ + 1));
      std::string key(entry->key);
      if (key == "deck_version" || metadata.count(key) != 0) {
        return make_err(DeckParseError::duplicate_metadata_key(next_ + 1, std::move(key)));
      }
      metadata.emplace(std::move(key), std::string(entry->value));
    }
    // Running out of lines without ":::" reports the deck_version line, where the block opened.
    return make_err(DeckParseError::unterminated_metadata(version_line));
  }

  // Reads one datum starting at the current (non-blank) line.
  Result<Unit, DeckParseError> parse_datum() {
    const size_t start = next_;
    size_t prompt_end = start;
    // Only an exact "---" ends the prompt, and a separator-shaped line stops the scan too. Both
    // that case and running out of lines report the prompt's first line as unterminated.
    while (prompt_end < lines_.size() && lines_[prompt_end] != "---") {
      if (is_separator_shaped(lines_[prompt_end])) break;
      ++prompt_end;
    }
    if (prompt_end == lines_.size() || lines_[prompt_end] != "---") {
      return make_err(DeckParseError::unterminated_prompt(start + 1));
    }
    size_t response_end = prompt_end + 1;
    for (; response_end < lines_.size(); ++response_end) {
      if (is_separator_shaped(lines_[response_end])) break;
      // A second "---" before any separator means the response ran into what would be a new
      // prompt.
      if (lines_[response_end] == "---") {
        return make_err(DeckParseError::unexpected_prompt_separator(response_end + 1));
      }
    }
    DeckDatum datum;
    datum.prompt = join_text(lines_, start, prompt_end);
    datum.response = join_text(lines_, prompt_end + 1, response_end);
    // A datum whose first line is "---" has an empty prompt, and one followed at once by a
    // separator or the end has an empty response. Both errors report the datum's first line.
    if (datum.prompt.empty()) return make_err(DeckParseError::empty_prompt(start + 1));
    if (datum.response.empty()) return make_err(DeckParseError::empty_response(start + 1));
    next_ = response_end;
    // The last datum may end at the end of the text with no separator, and then it has no id and
    // no i flag. Otherwise the separator line is consumed, so the next datum starts after it.
    if (response_end < lines_.size()) {
      auto ended = read_separator(datum, response_end);
      if (!ended) return ended;
      ++next_;
    }
    document_.datums.push_back(std::move(datum));
    return Unit{};
  }

  Result<Unit, DeckParseError> read_separator(DeckDatum& datum, size_t index) {
    FERUNA_TRY(auto separator, parse_separator(lines_[index], index + 1));
    datum.card_id = separator.card_id;
    datum.i_flag = separator.i_flag;
    // Only numbered separators go into card_ids_. A repeated id is reported at the line of its
    // second separator.
    if (datum.card_id && !card_ids_.insert(*datum.card_id).second) {
      return make_err(DeckParseError::duplicate_card_id(index + 1, *datum.card_id));
    }
    return Unit{};
  }

  Lines lines_;
  size_t next_ = 0;
  DeckDocument document_;
  std::unordered_set<uint64_t> card_ids_;
};

}  // namespace

Result<DeckDocument, DeckParseError> parse_deck_file(std::string_view text) {
  return DeckFileParser(text).parse();
}

}  // namespace feruna

// The basic URL parser's state machine, run without a base URL.

#include <cstddef>

#include "base/unicode_text.h"
#include "net/url.h"
#include "net/url_host.h"
#include "net/url_percent_encode.h"

namespace feruna {
namespace {

// Stands for the end of input, which current() also returns for any position outside the input.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string byte(int c) { return std::string(1, static_cast<char>(c)); }

// A letter followed by ":" or "|", such as "C:" or "c|"; the normalized form allows only ":".
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

// Matches ignore case, so "%2E" counts as "." and ".%2E" counts as "..".
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
std::string preprocess(std::string_view input) {
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  }
  return utf8_lossy(out);
}

// Each state either consumes the current character or moves pointer_ back so that the next state
// reads it again.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// One run of the state machine; positions are byte offsets into valid UTF-8, which is
// sound because every character the machine looks at is ASCII.
class UrlParser {
 public:
  explicit UrlParser(std::string input) : input_(std::move(input)) {}

  Result<Url, UrlError> run() {
    for (;;) {
      const std::optional<UrlError> failure = step(current());
      if (failure) return make_err(*failure);
      // Stops only after the end has been fed, since the states finish their buffers on kEof.
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return std::move(url_);
      ++pointer_;
    }
  }

 private:
  int current() const {
    if (pointer_ < 0 || pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[static_cast<size_t>(pointer_)]);
  }

  // The text after the current character, empty at or past the end.
  std::string_view remaining() const {
    const size_t next = static_cast<size_t>(pointer_ + 1);
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }

  // Reads the scheme set so far, so nothing counts as special before the scheme is known.
  bool special() const { return is_special_scheme(url_.scheme); }
  // "/" always ends a path segment or authority; "\" does so in special URLs.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || is_slash(c) || c == '?' || c == '#'; }

  std::optional<UrlError> step(int c);
  std::optional<UrlError> scheme_state(int c);
  std::optional<UrlError> authority_state(int c);
  std::optional<UrlError> host_state(int c);
  std::optional<UrlError> port_state(int c);
  std::optional<UrlError> file_host_state(int c);
  void slashes_state(int c);
  void path_start_state(int c);
  void path_state(int c);
  void opaque_path_state(int c);
  void query_state(int c);
  void shorten_path();

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  // Collects the scheme, userinfo text, host, port digits, file host, a path segment or the raw
  // query, and is emptied at each handover.
  std::string buffer_;
  // Set by the first "@"; a later "@" is kept in the userinfo as "%40".
  bool at_sign_seen_ = false;
  // True between "[" and "]", where ":" belongs to an IPv6 host and does not start a port.
  bool inside_brackets_ = false;
  // Set by the first ":" of the userinfo; every byte after it, across several "@", goes to the
  // password.
  bool password_token_seen_ = false;
  Url url_;
};

std::optional<UrlError> UrlParser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      // The first character must be a letter; anything else is taken as a relative URL.
      if (!is_alpha(c)) return UrlError::RelativeUrlWithoutBase;
      buffer_ += ascii_lower(static_cast<char>(c));
      state_ = State::Scheme;
      return std::nullopt;
    case State::Scheme:
      return scheme_state(c);
    case State::Authority:
      return authority_state(c);
    case State::Host:
      return host_state(c);
    case State::Port:
      return port_state(c);
    case State::FileHost:
      return file_host_state(c);
    case State::SpecialAuthoritySlashes:
    case State::SpecialAuthorityIgnoreSlashes:
    case State::PathOrAuthority:
    case State::File:
    case State::FileSlash:
      slashes_state(c);
      return std::nullopt;
    case State::PathStart:
      path_start_state(c);
      return std::nullopt;
    case State::Path:
      path_state(c);
      return std::nullopt;
    case State::OpaquePath:
      opaque_path_state(c);
      return std::nullopt;
    case State::Query:
      query_state(c);
      return std::nullopt;
    case State::Fragment:
      // Every transition into Fragment sets url_.fragment first, so the dereference has a value.
      if (c != kEof) append_percent_encoded(*url_.fragment, byte(c), PercentEncodeSet::Fragment);
      return std::nullopt;
  }
  return std::nullopt;
}

// The states that only wait for the slashes between the scheme and what follows them.
void UrlParser::slashes_state(int c) {
  const bool any_slash = c == '/' || c == '\\';
  bool consumed = any_slash;
  switch (state_) {
    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      // After "//" the second slash is skipped too. Otherwise pointer_ steps back, so that
      // SpecialAuthorityIgnoreSlashes rereads the character and skips any further slashes or
      // backslashes.
      pointer_ += (c == '/' && remaining().starts_with('/')) ? 1 : -1;
      return;
    case State::SpecialAuthorityIgnoreSlashes:
      if (!any_slash) state_ = State::Authority;
      break;
    case State::PathOrAuthority:
      consumed = c == '/';
      state_ = consumed ? State::Authority : State::Path;
      break;
    case State::File:
      // A file URL always gets a host, which stays empty unless FileHost finds one.
      url_.host = std::string();
      state_ = any_slash ? State::FileSlash : State::Path;
      break;
    case State::FileSlash:
      state_ = any_slash ? State::FileHost : State::Path;
      break;
    default:
      return;
  }
  // Anything but an awaited slash is read again in the next state.
  if (!consumed) --pointer_;
}

std::optional<UrlError> UrlParser::scheme_state(int c) {
  if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += ascii_lower(static_cast<char>(c));
    return std::nullopt;
  }
  // Without a ":" the text was not a scheme, and a relative URL needs a base.
  if (c != ':') return UrlError::RelativeUrlWithoutBase;
  // The buffer is cleared after the move because a moved-from string has no guaranteed contents.
  url_.scheme = std::move(buffer_);
  buffer_.clear();
  if (url_.scheme == "file") {
    state_ = State::File;
  } else if (special()) {
    state_ = State::SpecialAuthoritySlashes;
  } else if (remaining().starts_with('/')) {
    state_ = State::PathOrAuthority;
    // Consumes the slash, so PathOrAuthority sees the character after it.
    ++pointer_;
  } else {
    url_.has_opaque_path = true;
    url_.path.emplace_back();
    state_ = State::OpaquePath;
  }
  return std::nullopt;
}

std::optional<UrlError> UrlParser::authority_state(int c) {
  if (c == '@') {
    // buffer_ holds the text since the previous "@", so that earlier "@" is put back in front of
    // it.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (const char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_percent_encoded(password_token_seen_ ? url_.password : url_.username,
                             std::string_view(&b, 1), PercentEncodeSet::Userinfo);
    }
    buffer_.clear();
    return std::nullopt;
  }
  if (ends_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return UrlError::EmptyHost;
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::Host;
    return std::nullopt;
  }
  buffer_ += static_cast<char>(c);
  return std::nullopt;
}

std::optional<UrlError> UrlParser::host_state(int c) {
  const bool at_port = c == ':' && !inside_brackets_;
  if (at_port || ends_authority(c)) {
    if (at_port && buffer_.empty()) return UrlError::EmptyHost;
    if (!at_port && special() && buffer_.empty()) return UrlError::EmptyHost;
    auto host = parse_host(buffer_, !special());
    if (!host) return host.error();
    url_.host = std::move(host.value());
    buffer_.clear();
    state_ = at_port ? State::Port : State::PathStart;
    // The terminator is reread in PathStart, while a ":" port separator is consumed.
    if (!at_port) --pointer_;
    return std::nullopt;
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(c);
  return std::nullopt;
}

std::optional<UrlError> UrlParser::port_state(int c) {
  if (is_digit(c)) {
    buffer_ += static_cast<char>(c);
    return std::nullopt;
  }
  if (!ends_authority(c)) return UrlError::InvalidPort;
  if (!buffer_.empty()) {
    uint32_t port = 0;
    for (const char d : buffer_) {
      // Checking after every digit keeps the value at most 65535 * 10 + 9, within 32 bits; leading
      // zeros are allowed, so "080" gives 80.
      port = port * 10 + static_cast<uint32_t>(d - '0');
      if (port > 65535) return UrlError::InvalidPort;
    }
    const std::optional<uint16_t> fallback = default_port(url_.scheme);
    url_.port = static_cast<uint16_t>(port);
    if (fallback && *fallback == port) url_.port.reset();
    buffer_.clear();
  }
  state_ = State::PathStart;
  --pointer_;
  return std::nullopt;
}

std::optional<UrlError> UrlParser::file_host_state(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_ += static_cast<char>(c);
    return std::nullopt;
  }
  --pointer_;
  // "file://C:/x" names a drive, not a host; the buffer becomes the first path segment.
  if (is_windows_drive_letter(buffer_)) {
    state_ = State::Path;
    return std::nullopt;
  }
  if (!buffer_.empty()) {
    auto host = parse_host(buffer_, false);
    if (!host) return host.error();
    // "localhost" becomes the empty host, and an empty buffer keeps the empty host that File set.
    url_.host = host.value() == "localhost" ? std::string() : std::move(host.value());
    buffer_.clear();
  }
  state_ = State::PathStart;
  return std::nullopt;
}

void UrlParser::path_start_state(int c) {
  if (special()) {
    state_ = State::Path;
    // A special URL always enters Path, and a leading slash or backslash is consumed as the
    // separator before the first segment.
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    url_.query = std::string();
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment = std::string();
    state_ = State::Fragment;
  } else if (c != kEof) {
    state_ = State::Path;
    if (c != '/') --pointer_;
  }
}

void UrlParser::shorten_path() {
  if (url_.scheme == "file" && url_.path.size() == 1 &&
      is_normalized_windows_drive_letter(url_.path[0])) {
    return;
  }
  if (!url_.path.empty()) url_.path.pop_back();
}

void UrlParser::path_state(int c) {
  if (!(c == kEof || is_slash(c) || c == '?' || c == '#')) {
    append_percent_encoded(buffer_, byte(c), PercentEncodeSet::Path);
    return;
  }
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!is_slash(c)) url_.path.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!is_slash(c)) url_.path.emplace_back();
  } else {
    // Only the first segment of a file URL is normalized, with "C|" becoming "C:".
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.path.push_back(buffer_);
  }
  buffer_.clear();
  if (c == '?') {
    url_.query = std::string();
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment = std::string();
    state_ = State::Fragment;
  }
}

void UrlParser::opaque_path_state(int c) {
  // scheme_state added this segment before entering OpaquePath, so front() exists.
  std::string& path = url_.path.front();
  if (c == '?') {
    url_.query = std::string();
    state_ = State::Query;
  } else if (c == '#') {
    url_.fragment = std::string();
    state_ = State::Fragment;
  } else if (c == ' ') {
    // A space right before the query or fragment would otherwise be lost on reparse.
    const std::string_view rest = remaining();
    path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
  } else if (c != kEof) {
    // Other bytes are percent-encoded with the C0 control set; at the end nothing is added.
    append_percent_encoded(path, byte(c), PercentEncodeSet::C0Control);
  }
}

void UrlParser::query_state(int c) {
  // The query is collected raw and encoded in one go at "#" or at the end, with the encode set
  // chosen by whether the scheme is special.
  if (c != '#' && c != kEof) {
    buffer_ += static_cast<char>(c);
    return;
  }
  append_percent_encoded(*url_.query, buffer_,
                         special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
  buffer_.clear();
  if (c == '#') {
    url_.fragment = std::string();
    state_ = State::Fragment;
  }
}

}  // namespace

Result<Url, UrlError> parse_url(std::string_view input) {
  // Preprocessing runs first, so the machine sees trimmed, tab-free and newline-free valid UTF-8.
  return UrlParser(preprocess(input)).run();
}

}  // namespace feruna

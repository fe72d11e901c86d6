/*
 * Decodes UTF-8 under the strict rules: no overlong forms, no surrogates and nothing past
 * U+10FFFF. One decoder underlies a whole-text validity check, a lossy repair that writes U+FFFD
 * for bad bytes, and trimming of white space from both ends. utf8_lossy repeats the decoder's
 * lead-byte ranges and first-continuation bounds to measure how much of a bad sequence to skip, so
 * a change to those bounds in decode_utf8 must be made there as well.
 */
#include "base/unicode_text.h"

namespace feruna {

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

// Lead bytes C0, C1 and F5 through FF, and stray continuation bytes 80 through BF, all reach the
// final else and fail. Only the first continuation byte gets narrower bounds: A0–BF after E0 rules
// out overlong three-byte forms, 80–9F after ED rules out surrogates, 90–BF after F0 rules out
// overlong four-byte forms, and 80–8F after F4 keeps values at or below U+10FFFF. Example: for E2
// 82 AC the value goes 2, then 0x82, then 0x20AC, with length 3.
bool decode_utf8(std::string_view text, size_t pos, char32_t& code_point, size_t& length) {
  if (pos >= text.size()) return false;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    code_point = lead;
    length = 1;
    return true;
  }
  size_t need = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  // The last byte needed is at pos + need, so that index must be below the size. A sequence cut
  // off by the end of the text fails without any read past it.
  if (pos + need >= text.size()) return false;
  for (size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(pos + i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
    value = (value << 6) | (b & 0x3F);
  }
  code_point = value;
  length = need + 1;
  return true;
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    size_t len;
    if (!decode_utf8(text, pos, cp, len)) return false;
    pos += len;
  }
  return true;
}

// Picks the byte count from the code point's range and spreads its bits over the bytes. For
// example, U+00E9 becomes C3 A9 (0xC0 | 0xE9 >> 6, then 0x80 | 0xE9 & 0x3F), and U+FFFD becomes EF
// BF BD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp;
    size_t len;
    if (decode_utf8(bytes, pos, cp, len)) {
      out.append(bytes.substr(pos, len));
      pos += len;
      continue;
    }
    // Skip the maximal subpart: the lead byte plus any continuation bytes that
    // were still acceptable at their position.
    size_t skip = 1;
    const unsigned char lead = static_cast<unsigned char>(bytes[pos]);
    // need mirrors the lead-byte ranges in decode_utf8, and a lead byte rejected outright gets
    // need 0 and is skipped alone. Example: E2 82 41 stops at 41, so E2 82 become one U+FFFD and
    // 41 is then kept as "A".
    size_t need = lead >= 0xC2 && lead <= 0xDF   ? 1
                  : lead >= 0xE0 && lead <= 0xEF ? 2
                  : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                 : 0;
    // The pos + i bound stops at the end of the text, so a sequence cut short there is still
    // replaced only once.
    for (size_t i = 1; i <= need && pos + i < bytes.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[pos + i]);
      unsigned char low = 0x80, high = 0xBF;
      if (i == 1) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
      }
      if (b < low || b > high) break;
      skip = i + 1;
    }
    append_utf8(out, 0xFFFD);
    pos += skip;
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    size_t len;
    if (!decode_utf8(text, begin, cp, len) || !is_unicode_white_space(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Find the start of the last sequence: step back over continuation bytes.
    size_t start = end - 1;
    // Steps back over at most three continuation bytes, the most a valid sequence holds, and never
    // below begin, so the two ends cannot cross.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp;
    size_t len;
    // start + len must land exactly on end. This rejects a decode that stops short, as when the
    // bytes before end are continuations left over from a broken sequence.
    if (!decode_utf8(text, start, cp, len) || start + len != end || !is_unicode_white_space(cp)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace feruna

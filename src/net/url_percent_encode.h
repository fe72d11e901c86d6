#pragma once
// Percent-encoding and -decoding of URL components, byte by byte over UTF-8 text.

#include <string>
#include <string_view>

namespace feruna {

// The URL Standard's percent-encode sets, each a superset of the one before it except
// Fragment and Query, which both extend C0Control, and Unreserved, which stands apart.
enum class PercentEncodeSet {
  C0Control,       // C0 controls and every byte above 0x7E
  Fragment,        // C0Control and space " < > `
  Query,           // C0Control and space " # < >
  SpecialQuery,    // Query and '
  Path,            // Query and ? ^ ` { }
  Userinfo,        // Path and / : ; = @ [ \ ] |
  Component,       // Userinfo and $ % & + ,
  FormUrlencoded,  // Component and ! ' ( ) ~
  Unreserved,      // every byte but RFC 3986's unreserved ones: letters, digits, - . _ ~
};

// True when the byte must be written as %XX in the given set.
bool in_percent_encode_set(PercentEncodeSet set, unsigned char byte);

// Appends the bytes, writing those in the set as %XX with upper-case hexadecimal digits.
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set);

// Replaces every "%" followed by two hexadecimal digits by the byte they name; any other
// "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace feruna

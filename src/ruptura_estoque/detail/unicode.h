#pragma once
// The few Unicode rules the readers share: white space as the export tools' text has it (NBSP
// included), simple lower case, and UTF-8 encoding of one code point.

#include <string>
#include <string_view>

namespace morvelta::ruptura::detail {

/// Whether the code point is white space (the C0 blanks, U+001C-U+001F, NEL, NBSP and the
/// Unicode space separators, line and paragraph separators).
bool eh_espaco(char32_t cp);

/// `s` without leading and trailing white space (`eh_espaco`); invalid bytes are kept.
std::string_view aparar(std::string_view s);

/// `s` with every letter in simple lower case; invalid bytes are kept.
std::string minusculas(std::string_view s);

/// Appends the UTF-8 encoding of `cp` to `out`.
void anexar_utf8(std::string &out, char32_t cp);

/// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_valido(std::string_view s);

} // namespace morvelta::ruptura::detail

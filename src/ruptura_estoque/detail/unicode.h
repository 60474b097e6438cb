#pragma once
// The Unicode lower case the readers compare headers and paths by (white space, UTF-8 reading,
// writing and repair are common/text.h's).

#include <string>
#include <string_view>

namespace morvelta::ruptura::detail {

/// `s` with every letter in simple lower case; invalid bytes are kept.
std::string minusculas(std::string_view s);

} // namespace morvelta::ruptura::detail

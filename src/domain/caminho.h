#pragma once
// The page path rule every source of page addresses shares (the search exports, the Google
// answers, the catalogue's product addresses), and the product-page test on its result.

#include <string>
#include <string_view>

namespace morvelta::domain {

/// The comparable path of a page address or bare path: no scheme, host, query or fragment,
/// percent-escapes decoded, one leading "/", no trailing "/", lower case (possibly empty).
std::string normalizar_caminho(std::string_view endereco);

/// `normalizar_caminho` with every address parsed by curl: what its short path for the common
/// address shape must agree with.
std::string _normalizar_caminho_pelo_curl(std::string_view endereco);

/// Whether the normalised `caminho` is a product page (at least two pieces, the last "p").
bool eh_pagina_de_produto(std::string_view caminho);

/// `s` with every letter in simple lower case (Unicode's); invalid bytes are kept.
std::string minusculas(std::string_view s);

} // namespace morvelta::domain

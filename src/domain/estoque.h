#pragma once
// The stock bands: one ordered list of rules gives a quantity its fill colour and its word, the
// same in the order workbook, the snapshot and history workbooks and the stock-out analysis.

#include <cstdint>
#include <string_view>

namespace morvelta::domain {

/// The fill of each band.
inline constexpr std::string_view COR_KIT = "D6E4FF";
inline constexpr std::string_view COR_SEM_ESTOQUE = "EBEBEB";
inline constexpr std::string_view COR_CRITICO = "FF5555";
inline constexpr std::string_view COR_ALERTA = "FFAA44";
inline constexpr std::string_view COR_BAIXO = "FFE066";
inline constexpr std::string_view COR_OK = "C8F7C5";

/// The band colour and word of `qtd` units: a kit whose stock was not verified takes the kit
/// band whatever its quantity; then 0 "Sem estoque", 1 "CRITICO", up to 5 "Alerta", up to 10
/// "Baixo", more "OK".
std::string_view cor_qtd(std::int64_t qtd, bool kit_unverified = false);
std::string_view status_est(std::int64_t qtd, bool kit_unverified = false);

} // namespace morvelta::domain

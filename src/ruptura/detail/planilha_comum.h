#pragma once
// Small pieces the stock-out workbook and the templates share.

#include "common/numero_br.h"
#include "reports/style.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace morvelta::ruptura::detail {

using reports::Font;
using reports::HAlign;
using reports::Sheet;
using reports::Style;
using reports::VAlign;

/// The format of a cell: fill, horizontal alignment (vertically centred), optional font,
/// number format and wrap.
inline lxw_format *formato(Sheet &sh, std::optional<std::string_view> fill, HAlign h,
                           std::optional<Font> font = std::nullopt, std::string_view num = {},
                           bool wrap = false, VAlign v = VAlign::centro) {
    Style st;
    if (fill)
        st.fill = reports::_fl(*fill);
    st.font = std::move(font);
    st.align = reports::_al(h, v, wrap);
    st.num_format = std::string(num);
    return sh.format(st);
}

/// The whole part of a count (the fraction dropped).
inline std::int64_t inteiro(double x) { return static_cast<std::int64_t>(std::trunc(x)); }

/// A fraction as a percentage with one decimal, in the Brazilian form: 0.125 -> "12,5%".
inline std::string pct_texto(double fracao) { return pct_br(fracao, 1); }

/// Row 1 of the legend and instructions sheets: merged over A:B, bold white size 13 on the
/// title colour, left-aligned and wrapped, height 34.
inline void titulo_esquerda(Sheet &sh, const std::string &texto) {
    sh.height(1, 34);
    sh.merge(1, 1, 2, texto,
             formato(sh, reports::COR_TITULO, HAlign::esquerda,
                     reports::_fn(true, reports::COR_BRANCO, 13), {}, true));
    sh.hide_gridlines();
}

} // namespace morvelta::ruptura::detail

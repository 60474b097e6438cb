#pragma once
// How much room a cell's text takes, so that the style kit can grow columns and rows until no
// figure shows "###" and no text is cut: the text a spreadsheet program shows for a value under
// its number format, its width in Calibri (the workbook's default font) and the lines it
// wraps into.
//
// Widths are in pixels at 96 dpi, the unit of the spreadsheet's column widths: a column of
// width `w` characters leaves round(7 w) pixels to its text (7 is the width of a Calibri 11
// digit; Excel pads each column with 5 more). Each character counts the larger of its exact
// advance and its advance rounded to whole pixels, so the measure holds both for Excel, which
// rounds, and for LibreOffice and printing, which do not.

#include "reports/style.h"

#include <string>
#include <string_view>

namespace morvelta::reports {

/// The font of a cell, as far as its size on screen goes (italic is measured as regular).
struct FonteCelula {
    double size = 11;
    bool bold = false;
};

/// The font of a cell written with `style`: the workbook's default (Calibri 11) when it has none.
FonteCelula fonte_de(const Style &style);

/// The text shown for `value` under `num_format` in a Brazilian spreadsheet: "R$ 130.479,10"
/// for 130479.1 under "R$ #,##0.00", "10,1%" for 0.101 under "0.0%", "12,5%" for 12.5 under
/// `0.0"%"`, and numbers under the General format as the program shows them (up to 11
/// characters, "," before the decimals). A text is shown as it is.
std::string texto_exibido(const Cell &value, std::string_view num_format);

/// Width in pixels of `text` (UTF-8) in `fonte`; the widest line when it holds line breaks.
double largura_px(std::string_view text, FonteCelula fonte);

/// Pixels left to text by one column `width` characters wide.
double px_coluna(double width);

/// Pixels left to text by the columns of `widths` merged into one cell.
double px_colunas(const std::vector<double> &widths);

/// The narrowest column width (characters, to 0.01) that leaves `px` pixels to text.
double largura_para(double px);

/// Lines `text` takes when wrapped in `px` pixels: broken at blanks, a word longer than a line
/// broken between characters, each line break starting a new line.
int linhas(std::string_view text, FonteCelula fonte, double px);

/// The row height (points) that shows `n` lines of `fonte` whole: each line takes the font's
/// line spacing rounded up to whole pixels (Excel's), less one pixel of the last line's leading.
double altura_para(int n, FonteCelula fonte);

/// The widest column the kit grows to (characters); a text wider than that wraps instead.
inline constexpr double LARGURA_MAXIMA = 100;

/// The width of a column whose width was never set.
inline constexpr double LARGURA_PADRAO = 8.43;
/// The height of a row whose height was never set.
inline constexpr double ALTURA_PADRAO = 15;

} // namespace morvelta::reports

#pragma once
// The building blocks of the stock-out deck: number formats, text wrapping, the slide frame,
// charts, tables and the deck itself. Private to pptx; its tests use them directly.

#include "model/stock_out.h"
#include "ooxml/presentation.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta::pptx {

// ---- Palette, font and page -----------------------------------------------------------------

inline constexpr std::string_view BG = "11131D";
inline constexpr std::string_view SURFACE = "1B1E2C";
inline constexpr std::string_view TEXT = "F3F4FA";
inline constexpr std::string_view MUTED = "B1B7CA";
inline constexpr std::string_view PURPLE = "A78BFA";
inline constexpr std::string_view GREEN = "35CF96";
inline constexpr std::string_view BLUE = "6F9CFF";
inline constexpr std::string_view AMBER = "EBC06A";
inline constexpr std::string_view RED = "FF7C88";
inline constexpr std::string_view GRID = "33384D";
inline constexpr std::string_view FONT = "Segoe UI";

inline constexpr double LEFT = 0.6;
/// Line spacing of every text box (a multiple of single spacing).
inline constexpr double TEXT_SPACING = 1.12;
inline constexpr ooxml::Emu SLIDE_WIDTH = 12191999;
inline constexpr ooxml::Emu SLIDE_HEIGHT = 6858000;

/// A labelled number drawn in a colour (doughnut slices and legend rows).
struct Item {
    std::string label;
    double value = 0;
    std::string_view color;
};

/// A stock level of the availability slide: its label, the SKU count summed over the
/// categories and its colour.
struct Nivel {
    std::string label;
    double total = 0;
    std::string_view color;
};

/// The result with what the deck derives from it; the result itself is only read.
struct Prepared {
    const StockOutResult &resultado;
    std::vector<Nivel> niveis;
};

/// A ranking row: its label and one value per series.
struct RankRow {
    std::string label;
    std::vector<double> values;
};

// ---- Number formats ---------------------------------------------------------------------------

/// `x` when present and finite, else 0.
double _value(std::optional<double> x);
/// Whole number, ties to even, "." between thousands (1234567.5 -> "1.234.568").
std::string _num(std::optional<double> x);
/// Per cent with one decimal and a decimal comma (0.1234 -> "12,3%").
std::string _pct(std::optional<double> x);
/// Reais: "R$ 1.234,50"; a negative value keeps its sign after "R$ ".
std::string _brl(std::optional<double> x);

// ---- Text -----------------------------------------------------------------------------------

/// Width in inches of one line of `text` at `size` points, measured with the widest of the
/// fonts a viewer puts in place of `FONT` (and `FONT` itself).
double _text_width(std::string_view line, double size, bool bold = false);
/// Height in inches of one line at `size` points with line spacing `spacing` (a multiple of
/// single spacing), in the tallest of those fonts.
double _line_height(double size, double spacing);
/// `text` wrapped greedily at blanks (and after hyphens) so that every line is at most `width`
/// inches wide at `size` points; a word wider than a line is broken.
std::string _wrap(std::string_view text, double width, double size, bool bold = false);

/// A text laid out for its box: the size it is drawn at and its lines.
struct FittedText {
    double size = 0;
    std::vector<std::string> lines;
};
/// The one rule that keeps a text inside a box `width` by `height` inches: `text` wrapped for
/// the width at `size` points, or at the largest smaller size (in half points, down to 8) at
/// which its lines fit the height; with `one_line` every line of `text` stays whole and the
/// size shrinks until the widest fits the width. What does not fit at 8 points is cut with "…".
FittedText _fit_text(std::string_view text, double width, double height, double size, bool bold,
                     double spacing, bool one_line);
/// Characters (code points) of the UTF-8 text `s`.
std::size_t _char_count(std::string_view s);
/// The first `max_lines` lines of `wrapped`, with "…" after the last when some were cut.
std::string _cut_lines(std::string_view wrapped, std::size_t max_lines);
/// `parts` with `sep` between each two.
std::string _join(const std::vector<std::string> &parts, std::string_view sep);

void _text(ooxml::Slide &slide, double left, double top, double width, double height,
           std::string_view text, double size = 18, std::string_view color = TEXT,
           bool bold = false, ooxml::Align align = ooxml::Align::left, bool fit = false);

// ---- Slide pieces -----------------------------------------------------------------------------

ooxml::Slide &_slide(ooxml::Presentation &deck, std::string_view title,
                     std::string_view subtitle = {});
void _note(ooxml::Slide &slide, std::string_view text);
void _empty(ooxml::Slide &slide, std::string_view text);
/// The brand, the generation day `hoje` (DD/MM/YYYY) and the slide counter on every slide.
void _footer(ooxml::Presentation &deck, std::string_view hoje);
void _chart_background(ooxml::Chart &chart);
void _donut(ooxml::Slide &slide, double left, double top, double size,
            const std::vector<Item> &items);
void _legend(ooxml::Slide &slide, double left, double top, double width,
             const std::vector<Item> &items, double row_height = 0.63);
void _kpi(ooxml::Slide &slide, double left, double top, double width, std::string_view label,
          std::string_view value, std::string_view color = TEXT, double size = 38);
void _rank(ooxml::Presentation &deck, std::string_view title, std::string_view subtitle,
           const std::vector<RankRow> &rows, const std::vector<std::string> &series,
           const std::vector<std::string_view> &colors, std::string_view note);
ooxml::TableCell _cell(std::string_view text, std::string_view background, std::string_view color,
                       double size = 16, bool bold = false,
                       ooxml::Align align = ooxml::Align::left);
void _table_pages(ooxml::Presentation &deck, std::string_view title, std::string_view subtitle,
                  const std::vector<std::string> &headers,
                  const std::vector<std::vector<std::string>> &rows,
                  const std::vector<double> &widths, std::string_view note,
                  const std::vector<std::string> *links = nullptr);

// ---- The deck ---------------------------------------------------------------------------------

/// The text of the unmatched page's column: its decoded path, else its host, else `pagina`.
std::string _pagina_exibida(std::string_view pagina);

Prepared _prepare(const StockOutResult &resultado);

/// The cover's lines of where the numbers came from: the platform, the traffic period and its
/// source, the orders period and when the stock was read (BRT).
std::string _origem_capa(const StockOutResult &r, const std::string &plataforma);
/// Those lines on the cover, and the warning when the traffic and orders periods do not overlap.
void _cover_origem(ooxml::Slide &s, const StockOutResult &r, const std::string &plataforma);
/// "Vendas perdidas estimadas" when the client has a stock history; nothing otherwise.
void _vendas_perdidas(ooxml::Presentation &deck, const StockOutResult &r);
/// "Proximos passos": the SKUs to restock first under the headline sentence.
void _proximos_passos(ooxml::Presentation &deck, const StockOutResult &r);
/// Every slide of the deck into `deck`, dated by the local day of `agora`.
void _build_deck(ooxml::Presentation &deck, const std::string &cliente, const Prepared &p,
                 const std::string &plataforma, std::chrono::system_clock::time_point agora);

} // namespace morvelta::pptx

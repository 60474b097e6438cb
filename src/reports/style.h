#pragma once
// The workbook style kit: the palette, fills, fonts, alignments, widths, the title, header,
// legend, section and label/value rows, data tables and their row writer, the stock bands and
// the author seal, on top of libxlsxwriter. Every workbook of the system is drawn with these
// helpers, so the house look lives in one place.
//
// A new data sheet: `_titulo`, an optional `_legenda` in row 2, a `Table` (widths, header,
// frozen panes), one `RowWriter` per data row (`Table::row`) and `Table::total`; colours come
// from the palette below.
//
// Rows and columns count from 1, as a spreadsheet shows them (row 1 is the title row, column 1
// is A). A `Workbook` owns the libxlsxwriter workbook and a cache that keeps one format object
// per distinct `Style`, however many cells use it. Every libxlsxwriter call is checked; a
// failure throws `WorkbookError` with the library's own text.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace morvelta::reports {

/// A workbook could not be written (a libxlsxwriter failure or an unusable temporary file).
class WorkbookError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view MARCA_AUTOR = "Morvelta | Quendral";
inline constexpr std::string_view MONEY_FORMAT = "R$ #,##0.00";
inline constexpr std::string_view XLSX_MIME =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// ---- Palette -------------------------------------------------------------------------------
// The house colours, named by what they mark; builders use these names, never a hex text of
// their own. Colours are six-digit RGB texts (case does not matter).

inline constexpr std::string_view COR_TITULO = "0F1117";    // title band; dark value text
inline constexpr std::string_view COR_CABECALHO = "1A1A2E"; // header and total rows
inline constexpr std::string_view COR_SECAO = "2A2D45";     // section bands
inline constexpr std::string_view COR_KV = "F7F8FA";        // label/value rows
inline constexpr std::string_view COR_BRANCO = "FFFFFF";    // text on dark bands; odd rows
inline constexpr std::string_view COR_PRETO = "000000";     // the default font colour
inline constexpr std::string_view COR_FAIXA = "F4F6F7";     // even banded rows
inline constexpr std::string_view COR_ROTULO = "333333";    // labels of label/value rows
inline constexpr std::string_view COR_DESTAQUE = "8B0000";  // highlighted values (dark red)
inline constexpr std::string_view COR_LEGENDA = "FFF9E6";   // legend rows
inline constexpr std::string_view COR_LEGENDA_TEXTO = "555555";
inline constexpr std::string_view COR_AVISO = "FFF3CD"; // warning legend rows
inline constexpr std::string_view COR_AVISO_TEXTO = "7B4900";
/// Good news: an invoiced or captured order, a purchase made again, a change for the better.
inline constexpr std::string_view COR_POSITIVO = "C8F7C5";
/// Bad news: a canceled order, a change for the worse; also the even rows of fraud sheets.
inline constexpr std::string_view COR_NEGATIVO = "FADBD8";
inline constexpr std::string_view COR_METRICA = "EAF2FF";          // figure names of a comparison
inline constexpr std::string_view COR_CABECALHO_CANAIS = "1A1D2E"; // a comparison's channel header
inline constexpr std::string_view COR_FRAUDE_CABECALHO = "5C1010"; // fraud sheets' header
inline constexpr std::string_view COR_FRAUDE_IMPAR = "FDECEA";     // odd rows of fraud sheets
inline constexpr std::string_view COR_FRAUDE_FORTE = "FF9999";     // an order with 3+ signals

// The quantity texts drawn on the stock bands (the bands' fills are domain/estoque.h's).
inline constexpr std::string_view COR_TEXTO_ZERADO = "999999";
inline constexpr std::string_view COR_TEXTO_CRITICO = "CC0000";
inline constexpr std::string_view COR_TEXTO_ALERTA = "AA4400";
inline constexpr std::string_view COR_TEXTO_KIT = "2255AA";

// ---- Style values --------------------------------------------------------------------------

/// A solid pattern fill; `cor` is a six-digit RGB text (case does not matter).
struct Fill {
    std::string cor;
};
struct Font {
    bool bold = false;
    std::string cor = std::string(COR_PRETO);
    double size = 10;
    bool italic = false;
};
enum class HAlign { centro, esquerda, direita };
enum class VAlign { centro, topo, base };
struct Alignment {
    HAlign horizontal = HAlign::centro;
    VAlign vertical = VAlign::centro;
    bool wrap = false;
};

/// Everything a cell can carry. An absent part leaves the workbook's default (no fill, the
/// default font, general alignment); an empty `num_format` is the General format.
struct Style {
    std::optional<Fill> fill;
    std::optional<Font> font;
    std::optional<Alignment> align;
    std::string num_format;
};

// Short names, as the sheets call them on every cell (legal: they live in a namespace).
/// A solid fill of `cor`.
Fill _fl(std::string_view cor);
/// A font: bold or not, of colour `cor`, `size` points, italic or not.
Font _fn(bool bold = false, std::string_view cor = COR_PRETO, double size = 10,
         bool italic = false);
/// An alignment, horizontal and vertical, with or without wrap.
Alignment _al(HAlign horizontal = HAlign::centro, VAlign vertical = VAlign::centro,
              bool wrap = false);

/// A cell value: nothing, a text, a decimal or a whole number.
using Cell = std::variant<std::monostate, std::string, double, std::int64_t>;

// ---- Workbook and sheet --------------------------------------------------------------------

class Workbook;
struct AjusteAba;
struct Medida;

/// One worksheet of a `Workbook`; a light handle, valid while its workbook lives.
class Sheet {
  public:
    void write(int row, int col, const std::string &text, lxw_format *f = nullptr);
    void write(int row, int col, const char *text, lxw_format *f = nullptr);
    void write(int row, int col, double value, lxw_format *f = nullptr);
    void write(int row, int col, std::int64_t value, lxw_format *f = nullptr);
    void write(int row, int col, const Cell &value, lxw_format *f = nullptr);
    /// An empty cell that still shows its format (fill, font).
    void blank(int row, int col, lxw_format *f);
    /// Merges `row` from `first_col` to `last_col` and writes `text` into the first cell.
    /// A range of one column is written as a plain cell.
    void merge(int row, int first_col, int last_col, const std::string &text, lxw_format *f);
    void height(int row, double points);
    void width(int col, double chars);
    /// Freezes the panes above and left of the cell (`row`, `col`): (3, 1) freezes at A3.
    void freeze(int row, int col);
    /// An AutoFilter on `first_row` (the header) over the rows down to `last_row`; false when the
    /// range is refused (in constant-memory mode, one that ends above the row being written).
    bool autofilter(int first_row, int first_col, int last_row, int last_col) noexcept;
    /// Prints landscape, fitted to one page wide (as many pages tall as it takes), with rows 1 to
    /// `last_title_row` repeated at the top of every page.
    void print_landscape_one_page_wide(int last_title_row);
    void hide_gridlines();
    /// The cached format of `style` in this sheet's workbook.
    lxw_format *format(const Style &style);
    Workbook &workbook() { return *m_book; }
    lxw_worksheet *raw() { return m_ws; }

  private:
    friend class Workbook;
    Sheet(Workbook *book, lxw_worksheet *ws) : m_book(book), m_ws(ws) {}
    /// What this sheet's cells ask of its columns and rows (see `reports/fit.h`).
    AjusteAba &ajuste();
    /// What `f` draws (the default style for a format made elsewhere).
    const Medida &medida(const lxw_format *f) const;
    Workbook *m_book;
    lxw_worksheet *m_ws;
};

/// A workbook built in memory. Rows of each sheet must be written top to bottom when
/// `constant_memory` is on (the default): each finished row is flushed, so memory stays flat
/// however many rows a sheet holds.
class Workbook {
  public:
    explicit Workbook(bool constant_memory = true);
    ~Workbook();
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    /// Adds a sheet at the end; throws `WorkbookError` for a name the format refuses.
    Sheet add_sheet(const std::string &name);
    /// One format per distinct style, created on first use.
    lxw_format *format(const Style &style);
    /// Sets the core document properties.
    void set_properties(const std::string &title, const std::string &subject,
                        const std::string &author);
    /// Finishes the file and returns its bytes; the workbook cannot be used afterwards.
    std::string finish();
    /// The AutoFilter of `sheet`'s table: header row `header_row`, data rows down to
    /// `last_data_row`, or, without it, down to the sheet's last row at `finish`. One per sheet:
    /// a later call replaces an earlier one.
    void filter_rows(Sheet &sheet, int header_row, std::optional<int> last_data_row, int columns);
    lxw_workbook *raw();

  private:
    friend class Sheet;
    struct Impl;
    std::unique_ptr<Impl> m;
};

// ---- Kit helpers ---------------------------------------------------------------------------

/// Column 1 gets the first width, column 2 the second, and so on.
void W(Sheet &sheet, const std::vector<double> &widths);

/// Writes `values` into `row` from column 1: fill `cor`, bold white size 10, centred both ways
/// with wrap; the row gets `height`. The columns listed in `money_cols` get the money format
/// (total rows).
void _hdr(Sheet &sheet, int row, const std::vector<Cell> &values,
          std::string_view cor = COR_CABECALHO, double height = 22,
          const std::vector<int> &money_cols = {});

/// Merges row 1 over columns 1..`n`, writes `text` bold white of `size` on `0f1117`, centred
/// with wrap, row height 36, and hides the sheet's gridlines.
void _titulo(Sheet &sheet, const std::string &text, int n, double size = 13);

/// A section band over columns 1..`width`: bold white size 11 on `2A2D45`, left, height 24.
/// Returns the next row.
int _secao(Sheet &sheet, int row, const std::string &text, int width);

/// A label/value row on `F7F8FA`; the value is bold `8B0000` when `highlight`. Returns the
/// next row.
int _linha_kv(Sheet &sheet, int row, const std::string &label, const Cell &value,
              std::string_view num_format = {}, bool highlight = false);

/// The legend row: merged over columns 1..`width`, fill `cor`, italic size 9 in `cor_fonte`,
/// left-aligned and vertically centred, wrapped only when `wrap`.
void _legenda(Sheet &sheet, int row, const std::string &text, int width, bool wrap = false,
              std::string_view cor = COR_LEGENDA, std::string_view cor_fonte = COR_LEGENDA_TEXTO);

/// Sets creator "Quendral", title "Morvelta" and subject "Gerado pelo sistema Morvelta".
void _selar_autoria(Workbook &book);

/// Fill of a banded data row: `F4F6F7` on even sheet rows, `FFFFFF` on odd ones.
std::string_view cor_faixa(int row);

// ---- Tables --------------------------------------------------------------------------------

/// One column of a data table: header text, width, horizontal alignment of its data cells and
/// whether they are money cells.
struct Column {
    std::string header;
    double width;
    HAlign align = HAlign::centro;
    bool money = false;
};

class RowWriter;

/// A data sheet laid out by the house conventions: widths, the header row (with its colour and
/// height) and panes frozen right below it. `row_formats(fill)` gives the format of each column
/// for a data row of that fill (alignment of the column, vertically centred, money format where
/// the column is money, no font), built once per fill.
///
/// A table is also made for daily work: the sheet prints landscape, one page wide, with the rows
/// down to the header repeated on every page, and when the table goes out of scope its header
/// row gets an AutoFilter over its data rows (never the total row).
class Table {
  public:
    Table(Sheet sheet, std::vector<Column> columns, int header_row,
          std::string_view header_cor = COR_CABECALHO, double header_height = 22);
    const std::vector<lxw_format *> &row_formats(std::string_view fill);
    /// The format of column `col` (from 1) with `fill` and, when given, `font`.
    lxw_format *cell_format(int col, std::string_view fill, const std::optional<Font> &font);
    /// A writer of data row `row` (fill `fill`, height `height` points); see `RowWriter`.
    RowWriter row(int row, std::string_view fill, double height);
    /// The total row: header style, money format on the money columns.
    void total(int row, const std::vector<Cell> &values);
    Sheet &sheet() { return m_sheet; }
    int first_data_row() const { return m_header_row + 1; }
    const std::vector<Column> &columns() const { return m_columns; }

  private:
    void filter_data_rows(int last_data_row);
    Sheet m_sheet;
    std::vector<Column> m_columns;
    int m_header_row;
    std::string m_header_cor;
    std::vector<int> m_money_cols;
    // a deque, so the formats handed out stay valid as more fills are added
    std::deque<std::pair<std::string, std::vector<lxw_format *>>> m_rows;
    struct CellFormat {
        int col;
        std::string fill;
        Font font;
        lxw_format *format;
    };
    std::vector<CellFormat> m_cells;
};

/// Writes one data row of a `Table` from column 1 onward. Each call puts its value into the next
/// column with that column's format for the row's fill (alignment, money format), so a value
/// and the format of its column cannot drift apart; a cell may bring its own font or fill.
/// Writing past the last column throws `WorkbookError`; leaving a row short is a programming
/// error (asserted). Example:
///
///     RowWriter w = t.row(row, cor_faixa(row), 14);
///     w.cell(o.orderId).cell(valor).cell(n, _fn(true, COR_DESTAQUE)).blank();
class RowWriter {
  public:
    RowWriter(Table &table, int row, std::string_view fill, double height);
    ~RowWriter();
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;

    /// `value` (a text, a number or a `Cell`) in the next column; an empty text or `Cell` leaves
    /// an empty cell that still shows the format.
    template <class V> RowWriter &cell(const V &value) { return put(value, m_fill, std::nullopt); }
    /// The same, with the cell's own `font` on the row's fill.
    template <class V> RowWriter &cell(const V &value, const Font &font) {
        return put(value, m_fill, font);
    }
    /// The same, with the cell's own `fill` (and `font`, when given).
    template <class V>
    RowWriter &cell(const V &value, std::string_view fill,
                    const std::optional<Font> &font = std::nullopt) {
        return put(value, fill, font);
    }
    /// `n` empty cells that still show their columns' formats.
    RowWriter &blank(int n = 1);
    /// The column the next value goes into (from 1).
    int column() const { return m_col; }

  private:
    template <class V>
    RowWriter &put(const V &value, std::string_view fill, const std::optional<Font> &font) {
        const int col = m_col;
        m_table.sheet().write(m_row, col, value, next_format(fill, font));
        return *this;
    }
    lxw_format *next_format(std::string_view fill, const std::optional<Font> &font);

    Table &m_table;
    int m_row;
    int m_col = 1;
    std::string m_fill;
    const std::vector<lxw_format *> &m_formats;
    int m_exceptions;
};

// ---- Time and period conventions ---------------------------------------------------------

/// The source of "now"; empty means the system clock. Tests pass a fixed instant.
using Clock = std::function<std::chrono::system_clock::time_point()>;

/// The generation stamp: `now` in BRT as day/month/year hours:minutes (09/03/2024 23:30).
std::string carimbo_brt(std::chrono::system_clock::time_point now);
/// The stamp of `clock`, read once (the system clock when empty).
std::string carimbo_brt(const Clock &clock);

/// A period bound "2024-03-01" shown as "01/03/2024"; throws `InvalidArgumentError` for a text that
/// is not a year-month-day date.
std::string data_periodo(const std::string &ymd);

} // namespace morvelta::reports
